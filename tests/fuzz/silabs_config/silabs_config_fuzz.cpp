// The configuration store's readers and writers (SilabsConfig) over NVM3 objects of any length, type
// and content, against a model of the store's encoding and of the NVM3 objects.
//
// Input: operations of 6 bytes {op u8, key u8, a u16, b u16}, some followed by bytes of their own
// (their count below), on a fresh store. The key byte picks one of kKeys (configuration keys at the
// ends of their ranges, other users' keys, keys outside every range).
//   0 NVM3 data object of a % 600 bytes (that many bytes follow), put there behind the store's back
//   1 NVM3 counter of value a | b << 16;  2 NVM3 deletion
//   3-6 ReadConfigValue as bool, u16, u32, u64;  7 ReadConfigValueStr into a % 300 bytes (none
//   at 0xFFFF);  8 ReadConfigValueBin into a % 700 bytes (none at 0xFFFF) from offset b % 800;
//   9 ReadConfigValueCounter of the key byte;  10 WriteConfigValue of type b % 4 (8 bytes follow)
//   11 WriteConfigValueStr of a % 200 bytes (they follow), its length given when b is odd;
//   12 WriteConfigValueBin of a % 600 bytes (they follow);  13 WriteConfigValueCounter of the key
//   byte, value a | b << 16;  14 ClearConfigValue;  15 ConfigValueExists, both forms.
//
// The model, from the store's description: a configuration key lies in the Matter ranges
// (0x87200-0x876FF) or below 0x10000 (other users'); any other key is refused by every call and
// changes nothing. Booleans (one byte, any non-zero one true) and 16-, 32- and 64-bit integers are
// read little-endian from a data object of exactly their size; a string is the object's bytes (one
// 0 byte: the empty string), read with its terminating 0 into a buffer longer than it (a counter is
// none); a blob is read from an offset within it, as much as the buffer takes (more left:
// BUFFER_TOO_SMALL); counters are NVM3 counters. A value not read leaves the caller's variable as it was, and nothing is written
// into a buffer past what was read (and its terminating 0). An NVM3 failure is a platform-range
// error. A write reads back; no call changes any other object.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include <nvm3.h>
#include <platform/KVX/SilabsConfig.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "fuzz_scratch.h"
#include "sim_nvm3.h"

using chip::ChipError;
using chip::DeviceLayer::Internal::SilabsConfig;

namespace {

const uint32_t kKeys[] = {0x87200, 0x87230, 0x87318, 0x87400, 0x87402, 0x87403, 0x87500, 0x875FF,
                          0x876FF, 0x00000, 0x0FFFF, 0x10000, 0x871FF, 0x87700, 0xFFFFF};

struct Object {
    uint32_t type;
    std::vector<uint8_t> data;
};
using Model = std::map<uint32_t, Object>;

bool valid_key(uint32_t key) {
    return key < 0x10000 || (key >= 0x87200 && key <= 0x876FF);
}

bool platform_error(CHIP_ERROR err) {
    return err.IsRange(ChipError::Range::kPlatform);
}

std::string text(CHIP_ERROR err) {
    char s[16];
    snprintf(s, sizeof s, "0x%x", (unsigned)err.AsInteger());
    return s;
}

// The whole store equals the model: no call reached another object.
void require_store(const Model& m, const char* after) {
    std::vector<nvm3_ObjectKey_t> keys(m.size() + 4);
    const size_t n =
        nvm3_enumObjects(nvm3_defaultHandle, keys.data(), keys.size(), NVM3_KEY_MIN, NVM3_KEY_MAX);
    FUZZ_REQUIRE(n == m.size(), "after %s: %zu objects, %zu expected", after, n, m.size());
    for (const auto& [key, o] : m) {
        uint32_t type = 99;
        size_t length = 0;
        FUZZ_REQUIRE(nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) == ECODE_NVM3_OK &&
                         type == o.type && length == o.data.size(),
                     "after %s: key 0x%x is another object", after, (unsigned)key);
        std::vector<uint8_t> got(length);
        if (type == NVM3_OBJECTTYPE_DATA)
            FUZZ_REQUIRE(
                nvm3_readData(nvm3_defaultHandle, key, got.data(), length) == ECODE_NVM3_OK && got == o.data,
                "after %s: key 0x%x holds other bytes", after, (unsigned)key);
    }
}

