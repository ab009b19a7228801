// The NVM3 store opened over a flash file the harness writes itself, damaged as the input says, then
// driven with writes, deletions, counters and restarts. The store must take whatever the file holds:
// no read outside the image, every object it gives was valid in the file, and every write after the
// open lands and reads back, also after a restart. Bytes after the log that the store did not program
// (a stray tail) are never read as records: after any write that the store took, the valid half holds
// nothing but erased bytes after its log's end, so no later scan can take stray bytes for records.
//
// Input: a 12-byte head, the log bytes, then 5-byte operations (their count in head byte 11, taken
// from the input's end).
//   head:  flags u8 (bit 0: half 0 has its magic, bit 1: half 1 has it, bit 2: the log is in half 1,
//          bit 3: the log is in the other half too, bit 4: the file ends `cut` bytes into the log's
//          half, bit 5: a stray tail follows the log), generation of half 0 u32, of half 1 u32, filler
//          u16 (committed data records of `filler` bytes in all at the log's start, keys from 0xFFFFF
//          down; or, with bit 4, the cut), count u8;
//   log:   bytes laid from the log's half's byte 8 (after the head of magic and generation); with bit
//          5, split u16 and gap u16 first: the first `split` bytes after them are the log, the rest a
//          stray tail laid `gap` words after where the log ends (by the reference's reading below);
//   op:    kind u8 (modulo 5: write data, write counter, delete, increment, restart), key u16,
//          length or value u16 (a data object of `length` bytes, at most 4200).
//
// The reference is the format, read from the file's bytes: an area of two halves, each a head
// {magic "NVM3", generation} and a log of records {key | type << 24, length, data padded to a word,
// commit word}. A half is valid when its magic is there and its generation is not erased; of two
// the newer generation holds the objects (of two equal or half the range apart, either). The log ends at an
// erased header word, or at a length that is erased or runs past the half (the rest is torn). A record counts
// when its commit word is 0 and it is one the store writes: a data object of at most 4092 bytes, a counter of
// 4, or a deletion, with bits 20 to 23 of its first word clear; the last counting record of a key is its
// value. A half neither valid is an empty store.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nvm3.h>

#include "fuzz_check.h"
#include "fuzz_scratch.h"
#include "sim_nvm3.h"

// The host platform's, which this harness does not link: the store's lock hooks (one thread here);
// its flash file's fatal path is support/sim_fatal_abort.cpp.
extern "C" void nvm3_lockBegin(void) {}
extern "C" void nvm3_lockEnd(void) {}

namespace {

constexpr uint32_t kSize = NVM3_DEFAULT_NVM_SIZE;
constexpr uint32_t kHalf = kSize / 2;
constexpr uint32_t kMagic = 0x334D564Eu;
constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kFillerKey = 0xFFFFF;

struct Object {
    uint32_t type;
    std::vector<uint8_t> data;
    bool operator==(const Object& o) const { return type == o.type && data == o.data; }
};

struct Store {
    std::map<uint32_t, Object> objects;
    std::set<uint32_t> deleted;
};

uint32_t word(const std::vector<uint8_t>& img, uint32_t at) {
    return fuzz::le32(img.data() + at);
}

// Generations count on past the last one (0xFFFFFFFE is followed by 0): the newer of two follows the
// other within half their range.
bool newer(uint32_t generation, uint32_t than) {
    return generation != than && generation - than < 0x80000000u;
}

uint32_t padded(uint32_t n) {
    return (n + 3) & ~3u;
}

// One half's objects, by the format; where its log ends in `end`.
Store read_half(const std::vector<uint8_t>& img, uint32_t half, std::set<uint32_t>& seen,
                uint32_t* end = nullptr) {
    Store s;
    const uint32_t limit = half + kHalf;
    uint32_t p = half + 8;
    while (limit - p >= 12) {
        const uint32_t head = word(img, p), length = word(img, p + 4);
        if (head == kErased) break;
        seen.insert(head & NVM3_KEY_MAX);
        if (length == kErased || padded(length) > limit - p - 12) break;
        const uint32_t commit = p + 8 + padded(length);
        const uint32_t key = head & NVM3_KEY_MAX, type = head >> 24;
        const bool clean = (head & 0x00F00000u) == 0;
        if (word(img, commit) == 0 && clean) {
            if ((type == NVM3_OBJECTTYPE_DATA && length <= NVM3_MAX_OBJECT_SIZE) ||
                (type == NVM3_OBJECTTYPE_COUNTER && length == 4)) {
                s.objects[key] = {type,
                                  std::vector<uint8_t>(img.begin() + p + 8, img.begin() + p + 8 + length)};
                s.deleted.erase(key);
            } else if (type == 2) {
                s.objects.erase(key);
                s.deleted.insert(key);
            }
        }
        p = commit + 4;
    }
    if (end) *end = p;
    return s;
}

std::vector<uint8_t> pattern(uint32_t key, size_t n, uint32_t round) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; i++) out[i] = (uint8_t)(i * 31 + key * 7 + round);
    return out;
}

