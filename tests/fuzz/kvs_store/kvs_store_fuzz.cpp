// The key-value store started over stored data of the current and the earlier layouts (its slots and
// map, the earlier key map, the migration counter and the values the migrations move), then driven
// with reads, writes, deletions and restarts. Every object of the store is compared after each step
// with a model of the stored data, and every read with a reference reader of the slots.
//
// Input: a 3-byte head, slot descriptions, then 4-byte operations (the first kMaxOps of them: every
// operation is followed by a read of every key, and a longer run reaches no state a shorter one
// with restarts does not).
//   head:  layout u8 (bits 0-1: the map: none, current (255 hashes), earlier (120 entries of 33
//          bytes); bits 2-3: the migration counter: none, a 32-bit value of byte 1, two bytes, an
//          NVM3 counter; bit 4: old credential values, bit 5: old boot count and operational hours,
//          bit 6: an old hardware version), counter u8, slots u8;
//   slot:  {slot u8, form u8, key u8, length u8, map u8}, then `length` value bytes. Form (modulo 4):
//          current (0, key, 0, value), earlier (key, value), value alone, an NVM3 counter. Map entry
//          (low 2 bits): the key's hash, none, the hash of key `map >> 2`, the raw value
//          `map << 8 | slot`; in the earlier map: the key, none, key `map >> 2`, 33 bytes of 'z';
//   op:    {op u8 (modulo 4: get, put, delete, restart), key u8, a u8, b u8}: a get of a buffer of `a`
//          bytes from offset `b % 8`, a put of `a` bytes. Keys index kKeys.
//
// The model, from the store's description: a key's hash is the first non-zero little-endian word of
// its SHA-256 digest at byte offsets 0 to 30; map entry i names slot 0x87501 + i. A key is found in
// a slot whose entry is its hash and whose object is 0x00, the key, 0x00 and the value (the first
// such slot), else in one of the earlier form, the key's characters then the value, unless a longer
// beginning of the object in key characters (0x21-0x7E) has the entry's hash. A new key takes the
// lowest slot whose entry is 0, and the map is written before the put returns; a deletion clears
// the slot and its entry. At the start, map entries whose slot holds nothing are cleared; the
// migrations run each group above the counter (all of them without one; only the key map's when it
// cannot be read) and leave it at 4: 1 the earlier map (each entry's key with its slot's whole
// object as value, a slot already converted kept, a map of hashes after it), 2 credential values
// 0x87321-0x87328 to 0x87220-0x87227 when one of 0x87323-0x87328 is there, 3 the counters 0x87400
// and 0x87401 to 0x87321 and 0x87322, 4 the hardware version 0x87308 to 0x87218 (each moved when
// readable as its size).
#include <openssl/sha.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <nvm3.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KeyValueStoreManager.h>
#include <tovi/core/kernel.h>

#include "fuzz_check.h"
#include "fuzz_firmware.h"
#include "fuzz_scratch.h"
#include "sim_nvm3.h"

using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;

