// The vector table of the simulated core, from exception number to handler, with weak defaults:
// a handler defined by the firmware object replaces its default at link time. The defaults report an
// unexpected exception clearly, except SysTick's, which drives the kernel tick until the HAL
// supplies its own handler. PendSV is the kernel's and never goes through this table. Lines 35 and
// 36 carry the vendor start-up code's names.
#include <stdint.h>

#include "FreeRTOS.h"
#include "sim_internal.h"

namespace {
// Stops the run with a message naming the exception when one arrives that has no handler, and
// builds the table that leads there. A slot is a function without arguments, so a handler is never
// told which exception it serves; each default except SysTick's therefore passes its own number to
// one of three helpers, which format it for sim_fatal. The linker decides which function a slot
// points to, so nothing here registers handlers at run time. Slots 0 to 15 belong to the core, and
// IRQ line n sits in slot n + 16.
[[noreturn]] void unexpected_exception(unsigned exc, const char* name) {
    // The [[noreturn]] promise rests on sim_fatal never coming back; if it returned, control would
    // run off the end of a function declared not to return, which is undefined behaviour.
    sim_fatal("unexpected exception %u (%s): no handler is installed", exc, name);
}
// Takes the line number as the interrupt controller counts it, from 0, not the exception number.
// The two differ by the 16 core exceptions that come first in the table.
[[noreturn]] void unexpected_irq(unsigned line) {
    sim_fatal("unexpected IRQ %u (exception %u): no handler is installed", line, line + 16);
}
// Kept apart from unexpected_exception because here no handler could be installed: the stubs that
// call it are not weak, so the message does not suggest that one is absent.
[[noreturn]] void reserved_vector(unsigned exc) {
    sim_fatal("exception %u is reserved", exc);
}
}  // namespace

// C linkage keeps the symbol name unmangled, so a replacement must have it too: a C++ handler
// without extern "C" gets another symbol, and the default silently stays in the table. Weak also
// keeps the compiler from assuming that the body seen here is the one that will run. The handlers
// are not marked [[noreturn]], since a replacement normally does return.
#define SIM_WEAK extern "C" __attribute__((weak))

// clang-format off
SIM_WEAK void NMI_Handler(void) { unexpected_exception(2, "NMI"); }
// The literal must equal the handler's slot in the table below. Nothing compares the two, so
// moving an entry without changing its number would make the message name the wrong exception.
SIM_WEAK void HardFault_Handler(void) { unexpected_exception(3, "HardFault"); }
SIM_WEAK void MemManage_Handler(void) { unexpected_exception(4, "MemManage"); }
SIM_WEAK void BusFault_Handler(void) { unexpected_exception(5, "BusFault"); }
SIM_WEAK void UsageFault_Handler(void) { unexpected_exception(6, "UsageFault"); }
// The numbers jump from 6 to 11 because slots 7 to 10 are reserved and have stubs of their own
// further down.
SIM_WEAK void SVC_Handler(void) { unexpected_exception(11, "SVCall"); }
SIM_WEAK void DebugMon_Handler(void) { unexpected_exception(12, "DebugMon"); }
// The only default that does its work and returns. A replacement takes over the whole job, so it
// has to call xPortSysTickHandler itself, or the kernel's tick stops advancing.
SIM_WEAK void SysTick_Handler(void) { xPortSysTickHandler(); }

