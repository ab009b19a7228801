// Labels and locales of the device: fixed labels and locales of the build, user labels in the
// server's persistent storage.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <lib/core/CHIPError.h>
#include <lib/core/CHIPPersistentStorageDelegate.h>
#include <lib/support/Span.h>

namespace chip {

using EndpointId = uint16_t;

namespace DeviceLayer {

// Gives the stack one interface to the device's labels and locales, while a platform subclass
// decides where they live. The public calls that change user labels are not virtual; the protected
// virtual operations give access to the stored list by length and index. Reading goes through
// iterators that the subclass creates.
class DeviceInfoProvider {
  public:
    static constexpr size_t kMaxLabelNameLength = 16;
    static constexpr size_t kMaxLabelValueLength = 16;
    static constexpr size_t kMaxUserLabelListLength = 10;

    // Both fields are views that own no text, so the characters must outlive each use of the
    // label.
    struct FixedLabelType {
        CharSpan label;
        CharSpan value;
    };
    using UserLabelType = FixedLabelType;

    template <typename T>
    class Iterator {
      public:
        virtual ~Iterator() = default;
        virtual size_t Count() = 0;
        virtual bool Next(T& item) = 0;
        // Virtual, so each implementation gives its memory back in its own way; callers use this
        // and not delete.
        virtual void Release() = 0;
    };
    using FixedLabelIterator = Iterator<FixedLabelType>;
    using UserLabelIterator = Iterator<UserLabelType>;
    using SupportedLocalesIterator = Iterator<CharSpan>;

    DeviceInfoProvider() = default;
    virtual ~DeviceInfoProvider() = default;

    // Keeps the bare pointer without taking ownership, so the storage must remain valid while the
    // provider uses it.
    void SetStorageDelegate(PersistentStorageDelegate* storage) { mStorage = storage; }

    // Replaces the endpoint's user labels (at most kMaxUserLabelListLength).
    CHIP_ERROR SetUserLabelList(EndpointId endpoint, const UserLabelType* labels, size_t count);
    CHIP_ERROR ClearUserLabelList(EndpointId endpoint);
    CHIP_ERROR AppendUserLabel(EndpointId endpoint, const UserLabelType& label);

    // Iterators come from the heap; the caller releases them.
    virtual FixedLabelIterator* IterateFixedLabel(EndpointId endpoint) = 0;
    virtual UserLabelIterator* IterateUserLabel(EndpointId endpoint) = 0;
    virtual SupportedLocalesIterator* IterateSupportedLocales() = 0;

  protected:
    virtual CHIP_ERROR SetUserLabelLength(EndpointId endpoint, size_t val) = 0;
    virtual CHIP_ERROR GetUserLabelLength(EndpointId endpoint, size_t& val) = 0;
    virtual CHIP_ERROR SetUserLabelAt(EndpointId endpoint, size_t index, const UserLabelType& userLabel) = 0;
    virtual CHIP_ERROR DeleteUserLabelAt(EndpointId endpoint, size_t index) = 0;

    // Null until SetStorageDelegate is called, so that call has to come before any operation that
    // reaches the storage.
    PersistentStorageDelegate* mStorage = nullptr;
};

DeviceInfoProvider* GetDeviceInfoProvider();
void SetDeviceInfoProvider(DeviceInfoProvider* provider);

}  // namespace DeviceLayer
}  // namespace chip