namespace {

const char* const kKeys[] = {"a",
                             "ab",
                             "abc",
                             "g/userlbl/1",
                             "g/userlbl/1/129b0",
                             "f/1/k",
                             "wifi/ssid/x123456789012345678901234",
                             "s/33charactersxxxxxxxxxxxxxxxxxxxx",
                             "k"};
constexpr size_t kKeyCount = sizeof kKeys / sizeof kKeys[0];
constexpr uint32_t kMap = 0x87500, kFirstSlot = 0x87501, kCounterKey = 0x87403;
constexpr size_t kSlots = 255, kOldEntries = 120, kOldEntry = 33;
constexpr uint32_t kMaxOps = 16;

using Bytes = std::vector<uint8_t>;
struct Object {
    uint32_t type = NVM3_OBJECTTYPE_DATA;
    Bytes data;
    bool operator==(const Object& o) const { return type == o.type && data == o.data; }
};
using Store = std::map<uint32_t, Object>;

Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes u32(uint32_t v) {
    return Bytes{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

uint16_t hash_model(const Bytes& key) {
    // Kept from input to input: the reference reader asks for the same few keys' hashes thousands of
    // times an input.
    static std::map<Bytes, uint16_t> known;
    if (known.size() > 4096) known.clear();  // the longer beginnings of objects are the input's
    if (auto it = known.find(key); it != known.end()) return it->second;
    uint16_t& h = known[key];
    uint8_t d[SHA256_DIGEST_LENGTH];
    SHA256(key.data(), key.size(), d);
    for (size_t i = 0; i + 1 < sizeof d; i++) {
        const uint16_t w = (uint16_t)(d[i] | d[i + 1] << 8);
        if (w) return h = w;
    }
    return h = 0;
}

bool key_char(uint8_t c) {
    return c > 0x20 && c < 0x7F;
}

std::vector<uint16_t> map_of(const Store& s) {
    std::vector<uint16_t> m(kSlots, 0);
    auto it = s.find(kMap);
    if (it == s.end() || it->second.type != NVM3_OBJECTTYPE_DATA || it->second.data.size() != 2 * kSlots)
        return m;
    for (size_t i = 0; i < kSlots; i++) m[i] = fuzz::le16(it->second.data.data() + 2 * i);
    return m;
}

void set_map(Store& s, const std::vector<uint16_t>& m) {
    Bytes b(2 * kSlots);
    for (size_t i = 0; i < kSlots; i++) {
        b[2 * i] = (uint8_t)m[i];
        b[2 * i + 1] = (uint8_t)(m[i] >> 8);
    }
    s[kMap] = {NVM3_OBJECTTYPE_DATA, b};
}

// The reference reader: the slot holding `key` (-1: none) and where its value begins.
int lookup(const Store& s, const std::string& key, size_t* value_at) {
    const Bytes k = bytes_of(key);
    const uint16_t h = hash_model(k);
    const std::vector<uint16_t> m = map_of(s);
    const size_t n = k.size();
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < kSlots; i++) {
            if (m[i] != h) continue;
            auto it = s.find(kFirstSlot + (uint32_t)i);
            if (it == s.end() || it->second.type != NVM3_OBJECTTYPE_DATA) continue;
            const Bytes& o = it->second.data;
            if (pass == 0) {
                if (o.size() >= n + 2 && o[0] == 0 && std::equal(k.begin(), k.end(), o.begin() + 1) &&
                    o[n + 1] == 0) {
                    *value_at = n + 2;
                    return (int)i;
                }
                continue;
            }
            if (o.size() < n || o[0] == 0 || !std::equal(k.begin(), k.end(), o.begin())) continue;
            bool longer = false;
            for (size_t end = n + 1; end <= o.size() && key_char(o[end - 1]); end++) {
                if (hash_model(Bytes(o.begin(), o.begin() + end)) == h) {
                    longer = true;
                    break;
                }
            }
            if (!longer) {
                *value_at = n;
                return (int)i;
            }
        }
    }
    return -1;
}

bool readable_u(const Store& s, uint32_t key, size_t size, Bytes* out) {
    auto it = s.find(key);
    if (it == s.end() || it->second.type != NVM3_OBJECTTYPE_DATA || it->second.data.size() != size)
        return false;
    *out = it->second.data;
    return true;
}

void move_value(Store& s, uint32_t from, uint32_t to, size_t size) {
    Bytes v;
    if (!s.count(from) || !readable_u(s, from, size, &v)) return;
    s[to] = {NVM3_OBJECTTYPE_DATA, v};
    s.erase(from);
}

void migrate_key_map(Store& s) {
    auto it = s.find(kMap);
    if (it == s.end() || it->second.data.size() != kOldEntries * kOldEntry) return;
    const Bytes old = it->second.data;
    std::vector<uint16_t> m(kSlots, 0);
    for (size_t i = 0; i < kOldEntries; i++) {
        Bytes entry(old.begin() + i * kOldEntry, old.begin() + i * kOldEntry + kOldEntry - 1);
        entry.resize(std::find(entry.begin(), entry.end(), 0) - entry.begin());
        auto slot = s.find(kFirstSlot + (uint32_t)i);
        if (entry.empty() || slot == s.end() || slot->second.type != NVM3_OBJECTTYPE_DATA) continue;
        Bytes& o = slot->second.data;
        const size_t n = entry.size();
        const bool current = o.size() >= n + 2 && o[0] == 0 &&
                             std::equal(entry.begin(), entry.end(), o.begin() + 1) && o[n + 1] == 0;
        if (!current) {
            Bytes converted{0};
            converted.insert(converted.end(), entry.begin(), entry.end());
            converted.push_back(0);
            converted.insert(converted.end(), o.begin(), o.end());
            o = converted;
        }
        m[i] = hash_model(entry);
    }
    set_map(s, m);
}

// What the store's start leaves of `s`: the migrations, then the cleanup of the map.
void start(Store& s) {
    Bytes c;
    uint32_t done = 0;
    const bool has_counter = s.count(kCounterKey) != 0;
    if (has_counter && !readable_u(s, kCounterKey, 4, &c)) {
        migrate_key_map(s);
    } else {
        if (has_counter) done = fuzz::le32(c.data());
        for (uint32_t g = 1; g <= 4; g++) {
            if (g <= done) continue;
            if (g == 1) migrate_key_map(s);
            if (g == 2) {
                bool old = false;
                for (uint32_t k = 0x87323; k <= 0x87328; k++) old = old || s.count(k);
                if (old)
                    for (uint32_t i = 0; i < 8; i++) move_value(s, 0x87321 + i, 0x87220 + i, 4);
            }
            if (g == 3) {
                move_value(s, 0x87400, 0x87321, 4);
                move_value(s, 0x87401, 0x87322, 4);
            }
            if (g == 4) move_value(s, 0x87308, 0x87218, 2);
            s[kCounterKey] = {NVM3_OBJECTTYPE_DATA, u32(g)};
            done = g;
        }
        if (done >= 1) migrate_key_map(s);
    }
    if (s.count(kMap) && s[kMap].data.size() == 2 * kSlots) {
        std::vector<uint16_t> m = map_of(s);
        bool changed = false;
        for (size_t i = 0; i < kSlots; i++) {
            if (m[i] && !s.count(kFirstSlot + (uint32_t)i)) {
                m[i] = 0;
                changed = true;
            }
        }
        if (changed) set_map(s, m);
    }
}

Store read_store() {
    Store s;
    std::vector<nvm3_ObjectKey_t> keys(1024);
    const size_t n =
        nvm3_enumObjects(nvm3_defaultHandle, keys.data(), keys.size(), NVM3_KEY_MIN, NVM3_KEY_MAX);
    for (size_t i = 0; i < n; i++) {
        Object o;
        size_t length = 0;
        nvm3_getObjectInfo(nvm3_defaultHandle, keys[i], &o.type, &length);
        o.data.resize(length);
        if (o.type == NVM3_OBJECTTYPE_DATA) {
            nvm3_readData(nvm3_defaultHandle, keys[i], o.data.data(), length);
        } else {
            uint32_t v = 0;
            nvm3_readCounter(nvm3_defaultHandle, keys[i], &v);
            o.data = u32(v);
        }
        s[keys[i]] = o;
    }
    return s;
}

void require_store(const Store& expected, const char* after) {
    const Store got = read_store();
    for (const auto& [key, o] : expected) {
        auto it = got.find(key);
        FUZZ_REQUIRE(it != got.end(), "after %s: object 0x%x missing", after, (unsigned)key);
        FUZZ_REQUIRE(it->second == o, "after %s: object 0x%x holds %zu other bytes (%zu expected)", after,
                     (unsigned)key, it->second.data.size(), o.data.size());
    }
    for (const auto& [key, o] : got)
        FUZZ_REQUIRE(expected.count(key), "after %s: object 0x%x (%zu bytes) is not expected", after,
                     (unsigned)key, o.data.size());
}

void write_store(const Store& s) {
    for (const auto& [key, o] : s) {
        const Ecode_t status = o.type == NVM3_OBJECTTYPE_DATA
                                   ? nvm3_writeData(nvm3_defaultHandle, key, o.data.data(), o.data.size())
                                   : nvm3_writeCounter(nvm3_defaultHandle, key, fuzz::le32(o.data.data()));
        FUZZ_REQUIRE(status == ECODE_NVM3_OK, "the stored data do not fit (0x%x)", (unsigned)status);
    }
}

void start_store(Store& model, const char* when) {
    FUZZ_REQUIRE(KeyValueStoreMgrImpl().Init() == CHIP_NO_ERROR, "%s: the store does not start", when);
    tovi_delay_ms(20);  // the map's cleanup, on its own thread
    start(model);
    require_store(model, when);
}

void check_get(const Store& model, const std::string& key, size_t size, size_t offset) {
    size_t at = 0;
    const int slot = lookup(model, key, &at);
    Bytes buffer(size + 1, 0x5A);
    size_t read = 999;
    const CHIP_ERROR err =
        KeyValueStoreMgr().Get(key.c_str(), size ? buffer.data() : nullptr, size, &read, offset);
    if (slot < 0) {
        FUZZ_REQUIRE(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, "%s: found (0x%x)", key.c_str(),
                     (unsigned)err.AsInteger());
        return;
    }
    const Bytes& o = model.at(kFirstSlot + (uint32_t)slot).data;
    const Bytes value(o.begin() + at, o.end());
    if (size == 0) {
        FUZZ_REQUIRE(err == CHIP_NO_ERROR && read == 0, "%s: a probe gave 0x%x", key.c_str(),
                     (unsigned)err.AsInteger());
        return;
    }
    if (offset > value.size()) {
        FUZZ_REQUIRE(err != CHIP_NO_ERROR, "%s: a read from %zu past its %zu bytes", key.c_str(), offset,
                     value.size());
        return;
    }
    const size_t left = value.size() - offset, n = std::min(left, size);
    FUZZ_REQUIRE(err == (left > size ? CHIP_ERROR_BUFFER_TOO_SMALL : CHIP_NO_ERROR) && read == n &&
                     std::equal(value.begin() + offset, value.begin() + offset + n, buffer.begin()),
                 "%s: %zu of %zu bytes from %zu into %zu gave 0x%x, %zu (slot %d)", key.c_str(), n,
                 value.size(), offset, size, (unsigned)err.AsInteger(), read, slot);
    for (size_t i = n; i < buffer.size(); i++)
        FUZZ_REQUIRE(buffer[i] == 0x5A, "%s: the read wrote byte %zu of %zu", key.c_str(), i, size);
}

void check_put(Store& model, const std::string& key, size_t length, uint32_t round) {
    Bytes value(length);
    for (size_t i = 0; i < length; i++) value[i] = (uint8_t)(i * 7 + round);
    const CHIP_ERROR err = KeyValueStoreMgr().Put(key.c_str(), value.data(), value.size());
    size_t at = 0;
    int slot = lookup(model, key, &at);
    std::vector<uint16_t> m = map_of(model);
    if (slot < 0) {
        for (size_t i = 0; i < kSlots && slot < 0; i++)
            if (m[i] == 0) slot = (int)i;
        if (slot < 0) {
            FUZZ_REQUIRE(err == CHIP_ERROR_PERSISTED_STORAGE_FAILED, "%s: put with no slot free: 0x%x",
                         key.c_str(), (unsigned)err.AsInteger());
            return;
        }
        m[slot] = hash_model(bytes_of(key));
        set_map(model, m);
    }
    FUZZ_REQUIRE(err == CHIP_NO_ERROR, "%s: put of %zu bytes: 0x%x", key.c_str(), length,
                 (unsigned)err.AsInteger());
    Bytes o{0};
    o.insert(o.end(), key.begin(), key.end());
    o.push_back(0);
    o.insert(o.end(), value.begin(), value.end());
    model[kFirstSlot + (uint32_t)slot] = {NVM3_OBJECTTYPE_DATA, o};
}

void check_delete(Store& model, const std::string& key) {
    const CHIP_ERROR err = KeyValueStoreMgr().Delete(key.c_str());
    size_t at = 0;
    const int slot = lookup(model, key, &at);
    if (slot < 0) {
        FUZZ_REQUIRE(err == CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND, "%s: deleted though absent (0x%x)",
                     key.c_str(), (unsigned)err.AsInteger());
        return;
    }
    FUZZ_REQUIRE(err == CHIP_NO_ERROR, "%s: delete: 0x%x", key.c_str(), (unsigned)err.AsInteger());
    model.erase(kFirstSlot + (uint32_t)slot);
    std::vector<uint16_t> m = map_of(model);
    m[slot] = 0;
    set_map(model, m);
}

void run(const uint8_t* p, const uint8_t* end) {
    if (end - p < 3) return;
    const uint8_t layout = p[0], counter = p[1];
    size_t slots = p[2];
    p += 3;
    Store s;
    std::vector<uint16_t> m(kSlots, 0);
    Bytes old(kOldEntries * kOldEntry, 0);
    const int map_kind = layout & 3;
    for (; slots > 0 && end - p >= 5; slots--) {
        const uint8_t slot = p[0] % kSlots, form = p[1] % 4, mapping = p[4];
        const std::string key = kKeys[p[2] % kKeyCount];
        const size_t length = std::min<size_t>(p[3], end - p - 5);
        const Bytes value(p + 5, p + 5 + length);
        p += 5 + length;
        Object o;
        if (form == 0) {
            o.data.push_back(0);
            o.data.insert(o.data.end(), key.begin(), key.end());
            o.data.push_back(0);
        } else if (form == 1) {
            o.data = bytes_of(key);
        }
        o.data.insert(o.data.end(), value.begin(), value.end());
        if (form == 3) o = {NVM3_OBJECTTYPE_COUNTER, u32(length)};
        s[kFirstSlot + slot] = o;
        const std::string other = kKeys[(mapping >> 2) % kKeyCount];
        switch (mapping & 3) {
            case 0:
                m[slot] = hash_model(bytes_of(key));
                break;
            case 1:
                m[slot] = 0;
                break;
            case 2:
                m[slot] = hash_model(bytes_of(other));
                break;
            default:
                m[slot] = (uint16_t)(mapping << 8 | slot);
                break;
        }
        if (slot < kOldEntries) {
            uint8_t* entry = old.data() + slot * kOldEntry;
            memset(entry, 0, kOldEntry);
            const std::string named = (mapping & 3) == 0 ? key : (mapping & 3) == 2 ? other : "";
            memcpy(entry, named.data(), std::min(named.size(), kOldEntry));
            if ((mapping & 3) == 3) memset(entry, 'z', kOldEntry);
        }
    }
    if (map_kind == 1) set_map(s, m);
    if (map_kind >= 2) s[kMap] = {NVM3_OBJECTTYPE_DATA, old};
    switch ((layout >> 2) & 3) {
        case 1:
            s[kCounterKey] = {NVM3_OBJECTTYPE_DATA, u32(counter)};
            break;
        case 2:
            s[kCounterKey] = {NVM3_OBJECTTYPE_DATA, Bytes{counter, 0}};
            break;
        case 3:
            s[kCounterKey] = {NVM3_OBJECTTYPE_COUNTER, u32(counter)};
            break;
    }
    if (layout & 0x10) {
        for (uint32_t i = 0; i < 8; i++) s[0x87321 + i] = {NVM3_OBJECTTYPE_DATA, u32(0x1000 + i)};
        s[0x87324].data.pop_back();  // one not of its size
    }
    if (layout & 0x20) {
        s[0x87400] = {NVM3_OBJECTTYPE_DATA, u32(0x2000)};
        s[0x87401] = {NVM3_OBJECTTYPE_DATA, u32(0x2001)};
    }
    if (layout & 0x40) s[0x87308] = {NVM3_OBJECTTYPE_DATA, Bytes{0x34, 0x12}};

    static const std::string path = fuzz::scratch_path("kvs_store");
    unlink(path.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
    FUZZ_REQUIRE(nvm3_initDefault() == ECODE_NVM3_OK, "no store");
    write_store(s);
    start_store(s, "the start");

    for (uint32_t round = 0; end - p >= 4 && round < kMaxOps; p += 4, round++) {
        const std::string key = kKeys[p[1] % kKeyCount];
        switch (p[0] % 4) {
            case 0:
                check_get(s, key, p[2], p[3] % 8);
                break;
            case 1:
                check_put(s, key, p[2], round);
                break;
            case 2:
                check_delete(s, key);
                break;
            default:
                sim_nvm3_restart();
                start_store(s, "a restart");
                break;
        }
        require_store(s, "an operation");
        for (const char* k : kKeys) check_get(s, k, 255, 0);
    }
    for (const auto& [key, o] : read_store()) {
        fuzz::note_u64(key);
        fuzz::note(o.data.data(), o.data.size());
    }
    sim_nvm3_restart();
    unlink(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::in_firmware([&] { run(data, data + size); });
    return 0;
}