// First of the interrupt lines, in slot 16. The digits in the name are the line number padded to
// three places, and the argument is the same number without padding.
SIM_WEAK void IRQ000_Handler(void) { unexpected_irq(0); }
SIM_WEAK void IRQ001_Handler(void) { unexpected_irq(1); }
SIM_WEAK void IRQ002_Handler(void) { unexpected_irq(2); }
SIM_WEAK void IRQ003_Handler(void) { unexpected_irq(3); }
SIM_WEAK void IRQ004_Handler(void) { unexpected_irq(4); }
SIM_WEAK void IRQ005_Handler(void) { unexpected_irq(5); }
SIM_WEAK void IRQ006_Handler(void) { unexpected_irq(6); }
SIM_WEAK void IRQ007_Handler(void) { unexpected_irq(7); }
SIM_WEAK void IRQ008_Handler(void) { unexpected_irq(8); }
SIM_WEAK void IRQ009_Handler(void) { unexpected_irq(9); }
SIM_WEAK void IRQ010_Handler(void) { unexpected_irq(10); }
SIM_WEAK void IRQ011_Handler(void) { unexpected_irq(11); }
SIM_WEAK void IRQ012_Handler(void) { unexpected_irq(12); }
SIM_WEAK void IRQ013_Handler(void) { unexpected_irq(13); }
SIM_WEAK void IRQ014_Handler(void) { unexpected_irq(14); }
SIM_WEAK void IRQ015_Handler(void) { unexpected_irq(15); }
SIM_WEAK void IRQ016_Handler(void) { unexpected_irq(16); }
SIM_WEAK void IRQ017_Handler(void) { unexpected_irq(17); }
SIM_WEAK void IRQ018_Handler(void) { unexpected_irq(18); }
SIM_WEAK void IRQ019_Handler(void) { unexpected_irq(19); }
SIM_WEAK void IRQ020_Handler(void) { unexpected_irq(20); }
SIM_WEAK void IRQ021_Handler(void) { unexpected_irq(21); }
SIM_WEAK void IRQ022_Handler(void) { unexpected_irq(22); }
SIM_WEAK void IRQ023_Handler(void) { unexpected_irq(23); }
SIM_WEAK void IRQ024_Handler(void) { unexpected_irq(24); }
SIM_WEAK void IRQ025_Handler(void) { unexpected_irq(25); }
SIM_WEAK void IRQ026_Handler(void) { unexpected_irq(26); }
SIM_WEAK void IRQ027_Handler(void) { unexpected_irq(27); }
SIM_WEAK void IRQ028_Handler(void) { unexpected_irq(28); }
SIM_WEAK void IRQ029_Handler(void) { unexpected_irq(29); }
SIM_WEAK void IRQ030_Handler(void) { unexpected_irq(30); }
SIM_WEAK void IRQ031_Handler(void) { unexpected_irq(31); }
SIM_WEAK void IRQ032_Handler(void) { unexpected_irq(32); }
SIM_WEAK void IRQ033_Handler(void) { unexpected_irq(33); }
SIM_WEAK void IRQ034_Handler(void) { unexpected_irq(34); }
SIM_WEAK void HIF1_IRQHandler(void) { unexpected_irq(35); }
SIM_WEAK void HIF2_IRQHandler(void) { unexpected_irq(36); }
SIM_WEAK void IRQ037_Handler(void) { unexpected_irq(37); }
SIM_WEAK void IRQ038_Handler(void) { unexpected_irq(38); }
SIM_WEAK void IRQ039_Handler(void) { unexpected_irq(39); }
SIM_WEAK void IRQ040_Handler(void) { unexpected_irq(40); }
SIM_WEAK void IRQ041_Handler(void) { unexpected_irq(41); }
SIM_WEAK void IRQ042_Handler(void) { unexpected_irq(42); }
SIM_WEAK void IRQ043_Handler(void) { unexpected_irq(43); }
SIM_WEAK void IRQ044_Handler(void) { unexpected_irq(44); }
SIM_WEAK void IRQ045_Handler(void) { unexpected_irq(45); }
SIM_WEAK void IRQ046_Handler(void) { unexpected_irq(46); }
SIM_WEAK void IRQ047_Handler(void) { unexpected_irq(47); }
SIM_WEAK void IRQ048_Handler(void) { unexpected_irq(48); }
SIM_WEAK void IRQ049_Handler(void) { unexpected_irq(49); }
SIM_WEAK void IRQ050_Handler(void) { unexpected_irq(50); }
SIM_WEAK void IRQ051_Handler(void) { unexpected_irq(51); }
SIM_WEAK void IRQ052_Handler(void) { unexpected_irq(52); }
SIM_WEAK void IRQ053_Handler(void) { unexpected_irq(53); }
SIM_WEAK void IRQ054_Handler(void) { unexpected_irq(54); }
SIM_WEAK void IRQ055_Handler(void) { unexpected_irq(55); }
SIM_WEAK void IRQ056_Handler(void) { unexpected_irq(56); }
SIM_WEAK void IRQ057_Handler(void) { unexpected_irq(57); }
SIM_WEAK void IRQ058_Handler(void) { unexpected_irq(58); }
SIM_WEAK void IRQ059_Handler(void) { unexpected_irq(59); }
SIM_WEAK void IRQ060_Handler(void) { unexpected_irq(60); }
SIM_WEAK void IRQ061_Handler(void) { unexpected_irq(61); }
SIM_WEAK void IRQ062_Handler(void) { unexpected_irq(62); }
SIM_WEAK void IRQ063_Handler(void) { unexpected_irq(63); }
SIM_WEAK void IRQ064_Handler(void) { unexpected_irq(64); }
SIM_WEAK void IRQ065_Handler(void) { unexpected_irq(65); }
SIM_WEAK void IRQ066_Handler(void) { unexpected_irq(66); }
SIM_WEAK void IRQ067_Handler(void) { unexpected_irq(67); }
SIM_WEAK void IRQ068_Handler(void) { unexpected_irq(68); }
SIM_WEAK void IRQ069_Handler(void) { unexpected_irq(69); }
SIM_WEAK void IRQ070_Handler(void) { unexpected_irq(70); }
SIM_WEAK void IRQ071_Handler(void) { unexpected_irq(71); }
SIM_WEAK void IRQ072_Handler(void) { unexpected_irq(72); }
SIM_WEAK void IRQ073_Handler(void) { unexpected_irq(73); }
SIM_WEAK void IRQ074_Handler(void) { unexpected_irq(74); }
SIM_WEAK void IRQ075_Handler(void) { unexpected_irq(75); }
SIM_WEAK void IRQ076_Handler(void) { unexpected_irq(76); }
SIM_WEAK void IRQ077_Handler(void) { unexpected_irq(77); }
SIM_WEAK void IRQ078_Handler(void) { unexpected_irq(78); }
SIM_WEAK void IRQ079_Handler(void) { unexpected_irq(79); }
SIM_WEAK void IRQ080_Handler(void) { unexpected_irq(80); }
SIM_WEAK void IRQ081_Handler(void) { unexpected_irq(81); }
SIM_WEAK void IRQ082_Handler(void) { unexpected_irq(82); }
SIM_WEAK void IRQ083_Handler(void) { unexpected_irq(83); }
SIM_WEAK void IRQ084_Handler(void) { unexpected_irq(84); }
SIM_WEAK void IRQ085_Handler(void) { unexpected_irq(85); }
SIM_WEAK void IRQ086_Handler(void) { unexpected_irq(86); }
SIM_WEAK void IRQ087_Handler(void) { unexpected_irq(87); }
SIM_WEAK void IRQ088_Handler(void) { unexpected_irq(88); }
SIM_WEAK void IRQ089_Handler(void) { unexpected_irq(89); }
SIM_WEAK void IRQ090_Handler(void) { unexpected_irq(90); }
SIM_WEAK void IRQ091_Handler(void) { unexpected_irq(91); }
SIM_WEAK void IRQ092_Handler(void) { unexpected_irq(92); }
SIM_WEAK void IRQ093_Handler(void) { unexpected_irq(93); }
SIM_WEAK void IRQ094_Handler(void) { unexpected_irq(94); }
// The last line: 95 + 16 = 111, the final slot of a table with 112 entries.
SIM_WEAK void IRQ095_Handler(void) { unexpected_irq(95); }

