// The stack's system clock: durations, the monotonic and real-time readings of the platform's clock
// (ClockBase, implemented by the platform layer) and the pointer through which the stack reaches it.
#pragma once

#include <stdint.h>

#include <type_traits>

#include <lib/core/CHIPError.h>

namespace chip {
namespace System {
namespace Clock {

// A count of `UnitsPerSecond`-ths of a second. A duration converts implicitly to a finer unit (no
// precision lost); to a coarser one only through a cast (truncating).
template <typename Rep, uint64_t UnitsPerSecond>
class Duration {
  public:
    using rep = Rep;
    static constexpr uint64_t kUnitsPerSecond = UnitsPerSecond;

    constexpr Duration() : mCount(0) {}
    template <typename R>
    requires std::is_arithmetic_v<R>
    constexpr explicit Duration(R count) : mCount(static_cast<Rep>(count)) {}
    template <typename R2, uint64_t U2>
    requires(UnitsPerSecond % U2 == 0) constexpr Duration(const Duration<R2, U2>& other)
        : mCount(static_cast<Rep>(static_cast<uint64_t>(other.count()) * (UnitsPerSecond / U2))) {}

    constexpr Rep count() const { return mCount; }
    static constexpr Duration zero() { return Duration(0); }

    constexpr Duration operator+(const Duration& o) const { return Duration(mCount + o.mCount); }
    constexpr Duration operator-(const Duration& o) const { return Duration(mCount - o.mCount); }
    Duration& operator+=(const Duration& o) {
        mCount += o.mCount;
        return *this;
    }
    constexpr bool operator==(const Duration& o) const { return mCount == o.mCount; }
    constexpr auto operator<=>(const Duration& o) const { return mCount <=> o.mCount; }

  private:
    Rep mCount;
};

// Any duration to `To`, truncating towards zero as needed.
template <typename To, typename R, uint64_t U>
constexpr To duration_cast(const Duration<R, U>& d) {
    const uint64_t count = static_cast<uint64_t>(d.count());
    if constexpr (To::kUnitsPerSecond >= U) {
        return To(count * (To::kUnitsPerSecond / U));
    } else {
        return To(count / (U / To::kUnitsPerSecond));
    }
}

using Microseconds64 = Duration<uint64_t, 1000000>;
using Microseconds32 = Duration<uint32_t, 1000000>;
using Milliseconds64 = Duration<uint64_t, 1000>;
using Milliseconds32 = Duration<uint32_t, 1000>;
using Milliseconds16 = Duration<uint16_t, 1000>;
using Seconds64 = Duration<uint64_t, 1>;
using Seconds32 = Duration<uint32_t, 1>;
using Seconds16 = Duration<uint16_t, 1>;

// A point on the monotonic clock and a span of time ahead, in milliseconds.
using Timestamp = Milliseconds64;
using Timeout = Milliseconds32;

inline constexpr Milliseconds32 kZero{0};

namespace Literals {
constexpr Milliseconds64 operator""_ms64(unsigned long long ms) {
    return Milliseconds64(ms);
}
constexpr Milliseconds32 operator""_ms32(unsigned long long ms) {
    return Milliseconds32(ms);
}
constexpr Seconds32 operator""_s32(unsigned long long s) {
    return Seconds32(s);
}
}  // namespace Literals

// The platform's clock. Real time is microseconds or milliseconds since the Unix epoch.
class ClockBase {
  public:
    virtual ~ClockBase() = default;

    virtual Timestamp GetMonotonicTimestamp() { return GetMonotonicMilliseconds64(); }
    virtual Microseconds64 GetMonotonicMicroseconds64() = 0;
    virtual Milliseconds64 GetMonotonicMilliseconds64() = 0;
    virtual CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) = 0;
    virtual CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) = 0;
    virtual CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) = 0;
};

// The platform's clock (the platform layer implements it).
class ClockImpl : public ClockBase {
  public:
    Microseconds64 GetMonotonicMicroseconds64() override;
    Milliseconds64 GetMonotonicMilliseconds64() override;
    CHIP_ERROR GetClock_RealTime(Microseconds64& aCurTime) override;
    CHIP_ERROR GetClock_RealTimeMS(Milliseconds64& aCurTime) override;
    CHIP_ERROR SetClock_RealTime(Microseconds64 aNewCurTime) override;
};

namespace Internal {
extern ClockImpl gClockImpl;
// The clock the stack uses: the platform's, unless a test points it elsewhere.
extern ClockBase* gClockBase;
}  // namespace Internal

// The platform's monotonic time, and its real time set to the platform's starting value.
Microseconds64 GetClock_Monotonic();
CHIP_ERROR InitClock_RealTime();

}  // namespace Clock

inline Clock::ClockBase& SystemClock() {
    return *Clock::Internal::gClockBase;
}

}  // namespace System
}  // namespace chip
