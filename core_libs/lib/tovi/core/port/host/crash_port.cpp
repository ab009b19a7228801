// Host side of the crash entry and the halt. The simulated core has no general registers to save:
// r0 to r11 read as 0 and lr is the return address into the failing code. Where the chip waits for
// interrupts for ever, the host platform's halt ends the process. A report that reaches no log
// handler goes to the host's crash console, where a host program (the tests) provides one.
#include <tovi/core/crash.h>

#include <cmsis_core.h>

extern "C" void __tovi_crash_implementation(const char* kind) {
    __disable_irq();
    for (int i = 0; i < TOVI_CRASH_REGISTER_COUNT - 1; i++) __tovi_check_registers[i] = 0;
    __tovi_check_registers[TOVI_CRASH_REGISTER_COUNT - 1] = (uint32_t)(uintptr_t)__builtin_return_address(0);
    __tovi_crash_report(kind);
}

extern "C" void __tovi_crash_port_halt(bool debugger_attached) {
    if (debugger_attached) __BKPT(0);
    sim_core_halt();
}

// Provided by host programs that want to see such reports (the test runner writes them to stderr).
extern "C" __attribute__((weak)) void tovi_host_crash_console_write(const uint8_t* data, size_t size);

extern "C" void __tovi_crash_port_unheard(const uint8_t* data, size_t size) {
    if (tovi_host_crash_console_write != NULL) tovi_host_crash_console_write(data, size);
}