// Read twice, from two values the variable held before, so that a value left as it was shows.
template <typename T>
void check_typed(const Model& m, uint32_t key) {
    for (int round = 0; round < 2; round++) {
        T val, before;
        if constexpr (std::is_same_v<T, bool>) {
            val = round == 1;
        } else {
            memset(&val, round ? 0xA5 : 0x5A, sizeof val);
        }
        before = val;
        const CHIP_ERROR err = SilabsConfig::ReadConfigValue(key, val);
        auto it = m.find(key);
        const bool unchanged = val == before;
        if (!valid_key(key) || it == m.end()) {
            FUZZ_REQUIRE(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND && unchanged,
                         "a %zu-byte read of absent 0x%x: %s", sizeof(T), (unsigned)key, text(err).c_str());
        } else if (it->second.data.size() != sizeof(T)) {
            FUZZ_REQUIRE(err == CHIP_ERROR_INVALID_ARGUMENT && unchanged,
                         "a %zu-byte read of %zu bytes at 0x%x: %s", sizeof(T), it->second.data.size(),
                         (unsigned)key, text(err).c_str());
        } else if (it->second.type != NVM3_OBJECTTYPE_DATA) {
            FUZZ_REQUIRE(platform_error(err) && unchanged, "a %zu-byte read of counter 0x%x: %s", sizeof(T),
                         (unsigned)key, text(err).c_str());
        } else {
            uint64_t v = 0;
            for (size_t i = 0; i < sizeof(T); i++) v |= (uint64_t)it->second.data[i] << (8 * i);
            const T expected = std::is_same_v<T, bool> ? (T)(v != 0) : (T)v;
            FUZZ_REQUIRE(err == CHIP_NO_ERROR && val == expected, "a %zu-byte read of 0x%x: %s", sizeof(T),
                         (unsigned)key, text(err).c_str());
        }
    }
}

void check_string(const Model& m, uint32_t key, uint16_t a) {
    const bool none = a == 0xFFFF;
    const size_t size = none ? 0 : a % 300;
    std::vector<char> buffer(size + 1, '\x5A');
    size_t out = 12345;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueStr(key, none ? nullptr : buffer.data(), size, out);
    auto it = m.find(key);
    size_t written = 0;  // bytes the call may write
    if (!valid_key(key) || it == m.end()) {
        FUZZ_REQUIRE(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND && out == 0,
                     "a string read of absent 0x%x: %s", (unsigned)key, text(err).c_str());
    } else if (it->second.data.empty()) {
        FUZZ_REQUIRE(err == CHIP_ERROR_INVALID_STRING_LENGTH && out == 0,
                     "a string read of 0 bytes at 0x%x: %s", (unsigned)key, text(err).c_str());
    } else if (it->second.type != NVM3_OBJECTTYPE_DATA) {
        // A counter is no string: not read (its length alone is not checked).
        FUZZ_REQUIRE(none || (err != CHIP_NO_ERROR && out == 0), "a string read of counter 0x%x: %s",
                     (unsigned)key, text(err).c_str());
    } else {
        const std::vector<uint8_t>& d = it->second.data;
        const size_t length = d.size() == 1 && d[0] == 0 ? 0 : d.size();
        if (none) {
            FUZZ_REQUIRE(err == CHIP_NO_ERROR && out == length, "a string length of 0x%x: %s, %zu",
                         (unsigned)key, text(err).c_str(), out);
        } else if (length >= size) {
            FUZZ_REQUIRE(err == CHIP_ERROR_BUFFER_TOO_SMALL && out == 0,
                         "a string of %zu bytes at 0x%x into %zu: %s", length, (unsigned)key, size,
                         text(err).c_str());
        } else {
            FUZZ_REQUIRE(err == CHIP_NO_ERROR && out == length &&
                             (length == 0 || memcmp(buffer.data(), d.data(), length) == 0) &&
                             buffer[length] == '\0',
                         "a string of %zu bytes at 0x%x into %zu: %s, %zu", length, (unsigned)key, size,
                         text(err).c_str(), out);
            written = length + 1;
        }
    }
    for (size_t i = written; i < buffer.size(); i++)
        FUZZ_REQUIRE(buffer[i] == '\x5A', "a string read of 0x%x wrote byte %zu of %zu", (unsigned)key, i,
                     size);
}