// The flash file, removed at exit (and by the next run after a crash).
std::string path() {
    static const std::string p = fuzz::scratch_path("nvm3_image");
    return p;
}

void write_file(const std::vector<uint8_t>& img, size_t length) {
    FILE* f = fopen(path().c_str(), "wb");
    FUZZ_REQUIRE(f != nullptr, "cannot write %s", path().c_str());
    fwrite(img.data(), 1, length, f);
    fclose(f);
}

std::vector<uint8_t> read_file() {
    std::vector<uint8_t> img(kSize, 0xFF);
    FILE* f = fopen(path().c_str(), "rb");
    FUZZ_REQUIRE(f != nullptr, "cannot read %s", path().c_str());
    const size_t n = fread(img.data(), 1, img.size(), f);
    (void)n;  // a file cut short reads as erased flash after its end
    fclose(f);
    return img;
}

// The rule of the store: in the file's valid half, nothing but erased bytes after the log's end (for
// a half whose log runs to its last word, nothing to check).
void require_clean_tail(const char* when) {
    const std::vector<uint8_t> img = read_file();
    bool valid[2];
    uint32_t gens[2];
    for (int h = 0; h < 2; h++) {
        gens[h] = word(img, h * kHalf + 4);
        valid[h] = word(img, h * kHalf) == kMagic && gens[h] != kErased;
    }
    FUZZ_REQUIRE(valid[0] || valid[1], "%s: no valid half in the file", when);
    for (int h = 0; h < 2; h++) {
        // Of two of one generation either may be the store's: both are held to the rule.
        if (!valid[h] || (valid[1 - h] && newer(gens[1 - h], gens[h]))) continue;
        std::set<uint32_t> seen;
        uint32_t end = 0;
        read_half(img, h * kHalf, seen, &end);
        const uint32_t limit = (h + 1) * kHalf;
        for (uint32_t at = end; at < limit; at++)
            FUZZ_REQUIRE(img[at] == 0xFF, "%s: half %d's log ends at %u, byte %u after it is 0x%02x", when, h,
                         end - h * kHalf, at - h * kHalf, img[at]);
    }
}

void open_store() {
    const Ecode_t status = nvm3_open(nvm3_defaultHandle, nvm3_defaultInitData);
    FUZZ_REQUIRE(status == ECODE_NVM3_OK, "the open failed: 0x%x", (unsigned)status);
}

