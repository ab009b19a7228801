// Fault handlers: each fault ends in the crash report with its cause; MemManage decodes CFSR/MMFAR.
#include <gtest/gtest.h>

#include <cmsis_core.h>
#include <sim_core.h>

#include "hal_test_support.h"
#include <tovi_hal/tovi_hal_fault.h>

namespace {

// Calls the decoder with bare register values, so no fault is raised here. The rows sit on both
// sides of the address limit: 0x000FFFFF still counts as a NULL dereference, 0x00100000 is already
// an MPU fault.
TEST(MemManageMessage, DecodesTheFaultStatus) {
    struct Case {
        uint32_t cfsr;
        uint32_t mmfar;
        const char* message;
    };
    const Case cases[] = {
        {TOVI_HAL_CFSR_MMARVALID, 0x00000000u, "NULL pointer dereference"},
        {TOVI_HAL_CFSR_MMARVALID, 0x000FFFFFu, "NULL pointer dereference"},
        {TOVI_HAL_CFSR_MMARVALID, 0x00100000u, "MPU fault, possibly stack overflow"},
        {TOVI_HAL_CFSR_MMARVALID, 0xFFFFFFFFu, "MPU fault, possibly stack overflow"},
        // A valid address takes precedence over the stacking error.
        {TOVI_HAL_CFSR_MMARVALID | TOVI_HAL_CFSR_MSTKERR, 0x00000010u, "NULL pointer dereference"},
        // Without MMARVALID the address register means nothing.
        {TOVI_HAL_CFSR_MSTKERR, 0x00000000u, "MemManage fault, possibly stack overflow"},
        {0, 0x00000000u, "MemManage"},
        {0x3u, 0x00000004u, "MemManage"},  // instruction and data access violations alone
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(tovi_hal_fault_memmanage_message(c.cfsr, c.mmfar), c.message)
            << std::hex << c.cfsr << " " << c.mmfar;
    }
}

// The log must reach stderr before a death statement runs, because EXPECT_EXIT matches its pattern
// against the child's stderr. googletest also runs suites whose names end in DeathTest ahead of
// the others.
class FaultDeathTest : public testing::Test {
  protected:
    void SetUp() override { hal_test_log_to_stderr(); }
};

// Raises a fault the way the core would, with its status registers set and the configurable faults
// enabled (otherwise they escalate to HardFault).
void raise(unsigned exception, uint32_t cfsr, uint32_t mmfar) {
    SCB->SHCSR |= SCB_SHCSR_MEMFAULTENA_Msk | SCB_SHCSR_BUSFAULTENA_Msk | SCB_SHCSR_USGFAULTENA_Msk;
    // The status has to be in place before the exception is taken, since the MemManage message is
    // chosen from these two values.
    sim_scb_set_fault_status(cfsr, 0, mmfar, 0);
    // Pending alone does not run the handler; it is entered at the preempt point that follows.
    sim_exception_pend(exception);
    sim_cpu_preempt_point();
}

TEST_F(FaultDeathTest, EveryFaultCrashesWithItsMessageInItsHandler) {
    struct Case {
        unsigned exception;
        uint32_t cfsr;
        uint32_t mmfar;
        // A regular expression, hence the escaped brackets. The plain MemManage row ends in \r so
        // that the longer "MemManage fault, possibly stack overflow" cannot match it.
        const char* report;
    };
    const Case cases[] = {
        {2, 0, 0, "\\[ISR NMI\\] NMIHandler"},
        {3, 0, 0, "\\[ISR HardFault\\] HardFault"},
        {4, TOVI_HAL_CFSR_MMARVALID, 0x00000008u, "\\[ISR MemMgmt\\] NULL pointer dereference"},
        {4, TOVI_HAL_CFSR_MMARVALID, 0x20010000u, "\\[ISR MemMgmt\\] MPU fault, possibly stack overflow"},
        {4, TOVI_HAL_CFSR_MSTKERR, 0, "\\[ISR MemMgmt\\] MemManage fault, possibly stack overflow"},
        {4, 0, 0, "\\[ISR MemMgmt\\] MemManage\r"},
        {5, 0, 0, "\\[ISR BusFault\\] BusFault"},
        {6, 0, 0, "\\[ISR UsageFault\\] UsageFault"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        // Each case halts in its own child process, so the fault state it sets does not reach the
        // next one.
        EXPECT_EXIT(raise(c.exception, c.cfsr, c.mmfar), testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                    c.report);
    }
}

// The status alone would decode to a NULL pointer dereference, but with MEMFAULTENA clear,
// exception 4 is taken as HardFault and the report carries that handler's name and message.
TEST_F(FaultDeathTest, DisabledMemManageFaultEscalatesToHardFault) {
    EXPECT_EXIT(
        {
            SCB->SHCSR &= ~SCB_SHCSR_MEMFAULTENA_Msk;
            sim_scb_set_fault_status(TOVI_HAL_CFSR_MMARVALID, 0, 0, 0);
            sim_exception_pend(4);
            sim_cpu_preempt_point();
        },
        testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS), "\\[ISR HardFault\\] HardFault");
}

// Exception 12 is the debug monitor. A crash would end the test process, and IPSR back at 0 shows
// that the core has returned to thread mode.
TEST(DebugMonitor, ReturnsAtOnce) {
    sim_exception_pend(12);
    sim_cpu_preempt_point();
    EXPECT_EQ(__get_IPSR(), 0u);
}

}  // namespace
