// "top [interval]": the thread table, redrawn in place every interval milliseconds until Ctrl-C.
#include <cli_commands_common/cli_commands_common.h>

#include <stdio.h>

#include <cli/cli.h>
#include <cli/cli_args.h>
#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/thread.h>
#include <tovi/core/thread_list.h>

namespace {

// Redraws by overwriting instead of clearing the screen first: each line ends with an erase to its
// right edge, so a shorter line leaves no remains of the longer one it replaces.
void print_pass(ToviThreadList* list, bool home) {
    if (home) printf("\x1b[1;1H");
    const uint64_t s = cli_commands_uptime_seconds();
    printf("Threads: %zu, ISR Time: %0.2f%%, Uptime: %luh%lum%lus\x1b[0K\r\n", tovi_thread_list_size(list),
           (double)(tovi_thread_list_get_isr_time(list) * 100.0f), (unsigned long)(s / 3600),
           (unsigned long)(s / 60 % 60), (unsigned long)(s % 60));
    printf("Heap: total %zu, free %zu, minimum %zu, max block %zu\x1b[0K\r\n\x1b[0K\r\n",
           memmgr_get_total_heap(), memmgr_get_free_heap(), memmgr_get_minimum_free_heap(),
           memmgr_heap_get_max_free_block());
    printf("%-17s %-20s %-10s %5s %12s %6s %10s %7s %5s\x1b[0K\r\n", "AppID", "Name", "State", "Prio",
           "Stack start", "Stack", "Stack Min", "Heap", "%CPU");
    for (size_t i = 0; i < tovi_thread_list_size(list); i++) {
        const ToviThreadListItem* item = tovi_thread_list_get_at(list, i);
        printf("%-17s %-20s %-10s %5d   0x%08lx %6lu %10lu %7zu %5.1f\x1b[0K\r\n", item->app_id, item->name,
               item->state, (int)item->priority, (unsigned long)item->stack_address,
               (unsigned long)item->stack_size, (unsigned long)item->stack_min_free, (size_t)item->heap,
               (double)item->cpu);
    }
    // Erases everything below the table; without it, the rows of ended threads would stay on the
    // screen when the list gets shorter.
    printf("\x1b[0J");
    fflush(stdout);
}

// Sleeps until the tick `until`, in short steps so that Ctrl-C and a closed pipe end the wait at once.
// True when the command is to stop.
bool wait_until(PipeSide* pipe, uint32_t until) {
    for (;;) {
        // The signed difference stays right when the 32-bit tick wraps, as long as the wait is
        // below 2^31 ticks: until 0x10 at tick 0xFFFFFFF0 leaves 32.
        const int32_t left = (int32_t)(until - tovi_get_tick());
        if (left <= 0) return false;
        const uint32_t step = tovi_ms_to_ticks(CLI_COMMAND_BREAK_POLL_MS);
        tovi_delay_tick((uint32_t)left < step ? (uint32_t)left : step);
        if (cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
    }
}

}  // namespace

extern "C" void cli_command_top(PipeSide* pipe, ToviString* args, void* context) {
    int interval = 1000;
    args_read_int_and_trim(args, &interval);
    // Only the upper end is clamped; zero and negative values pass through and end the loop after
    // one pass.
    if (interval > CLI_COMMAND_TOP_INTERVAL_MAX_MS) interval = CLI_COMMAND_TOP_INTERVAL_MAX_MS;

    ToviThreadList* list = tovi_thread_list_alloc();
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        // Taken before the pass, so the time spent collecting and printing counts towards the
        // interval: with 1000 ticks and a pass of 30, the wait is about 970. A pass longer than
        // the interval is followed by the next one without a pause.
        const uint32_t start = tovi_get_tick();
        tovi_thread_enumerate(list);
        // With interval 0 the table is printed where the cursor stands, not from the top left
        // corner.
        print_pass(list, interval != 0);
        if (interval <= 0) break;
        if (wait_until(pipe, start + tovi_ms_to_ticks((uint32_t)interval))) break;
    }
    tovi_thread_list_free(list);
}
