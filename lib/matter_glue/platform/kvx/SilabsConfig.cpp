// Configuration values in NVM3.
#include <platform/KVX/SilabsConfig.h>

#include <string.h>

#include <nvm3.h>

namespace chip {
namespace DeviceLayer {
namespace Internal {

namespace {
// Platform-range values of NVM3 statuses: 0xB00000 plus the status's low byte.
constexpr uint32_t kNvm3ErrorBase = 0xB00000;
}  // namespace

// A missing key gets its own code because callers treat it as a normal case: applyMigrations takes
// it as counter 0. Other statuses keep only their low byte, so one ending in 0x2A becomes
// 0xB0002A.
CHIP_ERROR SilabsConfig::MapNvm3Error(uint32_t nvm3Res) {
    if (nvm3Res == ECODE_NVM3_OK) return CHIP_NO_ERROR;
    if (nvm3Res == ECODE_NVM3_ERR_KEY_NOT_FOUND) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    return ChipError(ChipError::Range::kPlatform, kNvm3ErrorBase + (nvm3Res & 0xFF));
}

// Opens the default NVM3 instance that every other method here uses, so it has to come first.
CHIP_ERROR SilabsConfig::Init() {
    return MapNvm3Error(nvm3_open(nvm3_defaultHandle, nvm3_defaultInitData));
}

// 0xFFFF passes by the second test, while 0x10000 passes only if it lies within the Matter range,
// whose two ends are included.
bool SilabsConfig::ValidConfigKey(Key key) {
    // Keys below 0x10000 are NVM3 keys of other users, which pass as well.
    return (key >= kMinConfigKey_MatterFactory && key <= kMaxConfigKey_MatterKvs) || key < 0x10000;
}

// Asks for the object's size without reading its data. The object's type is fetched but not looked
// at.
CHIP_ERROR SilabsConfig::StoredLength(Key key, size_t& length) {
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    uint32_t type;
    return MapNvm3Error(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length));
}

// The stored size must match T exactly: a 4-byte object read as uint16_t is an invalid argument,
// not a cut number. val changes only on success.
template <typename T>
CHIP_ERROR SilabsConfig::ReadTyped(Key key, T& val) {
    size_t length;
    CHIP_ERROR err = StoredLength(key, length);
    if (err != CHIP_NO_ERROR) return err;
    if (length != sizeof(T)) return CHIP_ERROR_INVALID_ARGUMENT;
    // A boolean's byte may hold any value (a foreign or damaged object): read as bytes, not as a bool.
    uint8_t stored[sizeof(T)];
    err = MapNvm3Error(nvm3_readData(nvm3_defaultHandle, key, stored, sizeof(T)));
    if (err != CHIP_NO_ERROR) return err;
    // The one-byte case is bool alone among the overloads below. Any nonzero byte counts as true,
    // so 0x02 reads as true.
    if constexpr (sizeof(T) == 1) {
        val = static_cast<T>(stored[0] != 0);
    } else {
        memcpy(&val, stored, sizeof(T));
    }
    return err;
}

// Stores the value's bytes in memory order, as ReadTyped copies them back. A bad key is an invalid
// argument here, while the string, binary and counter writers report it as not found.
template <typename T>
CHIP_ERROR SilabsConfig::WriteTyped(Key key, T val) {
    if (!ValidConfigKey(key)) return CHIP_ERROR_INVALID_ARGUMENT;
    return MapNvm3Error(nvm3_writeData(nvm3_defaultHandle, key, &val, sizeof(T)));
}

// The argument's type selects the overload and with it the expected size, so a value must be read
// with a type as wide as the one it was written with.
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, bool& val) {
    return ReadTyped(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint16_t& val) {
    return ReadTyped(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint32_t& val) {
    return ReadTyped(key, val);
}
CHIP_ERROR SilabsConfig::ReadConfigValue(Key key, uint64_t& val) {
    return ReadTyped(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, bool val) {
    return WriteTyped(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint16_t val) {
    return WriteTyped(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint32_t val) {
    return WriteTyped(key, val);
}
CHIP_ERROR SilabsConfig::WriteConfigValue(Key key, uint64_t val) {
    return WriteTyped(key, val);
}

// With buf null this only reports the length, without the NUL, so a caller can size its buffer as
// outLen + 1. outLen stays 0 on every error.
CHIP_ERROR SilabsConfig::ReadConfigValueStr(Key key, char* buf, size_t bufSize, size_t& outLen) {
    outLen = 0;
    size_t stored;
    CHIP_ERROR err = StoredLength(key, stored);
    if (err != CHIP_NO_ERROR) return err;
    // WriteConfigValueStr never stores fewer than one byte, so an empty object was not written as
    // a string.
    if (stored == 0) return CHIP_ERROR_INVALID_STRING_LENGTH;

    // The empty string is stored as one NUL byte: its length is 0.
    char first = 0;
    size_t length = stored;
    // Only a one-byte object is ambiguous: a NUL means length 0, while "A" means length 1. The
    // byte has to be read to tell them apart, even when only the length is wanted.
    if (stored == 1) {
        err = MapNvm3Error(nvm3_readData(nvm3_defaultHandle, key, &first, 1));
        if (err != CHIP_NO_ERROR) return err;
        length = first == '\0' ? 0 : 1;
    }
    if (buf == nullptr) {
        outLen = length;
        return CHIP_NO_ERROR;
    }

    // Room for the characters and the terminating NUL, judged by the decoded length.
    if (length >= bufSize) return CHIP_ERROR_BUFFER_TOO_SMALL;
    // The byte is already in first, so no second read is needed. An empty string fits a buffer of
    // size 1.
    if (stored == 1) {
        buf[0] = first;
    } else {
        err = MapNvm3Error(nvm3_readData(nvm3_defaultHandle, key, buf, stored));
        if (err != CHIP_NO_ERROR) return err;
    }
    // Strings are stored without their NUL, so it is added here; the check against bufSize left
    // room for it.
    buf[length] = '\0';
    outLen = length;
    return CHIP_NO_ERROR;
}

// Reads an object in pieces. With 100 bytes stored and a 32-byte buffer, offset 40 leaves 60:
// bytes 40 to 71 are copied, outLen is 32 and the result is buffer too small. The next call at
// offset 72 copies the last 28 and succeeds.
CHIP_ERROR SilabsConfig::ReadConfigValueBin(Key key, uint8_t* buf, size_t bufSize, size_t& outLen,
                                            size_t offset) {
    outLen = 0;
    size_t stored;
    CHIP_ERROR err = StoredLength(key, stored);
    if (err != CHIP_NO_ERROR) return err;
    // A null buffer only asks whether the object exists; unlike the string reader, it leaves
    // outLen at 0.
    if (buf == nullptr) return CHIP_NO_ERROR;

    const size_t remaining = stored - offset;
    if (bufSize < remaining) {
        // The first part, and the news that there is more.
        err = MapNvm3Error(nvm3_readPartialData(nvm3_defaultHandle, key, buf, offset, bufSize));
        if (err != CHIP_NO_ERROR) return err;
        // Set despite the error result, so the caller knows how far to advance offset.
        outLen = bufSize;
        return CHIP_ERROR_BUFFER_TOO_SMALL;
    }
    err = MapNvm3Error(nvm3_readPartialData(nvm3_defaultHandle, key, buf, offset, remaining));
    if (err != CHIP_NO_ERROR) return err;
    outLen = remaining;
    return CHIP_NO_ERROR;
}

// The index is added to the first counter key, so index 3 is the fourth counter. Counters are a
// separate NVM3 object kind with their own read and write calls.
CHIP_ERROR SilabsConfig::ReadConfigValueCounter(uint8_t counterIdx, uint32_t& val) {
    const Key key = kMinConfigKey_MatterCounter + counterIdx;
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    return MapNvm3Error(nvm3_readCounter(nvm3_defaultHandle, key, &val));
}

// Length 0 asks the other overload to measure the string.
CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str) {
    return WriteConfigValueStr(key, str, 0);
}

// A nonzero strLen is taken as the number of characters to store, and str then needs no NUL. With
// 0 the length is measured: "abc" is stored as 3 bytes and "" as one NUL byte, which
// ReadConfigValueStr turns back into length 0.
CHIP_ERROR SilabsConfig::WriteConfigValueStr(Key key, const char* str, size_t strLen) {
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    if (str == nullptr) return CHIP_ERROR_INVALID_ARGUMENT;
    if (strLen == 0) {
        strLen = strlen(str);
        if (strLen == 0) strLen = 1;  // the empty string as its NUL
    }
    return MapNvm3Error(nvm3_writeData(nvm3_defaultHandle, key, str, strLen));
}

CHIP_ERROR SilabsConfig::WriteConfigValueBin(Key key, const uint8_t* data, size_t dataLen) {
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    // Null data is allowed with length 0, which stores an empty object.
    if (data == nullptr && dataLen > 0) return CHIP_ERROR_INVALID_ARGUMENT;
    return MapNvm3Error(nvm3_writeData(nvm3_defaultHandle, key, data, dataLen));
}

// Uses the same key calculation as ReadConfigValueCounter, so one index names one counter in both.
CHIP_ERROR SilabsConfig::WriteConfigValueCounter(uint8_t counterIdx, uint32_t val) {
    const Key key = kMinConfigKey_MatterCounter + counterIdx;
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    return MapNvm3Error(nvm3_writeCounter(nvm3_defaultHandle, key, val));
}

// Another user's object outside the configuration keys is neither seen nor cleared from here.
CHIP_ERROR SilabsConfig::ClearConfigValue(Key key) {
    if (!ValidConfigKey(key)) return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
    return MapNvm3Error(nvm3_deleteObject(nvm3_defaultHandle, key));
}

// True only when NVM3 answers OK: a failed lookup of any kind looks the same as a missing value.
bool SilabsConfig::ConfigValueExists(Key key) {
    if (!ValidConfigKey(key)) return false;
    uint32_t type;
    size_t length;
    return nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) == ECODE_NVM3_OK;
}

// dataLen is written only when the object is found; otherwise the caller's value stays.
bool SilabsConfig::ConfigValueExists(Key key, size_t& dataLen) {
    if (!ValidConfigKey(key)) return false;
    uint32_t type;
    size_t length;
    if (nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) != ECODE_NVM3_OK) return false;
    dataLen = length;
    return true;
}

}  // namespace Internal
}  // namespace DeviceLayer
}  // namespace chip
