#include <tovi_hal/tovi_hal_fault.h>

#include <cmsis_core.h>
#include <tovi/core/check.h>

extern "C" {

const char* tovi_hal_fault_memmanage_message(uint32_t cfsr, uint32_t mmfar) {
    if (cfsr & TOVI_HAL_CFSR_MMARVALID) {
        return mmfar < TOVI_HAL_FAULT_NULL_LIMIT ? "NULL pointer dereference"
                                                 : "MPU fault, possibly stack overflow";
    }
    if (cfsr & TOVI_HAL_CFSR_MSTKERR) return "MemManage fault, possibly stack overflow";
    return "MemManage";
}

void NMI_Handler(void) {
    tovi_crash("NMIHandler");
}

void HardFault_Handler(void) {
    tovi_crash("HardFault");
}

void MemManage_Handler(void) {
    // MMFAR is only meaningful while MMARVALID is set, so CFSR is read first.
    const uint32_t cfsr = SCB->CFSR;
    tovi_crash(tovi_hal_fault_memmanage_message(cfsr, SCB->MMFAR));
}

void BusFault_Handler(void) {
    tovi_crash("BusFault");
}

void UsageFault_Handler(void) {
    tovi_crash("UsageFault");
}

// The debug monitor is switched on with the cycle counter (DEMCR MON_EN); nothing to do here.
void DebugMon_Handler(void) {}

}  // extern "C"
