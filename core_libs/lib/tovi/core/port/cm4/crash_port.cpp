// Cortex-M4 side of the crash entry and the halt, in assembly: the entry must save r0 to r11 and lr
// before any compiled code can change them, and the halt must put them back where a debugger looks.
#include <tovi/core/crash.h>

// Entered by a plain BL with the kind in r12 (<tovi_port/crash_port.h>).
extern "C" __attribute__((naked)) void __tovi_crash_implementation(const char*) {
    __asm__ volatile(
        "cpsid i\n"
        "push {r0}\n"
        "ldr r0, =__tovi_check_registers\n"
        "add r0, r0, #4\n"
        "stmia r0, {r1-r11}\n"  // r1..r11 -> [1..11]
        "str lr, [r0, #44]\n"   // lr -> [12]
        "pop {r1}\n"
        "str r1, [r0, #-4]\n"  // r0 -> [0]
        "mov r0, r12\n"        // the kind
        "b __tovi_crash_report\n"
        ".ltorg\n");
}

extern "C" __attribute__((naked)) void __tovi_crash_port_halt(bool) {
    __asm__ volatile(
        "mov lr, r0\n"  // debugger flag; nothing returns from here
        "ldr r12, =__tovi_check_registers\n"
        "ldmia r12, {r0-r11}\n"
        "1:\n"
        "cmp lr, #0\n"
        "beq 2f\n"
        "bkpt #0\n"
        "2:\n"
        "wfi\n"
        "b 1b\n"
        ".ltorg\n");
}

// Without a log handler a report has nowhere to go on the chip; the debugger shows the registers.
extern "C" void __tovi_crash_port_unheard(const uint8_t*, size_t) {}