// Whether the store holds exactly `s`; the first difference in `why`.
bool holds(const Store& s, const std::set<uint32_t>& keys, std::string& why) {
    char text[160];
    std::vector<nvm3_ObjectKey_t> listed(s.objects.size() + 8);
    const size_t count =
        nvm3_enumObjects(nvm3_defaultHandle, listed.data(), listed.size(), NVM3_KEY_MIN, NVM3_KEY_MAX);
    if (count != s.objects.size() || nvm3_countObjects(nvm3_defaultHandle) != s.objects.size()) {
        snprintf(text, sizeof text, "%zu objects listed, %zu expected", count, s.objects.size());
        why = text;
        return false;
    }
    for (size_t i = 0; i < count; i++) {
        if (!s.objects.count(listed[i])) {
            snprintf(text, sizeof text, "key 0x%x listed, not an object", (unsigned)listed[i]);
            why = text;
            return false;
        }
    }
    for (const auto& [key, o] : s.objects) {
        uint32_t type = 99;
        size_t length = 0;
        Ecode_t status = nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length);
        if (status != ECODE_NVM3_OK || type != o.type || length != o.data.size()) {
            snprintf(text, sizeof text,
                     "key 0x%x: status 0x%x type %u length %zu, expected type %u length %zu", (unsigned)key,
                     (unsigned)status, (unsigned)type, length, (unsigned)o.type, o.data.size());
            why = text;
            return false;
        }
        std::vector<uint8_t> got(o.data.size() + 1, 0xA5);
        if (o.type == NVM3_OBJECTTYPE_DATA) {
            status = nvm3_readData(nvm3_defaultHandle, key, got.data(), o.data.size());
            const bool past =
                nvm3_readPartialData(nvm3_defaultHandle, key, got.data(), o.data.size(), 1) == ECODE_NVM3_OK;
            if (status != ECODE_NVM3_OK || !std::equal(o.data.begin(), o.data.end(), got.begin()) || past) {
                snprintf(text, sizeof text, "key 0x%x: the data read back differ (status 0x%x)",
                         (unsigned)key, (unsigned)status);
                why = text;
                return false;
            }
        } else {
            uint32_t value = 0;
            status = nvm3_readCounter(nvm3_defaultHandle, key, &value);
            if (status != ECODE_NVM3_OK || value != fuzz::le32(o.data.data())) {
                snprintf(text, sizeof text, "key 0x%x: counter %u (0x%x), expected %u", (unsigned)key,
                         (unsigned)value, (unsigned)status, (unsigned)fuzz::le32(o.data.data()));
                why = text;
                return false;
            }
        }
    }
    for (uint32_t key : keys) {
        if (s.objects.count(key)) continue;
        if (nvm3_getObjectInfo(nvm3_defaultHandle, key, nullptr, nullptr) != ECODE_NVM3_ERR_KEY_NOT_FOUND) {
            snprintf(text, sizeof text, "key 0x%x found, not an object", (unsigned)key);
            why = text;
            return false;
        }
    }
    std::vector<nvm3_ObjectKey_t> gone(s.deleted.size() + 8);
    const size_t deleted =
        nvm3_enumDeletedObjects(nvm3_defaultHandle, gone.data(), gone.size(), NVM3_KEY_MIN, NVM3_KEY_MAX);
    if (deleted != s.deleted.size() ||
        !std::all_of(gone.begin(), gone.begin() + deleted,
                     [&](nvm3_ObjectKey_t k) { return s.deleted.count(k) != 0; })) {
        snprintf(text, sizeof text, "%zu deletions listed, %zu expected", deleted, s.deleted.size());
        why = text;
        return false;
    }
    return true;
}

void require_holds(const Store& s, const std::set<uint32_t>& keys, const char* when) {
    std::string why;
    FUZZ_REQUIRE(holds(s, keys, why), "%s: %s", when, why.c_str());
}

// Whether the live objects, the deletions kept and a new record of `length` bytes fit one half.
bool fits(const Store& s, uint32_t length) {
    uint64_t need = 8 + 12 + padded(length);
    for (const auto& [key, o] : s.objects) need += 12 + padded((uint32_t)o.data.size());
    need += 12 * (uint64_t)s.deleted.size();
    return need <= kHalf;
}