// One stub per reserved slot, because the slot itself is the only thing that tells them apart.
// They are static rather than weak, so a firmware function of the same name cannot take their
// place.
static void reserved_0(void) { reserved_vector(0); }
static void reserved_1(void) { reserved_vector(1); }
// Slots 7 to 10 lie between UsageFault and SVCall. They need entries so that SVC_Handler lands in
// slot 11.
static void reserved_7(void) { reserved_vector(7); }
static void reserved_8(void) { reserved_vector(8); }
static void reserved_9(void) { reserved_vector(9); }
static void reserved_10(void) { reserved_vector(10); }
static void reserved_13(void) { reserved_vector(13); }
// Slot 14 is PendSV's number. The stub keeps SysTick in slot 15 and stops the run if a PendSV is
// ever dispatched through the table.
static void reserved_14(void) { reserved_vector(14); }

// The position alone gives an entry its exception number, so leaving one out would shift every
// later handler down by one. An initialiser longer than sim::kNumExceptions does not compile, but
// a shorter one would leave null pointers at the end; the assertion after the table guards the
// count of lines, 16 + 96 = 112 entries. A const array normally has internal linkage in C++;
// extern "C" directly on the declaration makes it visible to other source files.
extern "C" void (*const sim_vector_table[sim::kNumExceptions])(void) = {
    reserved_0,
    reserved_1,
    NMI_Handler,
    HardFault_Handler,
    MemManage_Handler,
    BusFault_Handler,
    UsageFault_Handler,
    reserved_7,
    reserved_8,
    reserved_9,
    reserved_10,
    SVC_Handler,
    DebugMon_Handler,
    reserved_13,
    reserved_14,
    SysTick_Handler,
    IRQ000_Handler,
    IRQ001_Handler,
    IRQ002_Handler,
    IRQ003_Handler,
    IRQ004_Handler,
    IRQ005_Handler,
    IRQ006_Handler,
    IRQ007_Handler,
    IRQ008_Handler,
    IRQ009_Handler,
    IRQ010_Handler,
    IRQ011_Handler,
    IRQ012_Handler,
    IRQ013_Handler,
    IRQ014_Handler,
    IRQ015_Handler,
    IRQ016_Handler,
    IRQ017_Handler,
    IRQ018_Handler,
    IRQ019_Handler,
    IRQ020_Handler,
    IRQ021_Handler,
    IRQ022_Handler,
    IRQ023_Handler,
    IRQ024_Handler,
    IRQ025_Handler,
    IRQ026_Handler,
    IRQ027_Handler,
    IRQ028_Handler,
    IRQ029_Handler,
    IRQ030_Handler,
    IRQ031_Handler,
    IRQ032_Handler,
    IRQ033_Handler,
    IRQ034_Handler,
    HIF1_IRQHandler,
    HIF2_IRQHandler,
    IRQ037_Handler,
    IRQ038_Handler,
    IRQ039_Handler,
    IRQ040_Handler,
    IRQ041_Handler,
    IRQ042_Handler,
    IRQ043_Handler,
    IRQ044_Handler,
    IRQ045_Handler,
    IRQ046_Handler,
    IRQ047_Handler,
    IRQ048_Handler,
    IRQ049_Handler,
    IRQ050_Handler,
    IRQ051_Handler,
    IRQ052_Handler,
    IRQ053_Handler,
    IRQ054_Handler,
    IRQ055_Handler,
    IRQ056_Handler,
    IRQ057_Handler,
    IRQ058_Handler,
    IRQ059_Handler,
    IRQ060_Handler,
    IRQ061_Handler,
    IRQ062_Handler,
    IRQ063_Handler,
    IRQ064_Handler,
    IRQ065_Handler,
    IRQ066_Handler,
    IRQ067_Handler,
    IRQ068_Handler,
    IRQ069_Handler,
    IRQ070_Handler,
    IRQ071_Handler,
    IRQ072_Handler,
    IRQ073_Handler,
    IRQ074_Handler,
    IRQ075_Handler,
    IRQ076_Handler,
    IRQ077_Handler,
    IRQ078_Handler,
    IRQ079_Handler,
    IRQ080_Handler,
    IRQ081_Handler,
    IRQ082_Handler,
    IRQ083_Handler,
    IRQ084_Handler,
    IRQ085_Handler,
    IRQ086_Handler,
    IRQ087_Handler,
    IRQ088_Handler,
    IRQ089_Handler,
    IRQ090_Handler,
    IRQ091_Handler,
    IRQ092_Handler,
    IRQ093_Handler,
    IRQ094_Handler,
    IRQ095_Handler,
};
// clang-format on
static_assert(SIM_NUM_IRQ == 96, "the table lists 96 lines");
