// The Cortex-M4 core as firmware code sees it, in the CMSIS style: core intrinsics (IPSR, PRIMASK,
// BASEPRI, barriers, WFI, BKPT), the NVIC functions, and the SysTick, SCB, DWT and CoreDebug
// register blocks. The same header serves both builds:
//  - on the chip (__arm__) the intrinsics are the real instructions and the blocks are volatile
//    registers at their architectural addresses;
//  - on the host the intrinsics call into the simulated core (sim/core) and every register access
//    goes through the simulated bus (chip_regs.h). In C on the host only the functions exist; the
//    register blocks need C++.
//
// The chip implements 6 priority bits: a priority byte holds the level in bits 7..2, so level L is
// the byte L << 2, and BASEPRI 0x14 holds off levels 5 and less urgent.
//
// WFI behaves as on the core: with PRIMASK set it returns once an exception is pending that would
// preempt were PRIMASK clear, without taking it. The halt on the host is explicit: the crash
// path's halt (BKPT first when a debugger is attached, DHCSR.C_DEBUGEN) calls sim_core_halt, which
// ends the process, after flushing stdout and stderr, with exit status TOVI_SIM_HALT_EXIT_STATUS
// (70); tests observe it with EXPECT_EXIT(..., testing::ExitedWithCode(70), "text"). On the host
// C_DEBUGEN reads 0 unless a test sets it.
#pragma once

#include <stdint.h>

#include "chip_regs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define __CM4_REV 0x0001U
#define __NVIC_PRIO_BITS 6U
#define __FPU_PRESENT 1U
#define __MPU_PRESENT 1U

#define TOVI_SIM_HALT_EXIT_STATUS 70

// The core clock in Hz; DWT CYCCNT and SysTick count at this rate.
extern uint32_t SystemCoreClock;

// Exception numbers relative to the first interrupt line (CMSIS convention); interrupt lines of the
// chip are 0 and up, cast from their number.
typedef enum IRQn {
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    MemoryManagement_IRQn = -12,
    BusFault_IRQn = -11,
    UsageFault_IRQn = -10,
    SVCall_IRQn = -5,
    DebugMonitor_IRQn = -4,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    // keeps every line number (0..239) inside the enumeration's range
    Tovi_IRQn_LastLine = 239
} IRQn_Type;

// ---- Register addresses ----
#define SCS_BASE 0xE000E000UL
#define SysTick_BASE (SCS_BASE + 0x0010UL)
#define NVIC_BASE (SCS_BASE + 0x0100UL)
#define SCB_BASE (SCS_BASE + 0x0D00UL)
#define CoreDebug_BASE 0xE000EDF0UL
#define DWT_BASE 0xE0001000UL

#define SysTick_CTRL_ENABLE_Msk (1U << 0)
#define SysTick_CTRL_TICKINT_Msk (1U << 1)
#define SysTick_CTRL_CLKSOURCE_Msk (1U << 2)
#define SysTick_CTRL_COUNTFLAG_Msk (1U << 16)
#define SysTick_LOAD_RELOAD_Msk 0x00FFFFFFUL

#define SCB_ICSR_VECTACTIVE_Msk 0x1FFUL
#define SCB_ICSR_PENDSTCLR_Msk (1U << 25)
#define SCB_ICSR_PENDSTSET_Msk (1U << 26)
#define SCB_ICSR_PENDSVCLR_Msk (1U << 27)
#define SCB_ICSR_PENDSVSET_Msk (1U << 28)
#define SCB_ICSR_NMIPENDSET_Msk (1U << 31)
#define SCB_AIRCR_VECTKEY_Pos 16U
#define SCB_AIRCR_VECTKEY_Msk (0xFFFFU << 16)
#define SCB_AIRCR_PRIGROUP_Pos 8U
#define SCB_AIRCR_PRIGROUP_Msk (7U << 8)
#define SCB_AIRCR_SYSRESETREQ_Msk (1U << 2)
#define SCB_SHCSR_MEMFAULTENA_Msk (1U << 16)
#define SCB_SHCSR_BUSFAULTENA_Msk (1U << 17)
#define SCB_SHCSR_USGFAULTENA_Msk (1U << 18)
#define SCB_CFSR_MMARVALID_Msk (1U << 7)
#define SCB_CFSR_MSTKERR_Msk (1U << 4)
#define SCB_CFSR_BFARVALID_Msk (1U << 15)
#define SCB_HFSR_FORCED_Msk (1U << 30)
#define CoreDebug_DHCSR_C_DEBUGEN_Msk (1U << 0)
#define CoreDebug_DEMCR_TRCENA_Msk (1U << 24)
#define CoreDebug_DEMCR_MON_EN_Msk (1U << 16)
#define DWT_CTRL_CYCCNTENA_Msk (1U << 0)

