// Processor fault handlers: each fault ends in the crash report with a readable cause.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Configurable fault status register bits the MemManage handler reads.
#define TOVI_HAL_CFSR_MSTKERR (1u << 4)    // fault while stacking on exception entry
#define TOVI_HAL_CFSR_MMARVALID (1u << 7)  // MMFAR holds the faulting address

// Faulting addresses below this are taken for a dereference of a NULL pointer (plus an offset).
#define TOVI_HAL_FAULT_NULL_LIMIT 0x00100000u

// The crash message of a MemManage fault with these CFSR and MMFAR values.
const char* tovi_hal_fault_memmanage_message(uint32_t cfsr, uint32_t mmfar);

void NMI_Handler(void);
void HardFault_Handler(void);
void MemManage_Handler(void);
void BusFault_Handler(void);
void UsageFault_Handler(void);
void DebugMon_Handler(void);

#ifdef __cplusplus
}
#endif
