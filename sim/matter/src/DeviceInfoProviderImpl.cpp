// The example device-information provider. A stored label is its name's length byte, the name, the
// value's length byte and the value.
#include <providers/DeviceInfoProviderImpl.h>

#include <stdio.h>

#include <lib/support/CHIPMem.h>
#include <lib/support/CodeUtils.h>
#include <platform/CommissionableDataProvider.h>
#include <platform/DeviceInstanceInfoProvider.h>

#include "StandInTrace.h"

namespace chip {
namespace DeviceLayer {

namespace {

// Serves fixed labels and locales from constant tables, and user labels from key-value storage,
// where each endpoint has one count record and one record per label. The list operations of the
// base class are built on the per-label and count methods of the implementation, and they write
// the count last because it decides which label records are visible. Iterators live on the heap
// and are given back through Release. The installed device-information, commissionable-data and
// instance-information providers are also held here as plain pointers, null until set.
DeviceInfoProvider* gDeviceInfoProvider = nullptr;

const DeviceInfoProvider::FixedLabelType kFixedLabels[] = {
    {CharSpan("room", 4), CharSpan("bedroom 2", 9)},
    {CharSpan("orientation", 11), CharSpan("North", 5)},
    {CharSpan("floor", 5), CharSpan("2", 1)},
    {CharSpan("direction", 9), CharSpan("up", 2)},
};
const char* const kLocales[] = {"en-US", "de-DE", "fr-FR", "en-GB", "es-ES", "zh-CN", "it-IT", "ja-JP"};

// The longest key fits exactly even where long has 64 bits: 10 characters of prefix, 4 hex digits
// of endpoint, a slash, 16 hex digits of index and the terminator make 32.
constexpr size_t kKeyLength = 32;
// Two length bytes plus the longest name and the longest value, so a record within the limits
// fits.
constexpr size_t kStoredLabel =
    2 + DeviceInfoProvider::kMaxLabelNameLength + DeviceInfoProvider::kMaxLabelValueLength;

// Key of the count record. The endpoint is in hex, so endpoint 10 gives "g/userlbl/a".
void CountKey(char (&key)[kKeyLength], EndpointId endpoint) {
    snprintf(key, sizeof(key), "g/userlbl/%x", endpoint);
}
// Key of one label, which is the count key with the index appended in hex: endpoint 1, index 10
// gives "g/userlbl/1/a".
void LabelKey(char (&key)[kKeyLength], EndpointId endpoint, size_t index) {
    snprintf(key, sizeof(key), "g/userlbl/%x/%lx", endpoint, static_cast<unsigned long>(index));
}

// Iterates over anything that can be fetched by index: Next calls mFn with 0 up to mCount - 1 and
// then returns false. Release deletes the object itself, so it must come from Platform::New, as in
// MakeIterator, and must not be touched afterwards.
template <class T, class Fn>
class ArrayIterator : public DeviceInfoProvider::Iterator<T> {
  public:
    ArrayIterator(size_t count, Fn fn) : mCount(count), mFn(fn) {}
    size_t Count() override { return mCount; }
    bool Next(T& item) override {
        if (mIndex >= mCount) return false;
        item = mFn(mIndex++);
        return true;
    }
    void Release() override { Platform::Delete(this); }

