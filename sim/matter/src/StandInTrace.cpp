// The stand-in's record of its steps and the errors injected into them.
#include "StandInTrace.h"

#include <string.h>

#include <FreeRTOS.h>
#include <platform/PlatformManager.h>
#include <task.h>
#include <tovi/core/kernel.h>

namespace chip {
namespace StandIn {

namespace {

// Logs named steps and makes chosen ones return errors. Enter takes the next log index and uses up
// one matching injection under the kernel lock, then fills its log entry after the lock is
// released. InjectError sets up the table that Enter counts down, and the query functions read the
// log without taking the lock.
struct Injection {
    const char* name;
    CHIP_ERROR error;
    // Runs still to fail. Zero marks the slot as free, so the zeroed table starts empty and a free
    // slot's name is never compared.
    uint32_t count;
};

constexpr size_t kMaxInjections = 8;

Call sCalls[kMaxCalls];
size_t sCallCount;
Injection sInjections[kMaxInjections];

}  // namespace

CHIP_ERROR Enter(const char* name) {
    const bool locked = DeviceLayer::PlatformMgr().IsChipStackLockedByCurrentThread();
    const char* thread = xTaskGetCurrentTaskHandle() != nullptr ? pcTaskGetName(nullptr) : "";
    const uint32_t tick = tovi_get_tick();

    CHIP_ERROR injected = CHIP_NO_ERROR;
    // One step against a test thread that injects or clears meanwhile.
    const int32_t lock = tovi_kernel_lock();
    // Counts on past kMaxCalls: the 65th call gets index 64 and is not stored.
    const size_t index = sCallCount++;
    for (Injection& at : sInjections) {
        if (at.count > 0 && strcmp(at.name, name) == 0) {
            at.count--;
            injected = at.error;
            break;
        }
    }
    tovi_kernel_restore_lock(lock);

    if (index < kMaxCalls) {
        Call& call = sCalls[index];
        call.name = name;
        // strncpy adds no terminator when the name fills all 31 bytes, so the last byte is set
        // separately.
        strncpy(call.thread, thread, sizeof(call.thread) - 1);
        call.thread[sizeof(call.thread) - 1] = '\0';
        call.locked = locked;
        call.tick = tick;
    }
    return injected;
}

void InjectError(const char* name, CHIP_ERROR error, uint32_t count) {
    const int32_t lock = tovi_kernel_lock();
    Injection* slot = nullptr;
    for (Injection& at : sInjections) {
        if (at.count > 0 && strcmp(at.name, name) == 0) {
            slot = &at;
            break;
        }
        // Remembers the first free slot but keeps looking, since a later slot may already hold
        // this step and must be replaced instead.
        if (slot == nullptr && at.count == 0) slot = &at;
    }
    // A count of 0 switches off the step's pending injection.
    if (slot != nullptr) *slot = Injection{name, error, count};
    tovi_kernel_restore_lock(lock);
}

size_t CallCount() {
    return sCallCount;
}

const Call& CallAt(size_t index) {
    return sCalls[index < kMaxCalls ? index : kMaxCalls - 1];
}

size_t CallsOf(const char* name) {
    size_t n = 0;
    for (size_t i = 0; i < sCallCount && i < kMaxCalls; i++) {
        if (strcmp(sCalls[i].name, name) == 0) n++;
    }
    return n;
}

void ClearCalls() {
    const int32_t lock = tovi_kernel_lock();
    sCallCount = 0;
    tovi_kernel_restore_lock(lock);
}

}  // namespace StandIn
}  // namespace chip
