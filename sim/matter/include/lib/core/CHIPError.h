// The Matter stack's error value: a 32-bit integer whose top byte names the range it comes from (the
// stack itself, the operating system, the platform) and whose low 24 bits carry the range's value. In
// the stack's own range the value is a part (bits 8 to 10) and a code (bits 0 to 7).
#pragma once

#include <stdint.h>

namespace chip {

// Packs an error's origin and detail into one integer, so a result is returned by value and
// compared in one step. The two-argument constructors encode through the MakeInteger overloads,
// and the accessors undo that by shifting and masking. Zero is the single success value; any other
// word is a failure, whatever its range. The macros after the class build on these constructors,
// and the named errors use the kCore and kDevice parts of the stack's own range.
class ChipError {
  public:
    using StorageType = uint32_t;
    using ValueType = uint32_t;

    // kSDK must stay 0: success is the word 0, and the SdkPart overload of MakeInteger writes no
    // range bits at all.
    enum class Range : uint8_t {
        kSDK = 0x0,    // the stack's own errors
        kOS = 0x1,     // the RTOS and core runtime (a ToviStatus in the low 24 bits)
        kPOSIX = 0x2,  // errno values
        kLwIP = 0x3,   // lwIP's err_t
        kOpenThread = 0x4,
        kPlatform = 0x5,  // the platform layer (NVM3 statuses, for one)
        kLastRange = kPlatform,
    };

    enum class SdkPart : uint8_t {
        kCore = 0,
        kInet = 1,
        kDevice = 2,
        kASN1 = 3,
        kBLE = 4,
        kIMGlobalStatus = 5,
        kIMClusterStatus = 6,
        kApplication = 7,
    };

    static constexpr unsigned kRangeStart = 24;
    static constexpr StorageType kValueMask = 0xFFFFFF;
    static constexpr unsigned kSdkPartStart = 8;
    static constexpr StorageType kSdkPartMask = 0x7;
    static constexpr StorageType kSdkCodeMask = 0xFF;

    constexpr ChipError() : mError(0) {}
    // Takes an already packed word as it is, with no check of its range. Being explicit, it keeps
    // a plain integer from turning into an error unnoticed.
    explicit constexpr ChipError(StorageType error) : mError(error) {}
    constexpr ChipError(Range range, ValueType value) : mError(MakeInteger(range, value)) {}
    constexpr ChipError(SdkPart part, uint8_t code) : mError(MakeInteger(part, code)) {}

    // The mask keeps a large or negative value out of the range byte, at the cost of its upper
    // bits. kPlatform with 0x12 gives 0x05000012. Value 0 in a range other than kSDK is still a
    // failure: kOS with 0 gives 0x01000000.
    static constexpr StorageType MakeInteger(Range range, ValueType value) {
        return (static_cast<StorageType>(range) << kRangeStart) | (value & kValueMask);
    }
    // The range byte stays 0, which is kSDK. kDevice with code 0x01 gives (2 << 8) | 1 = 0x201.
    static constexpr StorageType MakeInteger(SdkPart part, uint8_t code) {
        return (static_cast<StorageType>(part) << kSdkPartStart) | code;
    }

    constexpr StorageType AsInteger() const { return mError; }
    constexpr Range GetRange() const { return static_cast<Range>(mError >> kRangeStart); }
    constexpr ValueType GetValue() const { return mError & kValueMask; }
    constexpr bool IsRange(Range range) const { return GetRange() == range; }
    // The range is tested first because in other ranges bits 8 to 10 are just part of the value:
    // 0x01000200 holds a 2 there but is no kDevice error. Success, being 0, counts as kCore.
    constexpr bool IsPart(SdkPart part) const {
        return IsRange(Range::kSDK) &&
               ((mError >> kSdkPartStart) & kSdkPartMask) == static_cast<StorageType>(part);
    }
    constexpr bool IsSuccess() const { return mError == 0; }
    static constexpr bool IsSuccess(ChipError error) { return error.mError == 0; }

    constexpr bool operator==(const ChipError& other) const { return mError == other.mError; }
    constexpr bool operator!=(const ChipError& other) const { return mError != other.mError; }

  private:
    StorageType mError;
};

// Breaks the build if a field or a virtual method makes the object larger than its integer.
static_assert(sizeof(ChipError) == 4, "a ChipError is one 32-bit word");

}  // namespace chip

using CHIP_ERROR = ::chip::ChipError;

#define CHIP_SDK_ERROR(part, code) (::chip::ChipError(part, code))
#define CHIP_CORE_ERROR(code) CHIP_SDK_ERROR(::chip::ChipError::SdkPart::kCore, (code))
#define CHIP_DEVICE_ERROR(code) CHIP_SDK_ERROR(::chip::ChipError::SdkPart::kDevice, (code))
// A negative status is cut to 24 bits: -1 becomes 0x01FFFFFF.
#define CHIP_ERROR_OS(code) (::chip::ChipError(::chip::ChipError::Range::kOS, (code)))
#define CHIP_ERROR_PLATFORM(code) (::chip::ChipError(::chip::ChipError::Range::kPlatform, (code)))

#define CHIP_NO_ERROR (::chip::ChipError(0))

#define CHIP_ERROR_SENDING_BLOCKED CHIP_CORE_ERROR(0x01)
#define CHIP_ERROR_CONNECTION_ABORTED CHIP_CORE_ERROR(0x02)
#define CHIP_ERROR_INCORRECT_STATE CHIP_CORE_ERROR(0x03)
#define CHIP_ERROR_MESSAGE_TOO_LONG CHIP_CORE_ERROR(0x04)
#define CHIP_ERROR_NO_MEMORY CHIP_CORE_ERROR(0x0b)
#define CHIP_ERROR_INVALID_MESSAGE_LENGTH CHIP_CORE_ERROR(0x10)
#define CHIP_ERROR_INVALID_SIGNATURE CHIP_CORE_ERROR(0x14)
#define CHIP_ERROR_BUFFER_TOO_SMALL CHIP_CORE_ERROR(0x19)
#define CHIP_ERROR_UNINITIALIZED CHIP_CORE_ERROR(0x1c)
#define CHIP_ERROR_INVALID_STRING_LENGTH CHIP_CORE_ERROR(0x1e)
#define CHIP_ERROR_NOT_IMPLEMENTED CHIP_CORE_ERROR(0x2d)
#define CHIP_ERROR_INVALID_ARGUMENT CHIP_CORE_ERROR(0x2f)
#define CHIP_ERROR_INVALID_PUBLIC_KEY CHIP_CORE_ERROR(0x50)
#define CHIP_ERROR_UNSUPPORTED_CHIP_FEATURE CHIP_CORE_ERROR(0x6c)
#define CHIP_ERROR_INVALID_TIME CHIP_CORE_ERROR(0x86)
#define CHIP_ERROR_INVALID_INTEGER_VALUE CHIP_CORE_ERROR(0x8f)
#define CHIP_ERROR_PERSISTED_STORAGE_FAILED CHIP_CORE_ERROR(0x9f)
#define CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND CHIP_CORE_ERROR(0xa0)
#define CHIP_ERROR_INTERNAL CHIP_CORE_ERROR(0xac)
#define CHIP_ERROR_REAL_TIME_NOT_SYNCED CHIP_CORE_ERROR(0xbf)
#define CHIP_ERROR_KEY_NOT_FOUND CHIP_CORE_ERROR(0xcd)

// Equals 0x201, so it differs from CHIP_ERROR_SENDING_BLOCKED, which has the same code 0x01 in
// kCore.
#define CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND CHIP_DEVICE_ERROR(0x01)
