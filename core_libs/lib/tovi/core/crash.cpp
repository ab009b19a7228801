#include <tovi/core/crash.h>

#include <FreeRTOS.h>
#include <task.h>
#include <cmsis_core.h>
#include <stddef.h>

#include <tovi/core/log.h>
#include <tovi/core/platform.h>

// Heap statistics. Weak, so the crash path stays usable in images that do not contain the heap.
extern "C" {
__attribute__((weak)) bool memmgr_heap_is_initialized(void);
__attribute__((weak)) size_t memmgr_get_total_heap(void);
__attribute__((weak)) size_t memmgr_get_free_heap(void);
__attribute__((weak)) size_t memmgr_get_minimum_free_heap(void);
}

const char* __tovi_check_message = NULL;
uint32_t __tovi_check_registers[TOVI_CRASH_REGISTER_COUNT];

namespace {

// Set by the first entry: a crash inside the report (a failing log handler, say) must not run the
// report again, it would fail the same way until the stack is gone.
volatile bool crash_entered = false;

constexpr uint32_t kDhcsrDebugEnabled = 1u << 0;  // C_DEBUGEN

const char* kind_to_text(const char* kind) {
    if (kind == TOVI_CRASH_KIND_FATAL) return "Fatal Error";
    if (kind == TOVI_CRASH_KIND_ASSERT) return "tovi_assert failed";
    if (kind == TOVI_CRASH_KIND_CHECK) return "tovi_check failed";
    return kind;
}

bool debugger_attached(void) {
    return (CoreDebug->DHCSR & kDhcsrDebugEnabled) != 0;
}

void print_context(uint32_t exception_number) {
    if (exception_number != 0) {
        tovi_log_puts("[ISR ");
        const char* name = tovi_platform_exception_name(exception_number & 0xFF);
        if (name != NULL) {
            tovi_log_puts(name);
        } else {
            tovi_log_putu32(exception_number);
        }
        tovi_log_puts("] ");
    } else if (xTaskGetCurrentTaskHandle() != NULL) {
        tovi_log_puts("[");
        tovi_log_puts(pcTaskGetName(NULL));
        tovi_log_puts("] ");
    } else {
        tovi_log_puts("[main] ");
    }
}

void print_registers(void) {
    for (uint32_t i = 0; i < 12; i++) {
        tovi_log_puts("\r\n\tr");
        tovi_log_putu32(i);
        tovi_log_puts(" : ");
        tovi_log_puthex32(__tovi_check_registers[i]);
    }
    tovi_log_puts("\r\n\tlr : ");
    tovi_log_puthex32(__tovi_check_registers[12]);
}

void print_stack_watermark(void) {
    // Before the first task exists there is no stack to measure.
    uint32_t bytes = 0;
    if (xTaskGetCurrentTaskHandle() != NULL) {
        bytes = (uint32_t)uxTaskGetStackHighWaterMark(NULL) * (uint32_t)sizeof(StackType_t);
    }
    tovi_log_puts("\r\n\tstack watermark: ");
    tovi_log_putu32(bytes);
}

void print_heap(void) {
    // Before the first allocation has set the heap up there is nothing to count, and its total would
    // assert (a crash inside the report).
    uint32_t total = 0, free_now = 0, minimum = 0;
    if (memmgr_heap_is_initialized != NULL && memmgr_heap_is_initialized()) {
        total = (uint32_t)memmgr_get_total_heap();
        free_now = (uint32_t)memmgr_get_free_heap();
        minimum = (uint32_t)memmgr_get_minimum_free_heap();
    }
    tovi_log_puts("\r\n\t     heap total: ");
    tovi_log_putu32(total);
    tovi_log_puts("\r\n\t      heap free: ");
    tovi_log_putu32(free_now);
    tovi_log_puts("\r\n\t heap watermark: ");
    tovi_log_putu32(minimum);
    tovi_log_puts("\r\n\n");
}

}  // namespace

extern "C" void __tovi_crash_report(const char* kind) {
    __disable_irq();
    if (crash_entered) __tovi_crash_port_halt(debugger_attached());
    crash_entered = true;

    __tovi_check_message = kind_to_text(kind);
    const uint32_t exception_number = __get_IPSR();

    // When another thread holds the log mutex every line below is dropped, as any output from
    // masked code would be; the crashing thread's own hold does not count.
    __tovi_log_crash_output_begin();

    tovi_log_puts("\r\n\x1b[0;31m[CRASH]");
    print_context(exception_number);
    tovi_log_puts(__tovi_check_message);
    print_registers();
    if (exception_number == 0) print_stack_watermark();
    print_heap();

    tovi_crash_handler();

    const bool debugger = debugger_attached();
    tovi_log_puts("\r\nSystem halted. Connect debugger for more info\r\n");
    tovi_log_puts("\x1b[0m\r\n");
    tovi_platform_debug_enable();
    __tovi_crash_port_halt(debugger);
}

extern "C" __attribute__((weak)) void tovi_crash_handler(void) {
    tovi_log_puts("No additional crash handler defined.\r\n");
}

// The C library's and the RTOS's ways into the crash path.

extern "C" void abort(void) {
    tovi_crash("AbortHandler");
}

// glibc's assert hook (the host platform).
extern "C" void __assert_fail(const char* expression, const char* file, unsigned int line,
                              const char* function) {
    tovi_crash(expression != NULL ? expression : TOVI_CRASH_KIND_FATAL);
}

// newlib's assert hook (the chip).
extern "C" void __assert_func(const char* file, int line, const char* function, const char* expression) {
    tovi_crash(expression != NULL ? expression : TOVI_CRASH_KIND_FATAL);
}

extern "C" void vAssertCalled(const char* file, unsigned line) {
    tovi_crash("FreeRTOS Assert");
}

// The RTOS's stack-overflow check: the task that overflowed is the running one, so the report's
// context names it.
extern "C" void vApplicationStackOverflowHook(TaskHandle_t xTask, char* pcTaskName) {
    tovi_crash("Stack overflow");
}