// Whether the store took the write (it must, where it fits), with the model following it.
bool require_written(Ecode_t status, Store& s, uint32_t key, Object o, const char* what) {
    const bool room = fits(s, (uint32_t)o.data.size());
    FUZZ_REQUIRE(status == ECODE_NVM3_OK || (status == ECODE_NVM3_ERR_STORAGE_FULL && !room),
                 "%s of key 0x%x (%zu bytes): status 0x%x, %s", what, (unsigned)key, o.data.size(),
                 (unsigned)status, room ? "it fits" : "it does not fit");
    FUZZ_REQUIRE(status != ECODE_NVM3_OK || room, "%s of key 0x%x (%zu bytes) taken, but it does not fit",
                 what, (unsigned)key, o.data.size());
    if (status != ECODE_NVM3_OK) return false;
    s.objects[key] = std::move(o);
    s.deleted.erase(key);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) return 0;
    const uint8_t flags = data[0];
    const uint32_t gen[2] = {fuzz::le32(data + 1), fuzz::le32(data + 5)};
    const uint16_t filler = fuzz::le16(data + 9);
    const size_t ops = std::min<size_t>(data[11], (size - 12) / 5);
    const uint8_t* log = data + 12;
    size_t log_size = std::min<size_t>(size - 12 - 5 * ops, kHalf - 8);
    const uint8_t* op = data + size - 5 * ops;
    const uint8_t* tail = nullptr;
    size_t tail_size = 0, gap = 0;
    if ((flags & 32) && log_size >= 4) {
        const size_t split = std::min<size_t>(fuzz::le16(log), log_size - 4);
        gap = fuzz::le16(log + 2);
        tail = log + 4 + split;
        tail_size = log_size - 4 - split;
        log += 4;
        log_size = split;
    }

    std::vector<uint8_t> img(kSize, 0xFF);
    const uint32_t half = flags & 4 ? kHalf : 0;
    auto put32 = [&](uint32_t at, uint32_t v) { memcpy(img.data() + at, &v, 4); };
    for (int h = 0; h < 2; h++) {
        if (flags & (1 << h)) put32(h * kHalf, kMagic);
        put32(h * kHalf + 4, gen[h]);
    }
    size_t at = half + 8;
    const uint32_t fill = flags & 16 ? 0 : filler % (kHalf - 8 - 12 - 12);
    for (uint32_t left = fill, k = 0; left >= 12; k++) {
        const uint32_t n = std::min<uint32_t>(NVM3_MAX_OBJECT_SIZE, (left - 12) & ~3u);
        put32(at, kFillerKey - k);
        put32(at + 4, n);
        memset(img.data() + at + 8, 0x5A, n);
        put32(at + 8 + n, 0);
        at += 12 + n;
        left -= 12 + n;
    }
    const size_t laid = std::min(log_size, half + kHalf - at);
    memcpy(img.data() + at, log, laid);
    if (flags & 8) memcpy(img.data() + (kHalf - half) + 8, log, std::min<size_t>(log_size, kHalf - 8));
    const size_t file_size = flags & 16 ? std::min<size_t>(kSize, half + (filler % kHalf)) : kSize;
    if (tail) {
        // Stray bytes after the log's end: where the next writes, or the scans after them, would reach.
        std::set<uint32_t> ignored;
        uint32_t end = 0;
        read_half(img, half, ignored, &end);
        const size_t from = std::min<size_t>(end + 4 * (size_t)gap, half + kHalf);
        memcpy(img.data() + from, tail, std::min(tail_size, half + kHalf - from));
    }
    // What the store sees of a file cut short: erased flash after its end.
    std::fill(img.begin() + file_size, img.end(), 0xFF);

    // The reference: the objects of the valid half, or either half of two of one generation.
    std::set<uint32_t> keys;
    std::vector<Store> candidates;
    bool valid[2];
    Store halves[2];
    for (int h = 0; h < 2; h++) {
        valid[h] = word(img, h * kHalf) == kMagic && word(img, h * kHalf + 4) != kErased;
        halves[h] = read_half(img, h * kHalf, keys);
    }
    if (!valid[0] && !valid[1]) {
        candidates.push_back(Store{});
    } else if (valid[0] && valid[1] && !newer(gen[0], gen[1]) && !newer(gen[1], gen[0])) {
        candidates = {halves[0], halves[1]};
    } else {
        candidates.push_back(halves[valid[0] && (!valid[1] || newer(gen[0], gen[1])) ? 0 : 1]);
    }

    write_file(img, file_size);
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path().c_str());
    open_store();
    Store model;
    bool written = false;  // a write taken since the file was laid: the rule holds from then on
    std::string why, first_why;
    bool matched = false;
    for (const Store& c : candidates) {
        if (holds(c, keys, why)) {
            model = c;
            matched = true;
            break;
        }
        if (first_why.empty()) first_why = why;
    }
    FUZZ_REQUIRE(matched, "after the open: %s", first_why.c_str());

    for (size_t i = 0; i < ops; i++, op += 5) {
        const uint32_t key = fuzz::le16(op + 1);
        const uint16_t arg = fuzz::le16(op + 3);
        keys.insert(key);
        switch (op[0] % 5) {
            case 0: {
                const std::vector<uint8_t> value = pattern(key, arg % 4201, (uint32_t)i);
                const Ecode_t status = nvm3_writeData(nvm3_defaultHandle, key, value.data(), value.size());
                if (value.size() > NVM3_MAX_OBJECT_SIZE) {
                    FUZZ_REQUIRE(status == ECODE_NVM3_ERR_WRITE_DATA_SIZE,
                                 "a write of %zu bytes: status 0x%x", value.size(), (unsigned)status);
                    break;
                }
                written |= require_written(status, model, key, {NVM3_OBJECTTYPE_DATA, value}, "a write");
                break;
            }
            case 1: {
                const uint32_t value = arg * 0x10001u;
                written |= require_written(nvm3_writeCounter(nvm3_defaultHandle, key, value), model, key,
                                {NVM3_OBJECTTYPE_COUNTER,
                                 std::vector<uint8_t>((const uint8_t*)&value, (const uint8_t*)&value + 4)},
                                "a counter write");
                break;
            }
            case 2: {
                const Ecode_t status = nvm3_deleteObject(nvm3_defaultHandle, key);
                if (!model.objects.count(key)) {
                    FUZZ_REQUIRE(status == ECODE_NVM3_ERR_KEY_NOT_FOUND,
                                 "deleting absent key 0x%x: status 0x%x", (unsigned)key, (unsigned)status);
                    break;
                }
                Store after = model;
                after.objects.erase(key);
                FUZZ_REQUIRE(
                    status == ECODE_NVM3_OK || (status == ECODE_NVM3_ERR_STORAGE_FULL && !fits(after, 0)),
                    "deleting key 0x%x: status 0x%x", (unsigned)key, (unsigned)status);
                if (status == ECODE_NVM3_OK) {
                    model = after;
                    model.deleted.insert(key);
                    written = true;
                }
                break;
            }
            case 3: {
                uint32_t value = 0;
                const Ecode_t status = nvm3_incrementCounter(nvm3_defaultHandle, key, &value);
                auto it = model.objects.find(key);
                if (it == model.objects.end() || it->second.type != NVM3_OBJECTTYPE_COUNTER) {
                    FUZZ_REQUIRE(
                        status == (it == model.objects.end() ? ECODE_NVM3_ERR_KEY_NOT_FOUND
                                                             : ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER),
                        "incrementing key 0x%x: status 0x%x", (unsigned)key, (unsigned)status);
                    break;
                }
                const uint32_t next = fuzz::le32(it->second.data.data()) + 1;
                written |= require_written(status, model, key,
                                {NVM3_OBJECTTYPE_COUNTER,
                                 std::vector<uint8_t>((const uint8_t*)&next, (const uint8_t*)&next + 4)},
                                "an increment");
                if (status == ECODE_NVM3_OK)
                    FUZZ_REQUIRE(value == next, "key 0x%x incremented to %u, expected %u", (unsigned)key,
                                 (unsigned)value, (unsigned)next);
                break;
            }
            default:
                sim_nvm3_restart();
                open_store();
                require_holds(model, keys, "after a restart");
                break;
        }
        require_holds(model, keys, "after an operation");
        if (written) require_clean_tail("after an operation");
    }
    sim_nvm3_restart();
    open_store();
    require_holds(model, keys, "after the last restart");
    if (written) require_clean_tail("after the last restart");
    sim_nvm3_restart();
    unlink(path().c_str());
    return 0;
}