#define TOVI_NVIC_ISER 0xE000E100UL
#define TOVI_NVIC_ICER 0xE000E180UL
#define TOVI_NVIC_ISPR 0xE000E200UL
#define TOVI_NVIC_ICPR 0xE000E280UL
#define TOVI_NVIC_IABR 0xE000E300UL
#define TOVI_NVIC_IP 0xE000E400UL
#define TOVI_SCB_AIRCR 0xE000ED0CUL
#define TOVI_SCB_SHP 0xE000ED18UL

// ---- Intrinsics ----
#if defined(__arm__)

#define TOVI_CORE_INLINE static inline __attribute__((always_inline))

TOVI_CORE_INLINE uint32_t __get_IPSR(void) {
    uint32_t r;
    __asm volatile("MRS %0, ipsr" : "=r"(r));
    return r;
}
TOVI_CORE_INLINE uint32_t __get_PRIMASK(void) {
    uint32_t r;
    __asm volatile("MRS %0, primask" : "=r"(r)::"memory");
    return r;
}
TOVI_CORE_INLINE void __set_PRIMASK(uint32_t v) {
    __asm volatile("MSR primask, %0" ::"r"(v) : "memory");
}
TOVI_CORE_INLINE void __disable_irq(void) {
    __asm volatile("cpsid i" ::: "memory");
}
TOVI_CORE_INLINE void __enable_irq(void) {
    __asm volatile("cpsie i" ::: "memory");
}
TOVI_CORE_INLINE uint32_t __get_BASEPRI(void) {
    uint32_t r;
    __asm volatile("MRS %0, basepri" : "=r"(r));
    return r;
}
TOVI_CORE_INLINE void __set_BASEPRI(uint32_t v) {
    __asm volatile("MSR basepri, %0" ::"r"(v) : "memory");
}
TOVI_CORE_INLINE void __set_BASEPRI_MAX(uint32_t v) {
    __asm volatile("MSR basepri_max, %0" ::"r"(v) : "memory");
}
TOVI_CORE_INLINE uint32_t __get_MSP(void) {
    uint32_t r;
    __asm volatile("MRS %0, msp" : "=r"(r));
    return r;
}
TOVI_CORE_INLINE uint32_t __get_PSP(void) {
    uint32_t r;
    __asm volatile("MRS %0, psp" : "=r"(r));
    return r;
}
TOVI_CORE_INLINE uint32_t __get_CONTROL(void) {
    uint32_t r;
    __asm volatile("MRS %0, control" : "=r"(r));
    return r;
}
TOVI_CORE_INLINE void __DSB(void) {
    __asm volatile("dsb 0xF" ::: "memory");
}
TOVI_CORE_INLINE void __ISB(void) {
    __asm volatile("isb 0xF" ::: "memory");
}
TOVI_CORE_INLINE void __DMB(void) {
    __asm volatile("dmb 0xF" ::: "memory");
}
TOVI_CORE_INLINE void __WFI(void) {
    __asm volatile("wfi" ::: "memory");
}
TOVI_CORE_INLINE void __WFE(void) {
    __asm volatile("wfe" ::: "memory");
}
TOVI_CORE_INLINE void __SEV(void) {
    __asm volatile("sev");
}
TOVI_CORE_INLINE void __NOP(void) {
    __asm volatile("nop");
}
#define __BKPT(value) __asm volatile("bkpt " #value)

#else  // host: the simulated core

