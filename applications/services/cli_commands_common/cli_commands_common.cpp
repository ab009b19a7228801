/*
 * Holds the shell commands that print their answer once and return, without waiting or keeping
 * state between calls. The uptime calculation is shared with the thread table of "top", so both
 * show the same clock.
 */
#include <cli_commands_common/cli_commands_common.h>

#include <stdio.h>

#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/string.h>

extern "C" {

uint64_t cli_commands_uptime_seconds(void) {
    return tovi_get_tick64() / tovi_kernel_get_tick_frequency();
}

void cli_command_uptime(PipeSide* pipe, ToviString* args, void* context) {
    // Splits the seconds by division and remainder: 93784 gives 1 day, 26 % 24 = 2 hours, 1563 %
    // 60 = 3 minutes and 4 seconds.
    const uint64_t s = cli_commands_uptime_seconds();
    // No line end: the next prompt starts with one.
    printf("Uptime: %02lud %02luh %02lum %02lus", (unsigned long)(s / 86400), (unsigned long)(s / 3600 % 24),
           (unsigned long)(s / 60 % 60), (unsigned long)(s % 60));
}

void cli_command_echo(PipeSide* pipe, ToviString* args, void* context) {
    // The argument is text, never a format.
    printf("%s\r\n", tovi_string_get_cstr(args));
}

// Each figure is read by its own call, so threads that allocate in between can make the lines
// disagree slightly.
void cli_command_free(PipeSide* pipe, ToviString* args, void* context) {
    printf("Free heap size: %zu\r\n", memmgr_get_free_heap());
    printf("Total heap size: %zu\r\n", memmgr_get_total_heap());
    printf("Minimum heap size: %zu\r\n", memmgr_get_minimum_free_heap());
    printf("Maximum heap block: %zu\r\n", memmgr_heap_get_max_free_block());
    printf("Pool free: %zu\r\n", memmgr_pool_get_free());
    printf("Maximum pool block: %zu\r\n", memmgr_pool_get_max_block());
}

void cli_command_free_blocks(PipeSide* pipe, ToviString* args, void* context) {
    memmgr_heap_printf_free_blocks();
}

}  // extern "C"