  private:
    size_t mCount;
    size_t mIndex = 0;
    Fn mFn;
};

template <class T, class Fn>
DeviceInfoProvider::Iterator<T>* MakeIterator(size_t count, Fn fn) {
    return Platform::New<ArrayIterator<T, Fn>>(count, fn);
}

}  // namespace

// Reads one stored label per Next. The spans handed out point into mBuf, so they hold only until
// the next call to Next or Release; a caller that needs the text longer must copy it. The provider
// is held by reference and must outlive the iterator.
class UserLabelIteratorImpl : public DeviceInfoProvider::UserLabelIterator {
  public:
    UserLabelIteratorImpl(DeviceInfoProviderImpl& provider, EndpointId endpoint)
        : mProvider(provider), mEndpoint(endpoint) {
        size_t total = 0;
        // The count is taken once, at construction. If it cannot be read, mTotal stays 0 and the
        // iteration is simply empty.
        if (mProvider.GetUserLabelLength(mEndpoint, total) == CHIP_NO_ERROR) mTotal = total;
    }
    size_t Count() override { return mTotal; }
    bool Next(DeviceInfoProvider::UserLabelType& item) override {
        if (mIndex >= mTotal || mProvider.mStorage == nullptr) return false;
        char key[kKeyLength];
        LabelKey(key, mEndpoint, mIndex);
        // Passed in as the buffer's capacity and read back as the stored record's length.
        uint16_t size = sizeof(mBuf);
        VerifyOrReturnValue(mProvider.mStorage->SyncGetKeyValue(key, mBuf, size) == CHIP_NO_ERROR, false);
        // The checks go in steps because each length byte locates the next field: the name length
        // must be proved in range before it is used to find the value length. For "room" and "up"
        // the record is 4, r, o, o, m, 2, u, p: the value length is at index 5 and the total is 2
        // + 4 + 2 = 8.
        VerifyOrReturnValue(size >= 2 && mBuf[0] <= DeviceInfoProvider::kMaxLabelNameLength, false);
        size_t name = mBuf[0];
        VerifyOrReturnValue(size >= 2 + name && mBuf[1 + name] <= DeviceInfoProvider::kMaxLabelValueLength,
                            false);
        size_t value = mBuf[1 + name];
        // The lengths must account for the whole record, so a truncated one and one with trailing
        // bytes are both rejected.
        VerifyOrReturnValue(size == 2 + name + value, false);
        item.label = CharSpan(reinterpret_cast<const char*>(mBuf + 1), name);
        item.value = CharSpan(reinterpret_cast<const char*>(mBuf + 2 + name), value);
        // Advances only after a good record. A damaged or absent one therefore ends the iteration
        // there, and labels after it are not reached.
        mIndex++;
        return true;
    }
    void Release() override { Platform::Delete(this); }