uint32_t __get_IPSR(void);
uint32_t __get_PRIMASK(void);
void __set_PRIMASK(uint32_t value);
void __disable_irq(void);
void __enable_irq(void);
uint32_t __get_BASEPRI(void);
void __set_BASEPRI(uint32_t value);
void __set_BASEPRI_MAX(uint32_t value);
// No processor stacks exist on the host: these read 0.
uint32_t __get_MSP(void);
uint32_t __get_PSP(void);
uint32_t __get_CONTROL(void);
void __DSB(void);
void __ISB(void);
void __DMB(void);
// Sleeps until an interrupt has been taken; with PRIMASK set, until one is pending (see above).
void __WFI(void);
void __WFE(void);
void __SEV(void);
void __NOP(void);
// Stops in the debugger if one is attached (the host raises SIGTRAP).
void sim_core_bkpt(unsigned value);
#define __BKPT(value) sim_core_bkpt(value)
// The halt: ends the process with TOVI_SIM_HALT_EXIT_STATUS, where the core would wait for ever.
__attribute__((noreturn)) void sim_core_halt(void);

#endif

// ---- NVIC (written once, over the register layer, for both builds) ----
// One bit per line in banks of 32-bit registers; core exceptions (negative numbers) have none.
static inline void tovi_nvic_bit_write(uint32_t bank, IRQn_Type IRQn) {
    if ((int32_t)IRQn >= 0) reg_write32(bank + 4U * ((uint32_t)IRQn >> 5), 1UL << ((uint32_t)IRQn & 31U));
}
static inline uint32_t tovi_nvic_bit_read(uint32_t bank, IRQn_Type IRQn) {
    if ((int32_t)IRQn < 0) return 0;
    return (reg_read32(bank + 4U * ((uint32_t)IRQn >> 5)) >> ((uint32_t)IRQn & 31U)) & 1U;
}
static inline void NVIC_EnableIRQ(IRQn_Type IRQn) {
    tovi_nvic_bit_write(TOVI_NVIC_ISER, IRQn);
}
static inline void NVIC_DisableIRQ(IRQn_Type IRQn) {
    tovi_nvic_bit_write(TOVI_NVIC_ICER, IRQn);
}
static inline uint32_t NVIC_GetEnableIRQ(IRQn_Type IRQn) {
    return tovi_nvic_bit_read(TOVI_NVIC_ISER, IRQn);
}
static inline void NVIC_SetPendingIRQ(IRQn_Type IRQn) {
    tovi_nvic_bit_write(TOVI_NVIC_ISPR, IRQn);
}
static inline void NVIC_ClearPendingIRQ(IRQn_Type IRQn) {
    tovi_nvic_bit_write(TOVI_NVIC_ICPR, IRQn);
}
static inline uint32_t NVIC_GetPendingIRQ(IRQn_Type IRQn) {
    return tovi_nvic_bit_read(TOVI_NVIC_ISPR, IRQn);
}
static inline uint32_t NVIC_GetActive(IRQn_Type IRQn) {
    return tovi_nvic_bit_read(TOVI_NVIC_IABR, IRQn);
}
static inline uint32_t tovi_nvic_priority_byte_addr(IRQn_Type IRQn) {
    if ((int32_t)IRQn >= 0) return TOVI_NVIC_IP + (uint32_t)IRQn;
    return TOVI_SCB_SHP + (((uint32_t)IRQn & 0xFU) - 4U);
}
// priority is the level (not shifted); it lands in the top __NVIC_PRIO_BITS bits of the byte.
static inline void NVIC_SetPriority(IRQn_Type IRQn, uint32_t priority) {
    reg_write8(tovi_nvic_priority_byte_addr(IRQn), (uint8_t)((priority << (8U - __NVIC_PRIO_BITS)) & 0xFFU));
}
static inline uint32_t NVIC_GetPriority(IRQn_Type IRQn) {
    return (uint32_t)reg_read8(tovi_nvic_priority_byte_addr(IRQn)) >> (8U - __NVIC_PRIO_BITS);
}
static inline uint32_t NVIC_GetPriorityGrouping(void) {
    return (reg_read32(TOVI_SCB_AIRCR) & SCB_AIRCR_PRIGROUP_Msk) >> SCB_AIRCR_PRIGROUP_Pos;
}
static inline void NVIC_SetPriorityGrouping(uint32_t PriorityGroup) {
    uint32_t v = reg_read32(TOVI_SCB_AIRCR) & ~(SCB_AIRCR_VECTKEY_Msk | SCB_AIRCR_PRIGROUP_Msk);
    reg_write32(TOVI_SCB_AIRCR,
                v | (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) | ((PriorityGroup & 7UL) << SCB_AIRCR_PRIGROUP_Pos));
}
// The preemption and sub-priority fields of a priority value under a grouping (AIRCR.PRIGROUP).
static inline uint32_t NVIC_EncodePriority(uint32_t PriorityGroup, uint32_t PreemptPriority,
                                           uint32_t SubPriority) {
    uint32_t group = PriorityGroup & 7UL;
    uint32_t preempt_bits = ((7UL - group) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7UL - group);
    uint32_t sub_bits = ((group + __NVIC_PRIO_BITS) < 7UL) ? 0UL : (group - 7UL + __NVIC_PRIO_BITS);
    return ((PreemptPriority & ((1UL << preempt_bits) - 1UL)) << sub_bits) |
           (SubPriority & ((1UL << sub_bits) - 1UL));
}
static inline void NVIC_DecodePriority(uint32_t Priority, uint32_t PriorityGroup, uint32_t* pPreemptPriority,
                                       uint32_t* pSubPriority) {
    uint32_t group = PriorityGroup & 7UL;
    uint32_t preempt_bits = ((7UL - group) > __NVIC_PRIO_BITS) ? __NVIC_PRIO_BITS : (7UL - group);
    uint32_t sub_bits = ((group + __NVIC_PRIO_BITS) < 7UL) ? 0UL : (group - 7UL + __NVIC_PRIO_BITS);
    *pPreemptPriority = (Priority >> sub_bits) & ((1UL << preempt_bits) - 1UL);
    *pSubPriority = Priority & ((1UL << sub_bits) - 1UL);
}
__attribute__((noreturn)) static inline void NVIC_SystemReset(void) {
    __DSB();
    reg_write32(TOVI_SCB_AIRCR, (0x5FAUL << SCB_AIRCR_VECTKEY_Pos) |
                                    (reg_read32(TOVI_SCB_AIRCR) & SCB_AIRCR_PRIGROUP_Msk) |
                                    SCB_AIRCR_SYSRESETREQ_Msk);
    __DSB();
    for (;;) __NOP();
}
// Programs SysTick for an interrupt every `ticks` core cycles at the lowest priority; 1 if the
// reload does not fit in 24 bits.
static inline uint32_t SysTick_Config(uint32_t ticks) {
    if ((ticks - 1UL) > SysTick_LOAD_RELOAD_Msk) return 1UL;
    reg_write32(SysTick_BASE + 4U, ticks - 1UL);
    NVIC_SetPriority(SysTick_IRQn, (1UL << __NVIC_PRIO_BITS) - 1UL);
    reg_write32(SysTick_BASE + 8U, 0UL);
    reg_write32(SysTick_BASE,
                SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk);
    return 0UL;
}