void check_bin(const Model& m, uint32_t key, uint16_t a, uint16_t b) {
    const bool none = a == 0xFFFF;
    const size_t size = none ? 0 : a % 700, offset = b % 800;
    std::vector<uint8_t> buffer(size + 1, 0x5A);
    size_t out = 12345;
    const CHIP_ERROR err =
        SilabsConfig::ReadConfigValueBin(key, none ? nullptr : buffer.data(), size, out, offset);
    auto it = m.find(key);
    size_t written = 0;
    if (!valid_key(key) || it == m.end()) {
        FUZZ_REQUIRE(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND && out == 0, "a blob read of absent 0x%x: %s",
                     (unsigned)key, text(err).c_str());
    } else if (none) {
        FUZZ_REQUIRE(err == CHIP_NO_ERROR && out == 0, "a blob probe of 0x%x: %s", (unsigned)key,
                     text(err).c_str());
    } else if (it->second.type != NVM3_OBJECTTYPE_DATA || offset > it->second.data.size()) {
        FUZZ_REQUIRE(platform_error(err) && out == 0, "a blob read of 0x%x (%zu bytes) from %zu: %s",
                     (unsigned)key, it->second.data.size(), offset, text(err).c_str());
    } else {
        const std::vector<uint8_t>& d = it->second.data;
        const size_t left = d.size() - offset, n = left < size ? left : size;
        FUZZ_REQUIRE(err == (left > size ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR) && out == n &&
                         std::equal(d.begin() + offset, d.begin() + offset + n, buffer.begin()),
                     "a blob read of 0x%x (%zu bytes) from %zu into %zu: %s, %zu", (unsigned)key, d.size(),
                     offset, size, text(err).c_str(), out);
        written = n;
    }
    for (size_t i = written; i < buffer.size(); i++)
        FUZZ_REQUIRE(buffer[i] == 0x5A, "a blob read of 0x%x wrote byte %zu of %zu", (unsigned)key, i, size);
}

void check_counter(const Model& m, uint8_t index) {
    const uint32_t key = SilabsConfig::kMinConfigKey_MatterCounter + index;
    uint32_t val = 0x5A5A5A5A;
    const CHIP_ERROR err = SilabsConfig::ReadConfigValueCounter(index, val);
    auto it = m.find(key);
    if (it == m.end()) {
        FUZZ_REQUIRE(err == CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND && val == 0x5A5A5A5A, "counter %u absent: %s",
                     index, text(err).c_str());
    } else if (it->second.type != NVM3_OBJECTTYPE_COUNTER) {
        FUZZ_REQUIRE(platform_error(err) && val == 0x5A5A5A5A, "counter %u is data: %s", index,
                     text(err).c_str());
    } else {
        FUZZ_REQUIRE(err == CHIP_NO_ERROR && val == fuzz::le32(it->second.data.data()), "counter %u: %s",
                     index, text(err).c_str());
    }
}

// A write through the store: taken at a configuration key (the model then holds `o`), refused
// elsewhere.
void check_write(Model& m, uint32_t key, CHIP_ERROR err, Object o, const char* what) {
    if (!valid_key(key)) {
        FUZZ_REQUIRE(err != CHIP_NO_ERROR, "%s at 0x%x taken", what, (unsigned)key);
        return;
    }
    FUZZ_REQUIRE(err == CHIP_NO_ERROR, "%s at 0x%x: %s", what, (unsigned)key, text(err).c_str());
    m[key] = std::move(o);
}

std::vector<uint8_t> take(const uint8_t*& p, const uint8_t* end, size_t n) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < n && p < end; i++) out.push_back(*p++);
    return out;
}