  private:
    DeviceInfoProviderImpl& mProvider;
    EndpointId mEndpoint;
    size_t mIndex = 0;
    size_t mTotal = 0;
    uint8_t mBuf[kStoredLabel];
};

// Overwrites records from index 0, deletes the surplus of a longer old list, then stores the new
// count. Going from 5 labels to 3 writes 0 to 2, deletes 3 and 4 and stores 3.
CHIP_ERROR DeviceInfoProvider::SetUserLabelList(EndpointId endpoint, const UserLabelType* labels,
                                                size_t count) {
    VerifyOrReturnError(count <= kMaxUserLabelListLength, CHIP_ERROR_INVALID_ARGUMENT);
    size_t previous = 0;
    if (GetUserLabelLength(endpoint, previous) != CHIP_NO_ERROR) previous = 0;
    for (size_t i = 0; i < count; i++) ReturnErrorOnFailure(SetUserLabelAt(endpoint, i, labels[i]));
    // A failed delete is tolerated, because iteration stops at the stored count and does not reach
    // records beyond it.
    for (size_t i = count; i < previous; i++) DeleteUserLabelAt(endpoint, i);
    return SetUserLabelLength(endpoint, count);
}

CHIP_ERROR DeviceInfoProvider::ClearUserLabelList(EndpointId endpoint) {
    size_t previous = 0;
    // An unreadable count is returned as an error here, whereas setting and appending take it as
    // an empty list.
    ReturnErrorOnFailure(GetUserLabelLength(endpoint, previous));
    for (size_t i = 0; i < previous; i++) ReturnErrorOnFailure(DeleteUserLabelAt(endpoint, i));
    return SetUserLabelLength(endpoint, 0);
}

CHIP_ERROR DeviceInfoProvider::AppendUserLabel(EndpointId endpoint, const UserLabelType& label) {
    size_t count = 0;
    if (GetUserLabelLength(endpoint, count) != CHIP_NO_ERROR) count = 0;
    VerifyOrReturnError(count < kMaxUserLabelListLength, CHIP_ERROR_NO_MEMORY);
    // The old count is the new label's index. The label is written before the count grows, so a
    // failure in between leaves the old list intact.
    ReturnErrorOnFailure(SetUserLabelAt(endpoint, count, label));
    return SetUserLabelLength(endpoint, count + 1);
}

// The endpoint is ignored: every endpoint reports the same fixed labels.
DeviceInfoProvider::FixedLabelIterator* DeviceInfoProviderImpl::IterateFixedLabel(EndpointId) {
    return MakeIterator<FixedLabelType>(sizeof(kFixedLabels) / sizeof(kFixedLabels[0]),
                                        [](size_t i) { return kFixedLabels[i]; });
}

DeviceInfoProvider::UserLabelIterator* DeviceInfoProviderImpl::IterateUserLabel(EndpointId endpoint) {
    return Platform::New<UserLabelIteratorImpl>(*this, endpoint);
}

DeviceInfoProvider::SupportedLocalesIterator* DeviceInfoProviderImpl::IterateSupportedLocales() {
    return MakeIterator<CharSpan>(sizeof(kLocales) / sizeof(kLocales[0]),
                                  [](size_t i) { return CharSpan(kLocales[i], strlen(kLocales[i])); });
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelLength(EndpointId endpoint, size_t val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[kKeyLength];
    CountKey(key, endpoint);
    // Stored as four bytes whatever the width of size_t, which is the exact size
    // GetUserLabelLength insists on.
    uint32_t stored = static_cast<uint32_t>(val);
    return mStorage->SyncSetKeyValue(key, &stored, sizeof(stored));
}

CHIP_ERROR DeviceInfoProviderImpl::GetUserLabelLength(EndpointId endpoint, size_t& val) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[kKeyLength];
    CountKey(key, endpoint);
    uint32_t stored = 0;
    uint16_t size = sizeof(stored);
    ReturnErrorOnFailure(mStorage->SyncGetKeyValue(key, &stored, size));
    VerifyOrReturnError(size == sizeof(stored), CHIP_ERROR_INCORRECT_STATE);
    val = stored;
    return CHIP_NO_ERROR;
}

CHIP_ERROR DeviceInfoProviderImpl::SetUserLabelAt(EndpointId endpoint, size_t index,
                                                  const UserLabelType& userLabel) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    // These two limits are what keep the copies below inside buf, and they match the ones the
    // iterator applies when reading back.
    VerifyOrReturnError(userLabel.label.size() <= kMaxLabelNameLength, CHIP_ERROR_INVALID_ARGUMENT);
    VerifyOrReturnError(userLabel.value.size() <= kMaxLabelValueLength, CHIP_ERROR_INVALID_ARGUMENT);
    uint8_t buf[kStoredLabel];
    size_t name = userLabel.label.size();
    size_t value = userLabel.value.size();
    buf[0] = static_cast<uint8_t>(name);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (name > 0) memcpy(buf + 1, userLabel.label.data(), name);
    buf[1 + name] = static_cast<uint8_t>(value);
    if (value > 0) memcpy(buf + 2 + name, userLabel.value.data(), value);
    char key[kKeyLength];
    LabelKey(key, endpoint, index);
    return mStorage->SyncSetKeyValue(key, buf, static_cast<uint16_t>(2 + name + value));
}

CHIP_ERROR DeviceInfoProviderImpl::DeleteUserLabelAt(EndpointId endpoint, size_t index) {
    VerifyOrReturnError(mStorage != nullptr, CHIP_ERROR_INCORRECT_STATE);
    char key[kKeyLength];
    LabelKey(key, endpoint, index);
    return mStorage->SyncDeleteKeyValue(key);
}

// Built on the first call and shared from then on. Its label storage methods return
// CHIP_ERROR_INCORRECT_STATE while mStorage is null.
DeviceInfoProviderImpl& DeviceInfoProviderImpl::GetDefaultInstance() {
    static DeviceInfoProviderImpl instance;
    return instance;
}

DeviceInfoProvider* GetDeviceInfoProvider() {
    return gDeviceInfoProvider;
}
void SetDeviceInfoProvider(DeviceInfoProvider* provider) {
    (void)StandIn::Enter("SetDeviceInfoProvider");
    // Null leaves the current provider in place; the two setters below follow the same rule.
    if (provider != nullptr) gDeviceInfoProvider = provider;
}

namespace {
CommissionableDataProvider* gCommissionableDataProvider = nullptr;
DeviceInstanceInfoProvider* gDeviceInstanceInfoProvider = nullptr;
}  // namespace

CommissionableDataProvider* GetCommissionableDataProvider() {
    return gCommissionableDataProvider;
}
void SetCommissionableDataProvider(CommissionableDataProvider* provider) {
    (void)StandIn::Enter("SetCommissionableDataProvider");
    if (provider != nullptr) gCommissionableDataProvider = provider;
}
DeviceInstanceInfoProvider* GetDeviceInstanceInfoProvider() {
    return gDeviceInstanceInfoProvider;
}
void SetDeviceInstanceInfoProvider(DeviceInstanceInfoProvider* provider) {
    (void)StandIn::Enter("SetDeviceInstanceInfoProvider");
    if (provider != nullptr) gDeviceInstanceInfoProvider = provider;
}

}  // namespace DeviceLayer
}  // namespace chip