#ifdef __cplusplus
}  // extern "C"
#endif

// ---- Register blocks ----
#if defined(__arm__)

#ifdef __cplusplus
#define TOVI_R32 tovi_reg::Cell32
#define TOVI_R8 tovi_reg::Cell8
#else
#define TOVI_R32 volatile uint32_t
#define TOVI_R8 volatile uint8_t
#endif

typedef struct {
    TOVI_R32 CTRL;
    TOVI_R32 LOAD;
    TOVI_R32 VAL;
    TOVI_R32 CALIB;
} SysTick_Type;

typedef struct {
    TOVI_R32 ISER[8];
    uint32_t RESERVED0[24];
    TOVI_R32 ICER[8];
    uint32_t RESERVED1[24];
    TOVI_R32 ISPR[8];
    uint32_t RESERVED2[24];
    TOVI_R32 ICPR[8];
    uint32_t RESERVED3[24];
    TOVI_R32 IABR[8];
    uint32_t RESERVED4[56];
    TOVI_R8 IP[240];
    uint32_t RESERVED5[644];
    TOVI_R32 STIR;
} NVIC_Type;

typedef struct {
    TOVI_R32 CPUID;
    TOVI_R32 ICSR;
    TOVI_R32 VTOR;
    TOVI_R32 AIRCR;
    TOVI_R32 SCR;
    TOVI_R32 CCR;
    TOVI_R8 SHP[12];
    TOVI_R32 SHCSR;
    TOVI_R32 CFSR;
    TOVI_R32 HFSR;
    TOVI_R32 DFSR;
    TOVI_R32 MMFAR;
    TOVI_R32 BFAR;
    TOVI_R32 AFSR;
    TOVI_R32 PFR[2];
    TOVI_R32 DFR;
    TOVI_R32 ADR;
    TOVI_R32 MMFR[4];
    TOVI_R32 ISAR[5];
    uint32_t RESERVED0[5];
    TOVI_R32 CPACR;
} SCB_Type;

