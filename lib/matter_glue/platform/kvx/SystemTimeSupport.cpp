// The Matter clock: 64-bit monotonic time from the RTOS tick and its wrap count, and a real time kept
// as an offset from it.
#include <system/SystemClock.h>

#include <FreeRTOS.h>
#include <cmsis_core.h>
#include <task.h>

#include <tovi/core/kernel.h>

namespace chip {
namespace System {
namespace Clock {

namespace Internal {
ClockImpl gClockImpl;
}  // namespace Internal

namespace {

// The RTOS's wrap count as last seen by a thread, for reads from interrupts.
uint32_t sNumOfOverflows;
// Real time minus monotonic time, in microseconds; 0: the real time is not set.
uint64_t sBootTimeUS;

// The wrap count in the high word, the RTOS tick in the low word.
uint64_t get_ticks_since_boot() {
    if (__get_IPSR() != 0) {
        const uint32_t ticks = xTaskGetTickCountFromISR();
        return ((uint64_t)sNumOfOverflows << 32) | ticks;
    }
    TimeOut_t state;
    vTaskSetTimeOutState(&state);
    sNumOfOverflows = (uint32_t)state.xOverflowCount;
    return ((uint64_t)sNumOfOverflows << 32) | state.xTimeOnEntering;
}

uint64_t monotonic_us() {
    return get_ticks_since_boot() * 1000000u / tovi_kernel_get_tick_frequency();
}

}  // namespace

Microseconds64 ClockImpl::GetMonotonicMicroseconds64() {
    return Microseconds64(monotonic_us());
}

Milliseconds64 ClockImpl::GetMonotonicMilliseconds64() {
    return Milliseconds64(get_ticks_since_boot() * 1000u / tovi_kernel_get_tick_frequency());
}

CHIP_ERROR ClockImpl::GetClock_RealTime(Microseconds64& aCurTime) {
    return CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE;
}

CHIP_ERROR ClockImpl::GetClock_RealTimeMS(Milliseconds64& aCurTime) {
    if (sBootTimeUS == 0) return CHIP_ERROR_REAL_TIME_NOT_SYNCED;
    aCurTime = Milliseconds64((monotonic_us() + sBootTimeUS) / 1000u);
    return CHIP_NO_ERROR;
}

CHIP_ERROR ClockImpl::SetClock_RealTime(Microseconds64 aNewCurTime) {
    const uint64_t now = monotonic_us();
    sBootTimeUS = now < aNewCurTime.count() ? aNewCurTime.count() - now : 0;
    return CHIP_NO_ERROR;
}

Microseconds64 GetClock_Monotonic() {
    return Microseconds64(monotonic_us());
}

CHIP_ERROR InitClock_RealTime() {
    // 2000-01-01T00:00:00Z, 946 684 800 s after the Unix epoch.
    return Internal::gClockBase->SetClock_RealTime(Microseconds64(946684800000000ull));
}

}  // namespace Clock
}  // namespace System
}  // namespace chip