void run(const uint8_t* p, const uint8_t* end) {
    static const std::string path = fuzz::scratch_path("silabs_config");
    unlink(path.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
    FUZZ_REQUIRE(SilabsConfig::Init() == CHIP_NO_ERROR, "the store does not open");
    Model m;
    while (end - p >= 6) {
        const uint8_t op = p[0] % 16, sel = p[1];
        const uint32_t key = kKeys[sel % (sizeof kKeys / sizeof kKeys[0])];
        const uint16_t a = fuzz::le16(p + 2), b = fuzz::le16(p + 4);
        p += 6;
        switch (op) {
            case 0: {
                std::vector<uint8_t> d = take(p, end, a % 600);
                FUZZ_REQUIRE(nvm3_writeData(nvm3_defaultHandle, key, d.data(), d.size()) == ECODE_NVM3_OK ||
                                 key > NVM3_KEY_MAX,
                             "no room");
                if (key <= NVM3_KEY_MAX) m[key] = {NVM3_OBJECTTYPE_DATA, d};
                break;
            }
            case 1: {
                const uint32_t v = a | (uint32_t)b << 16;
                if (nvm3_writeCounter(nvm3_defaultHandle, key, v) == ECODE_NVM3_OK)
                    m[key] = {NVM3_OBJECTTYPE_COUNTER,
                              std::vector<uint8_t>((const uint8_t*)&v, (const uint8_t*)&v + 4)};
                break;
            }
            case 2:
                if (nvm3_deleteObject(nvm3_defaultHandle, key) == ECODE_NVM3_OK) m.erase(key);
                break;
            case 3:
                check_typed<bool>(m, key);
                break;
            case 4:
                check_typed<uint16_t>(m, key);
                break;
            case 5:
                check_typed<uint32_t>(m, key);
                break;
            case 6:
                check_typed<uint64_t>(m, key);
                break;
            case 7:
                check_string(m, key, a);
                break;
            case 8:
                check_bin(m, key, a, b);
                break;
            case 9:
                check_counter(m, sel);
                break;
            case 10: {
                const std::vector<uint8_t> v = take(p, end, 8);
                uint64_t x = 0;
                for (size_t i = 0; i < v.size(); i++) x |= (uint64_t)v[i] << (8 * i);
                const size_t sizes[] = {1, 2, 4, 8};
                const size_t n = sizes[b % 4];
                CHIP_ERROR err;
                if (n == 1) {
                    err = SilabsConfig::WriteConfigValue(key, (x & 1) != 0);
                    x &= 1;
                } else if (n == 2) {
                    err = SilabsConfig::WriteConfigValue(key, (uint16_t)x);
                } else if (n == 4) {
                    err = SilabsConfig::WriteConfigValue(key, (uint32_t)x);
                } else {
                    err = SilabsConfig::WriteConfigValue(key, x);
                }
                std::vector<uint8_t> d(n);
                for (size_t i = 0; i < n; i++) d[i] = (uint8_t)(x >> (8 * i));
                check_write(m, key, err, {NVM3_OBJECTTYPE_DATA, d}, "a value write");
                break;
            }
            case 11: {
                std::vector<uint8_t> s = take(p, end, a % 200);
                std::string str(s.begin(), s.end());
                const size_t given = b & 1 ? str.size() : 0;
                const CHIP_ERROR err = SilabsConfig::WriteConfigValueStr(key, str.c_str(), given);
                // Without its length, the string is what comes before its first 0 byte.
                const std::string stored = given ? str : std::string(str.c_str());
                const std::vector<uint8_t> d =
                    stored.empty() ? std::vector<uint8_t>{0} : std::vector<uint8_t>(stored.begin(), stored.end());
                check_write(m, key, err, {NVM3_OBJECTTYPE_DATA, d}, "a string write");
                if (valid_key(key)) check_string(m, key, 299);
                break;
            }
            case 12: {
                std::vector<uint8_t> d = take(p, end, a % 600);
                const CHIP_ERROR err = SilabsConfig::WriteConfigValueBin(key, d.data(), d.size());
                check_write(m, key, err, {NVM3_OBJECTTYPE_DATA, d}, "a blob write");
                break;
            }
            case 13: {
                const uint32_t v = a | (uint32_t)b << 16;
                const CHIP_ERROR err = SilabsConfig::WriteConfigValueCounter(sel, v);
                check_write(m, SilabsConfig::kMinConfigKey_MatterCounter + sel, err,
                            {NVM3_OBJECTTYPE_COUNTER,
                             std::vector<uint8_t>((const uint8_t*)&v, (const uint8_t*)&v + 4)},
                            "a counter write");
                check_counter(m, sel);
                break;
            }
            case 14: {
                const CHIP_ERROR err = SilabsConfig::ClearConfigValue(key);
                const bool present = valid_key(key) && m.count(key);
                FUZZ_REQUIRE(present ? err == CHIP_NO_ERROR : err != CHIP_NO_ERROR, "clearing 0x%x: %s",
                             (unsigned)key, text(err).c_str());
                if (present) m.erase(key);
                break;
            }
            default: {
                size_t length = 777;
                const bool exists = SilabsConfig::ConfigValueExists(key),
                           sized = SilabsConfig::ConfigValueExists(key, length);
                const bool present = valid_key(key) && m.count(key);
                FUZZ_REQUIRE(exists == present && sized == present &&
                                 length == (present ? m.at(key).data.size() : 777),
                             "0x%x exists: %d, %d (%zu bytes)", (unsigned)key, exists, sized, length);
                break;
            }
        }
        require_store(m, "an operation");
    }
    sim_nvm3_restart();
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] { run(data, data + size); });
    return 0;
}