typedef struct {
    TOVI_R32 DHCSR;
    TOVI_R32 DCRSR;
    TOVI_R32 DCRDR;
    TOVI_R32 DEMCR;
} CoreDebug_Type;

typedef struct {
    TOVI_R32 CTRL;
    TOVI_R32 CYCCNT;
    TOVI_R32 CPICNT;
    TOVI_R32 EXCCNT;
    TOVI_R32 SLEEPCNT;
    TOVI_R32 LSUCNT;
    TOVI_R32 FOLDCNT;
    TOVI_R32 PCSR;
} DWT_Type;

#define SysTick ((SysTick_Type*)SysTick_BASE)
#define NVIC ((NVIC_Type*)NVIC_BASE)
#define SCB ((SCB_Type*)SCB_BASE)
#define CoreDebug ((CoreDebug_Type*)CoreDebug_BASE)
#define DWT ((DWT_Type*)DWT_BASE)

#elif defined(__cplusplus)  // host, C++: proxies that go through the simulated bus

struct SysTick_Type {
    tovi_reg::At<0xE000E010> CTRL;
    tovi_reg::At<0xE000E014> LOAD;
    tovi_reg::At<0xE000E018> VAL;
    tovi_reg::At<0xE000E01C> CALIB;
};

struct NVIC_Type {
    tovi_reg::ArrayAt<0xE000E100, 8> ISER;
    tovi_reg::ArrayAt<0xE000E180, 8> ICER;
    tovi_reg::ArrayAt<0xE000E200, 8> ISPR;
    tovi_reg::ArrayAt<0xE000E280, 8> ICPR;
    tovi_reg::ArrayAt<0xE000E300, 8> IABR;
    tovi_reg::ArrayAt<0xE000E400, 240, uint8_t> IP;
    tovi_reg::At<0xE000EF00> STIR;
};

struct SCB_Type {
    tovi_reg::At<0xE000ED00> CPUID;
    tovi_reg::At<0xE000ED04> ICSR;
    tovi_reg::At<0xE000ED08> VTOR;
    tovi_reg::At<0xE000ED0C> AIRCR;
    tovi_reg::At<0xE000ED10> SCR;
    tovi_reg::At<0xE000ED14> CCR;
    tovi_reg::ArrayAt<0xE000ED18, 12, uint8_t> SHP;
    tovi_reg::At<0xE000ED24> SHCSR;
    tovi_reg::At<0xE000ED28> CFSR;
    tovi_reg::At<0xE000ED2C> HFSR;
    tovi_reg::At<0xE000ED30> DFSR;
    tovi_reg::At<0xE000ED34> MMFAR;
    tovi_reg::At<0xE000ED38> BFAR;
    tovi_reg::At<0xE000ED3C> AFSR;
    tovi_reg::At<0xE000ED88> CPACR;
};

struct CoreDebug_Type {
    tovi_reg::At<0xE000EDF0> DHCSR;
    tovi_reg::At<0xE000EDF4> DCRSR;
    tovi_reg::At<0xE000EDF8> DCRDR;
    tovi_reg::At<0xE000EDFC> DEMCR;
};

struct DWT_Type {
    tovi_reg::At<0xE0001000> CTRL;
    tovi_reg::At<0xE0001004> CYCCNT;
};

// The blocks hold no state (the addresses are in their types); one instance of each stands for
// the block.
inline SysTick_Type tovi_sim_systick_block;
inline NVIC_Type tovi_sim_nvic_block;
inline SCB_Type tovi_sim_scb_block;
inline CoreDebug_Type tovi_sim_coredebug_block;
inline DWT_Type tovi_sim_dwt_block;
#define SysTick (&tovi_sim_systick_block)
#define NVIC (&tovi_sim_nvic_block)
#define SCB (&tovi_sim_scb_block)
#define CoreDebug (&tovi_sim_coredebug_block)
#define DWT (&tovi_sim_dwt_block)

#endif
