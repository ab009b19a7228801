// The valgrind test's probe: two tasks of the host kernel hand the CPU back and forth through two
// semaphores, a few hundred switches between their host stacks, then the first one commits the one
// host-side fault that its argument plants, which memcheck must still report:
//   heap    reads one byte past the end of a host heap block
//   stack   branches on a local of the task's stack that was never set
//   (none)  commits none: a clean run, switches only
#include <stdlib.h>
#include <string.h>

#include "FreeRTOS.h"
#include "semphr.h"
#include "sim_control.h"
#include "task.h"

namespace {

constexpr int kRounds = 300;

const char* g_plant = "";
SemaphoreHandle_t g_ping;
SemaphoreHandle_t g_pong;
volatile int g_sink;

__attribute__((noinline)) void plant_fault() {
    if (strcmp(g_plant, "heap") == 0) {
        char* block = static_cast<char*>(malloc(16));
        memset(block, 1, 16);
        g_sink = static_cast<volatile char*>(block)[16];
        free(block);
    } else if (strcmp(g_plant, "stack") == 0) {
        volatile int never_set;
        if (never_set == 42) g_sink = 1;
    }
}

void partner(void*) {
    for (;;) {
        xSemaphoreTake(g_ping, portMAX_DELAY);
        xSemaphoreGive(g_pong);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_plant = argv[1];
    sim_run_in_task([] {
        g_ping = xSemaphoreCreateBinary();
        g_pong = xSemaphoreCreateBinary();
        TaskHandle_t other = nullptr;
        xTaskCreate(partner, "Partner", 512, nullptr, 16, &other);
        for (int i = 0; i < kRounds; i++) {
            xSemaphoreGive(g_ping);
            xSemaphoreTake(g_pong, portMAX_DELAY);
        }
        plant_fault();
        vTaskDelete(other);
    });
    return 0;
}
