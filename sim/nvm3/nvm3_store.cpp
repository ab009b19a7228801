// The NVM3 object store over a flash file with NOR rules (see sim_nvm3.h for the format).
//
// The area is two halves; each holds a log of records after a head of two words (magic, generation).
// A record is a header (key and type, length), the data padded to a word, and a commit word, written
// in that order as three flash operations: only a record whose commit word is programmed counts, and
// the last committed record of a key holds its value (a deletion is a record too). When a record does
// not fit, the live records are copied into the other half, erased first, after its generation, and
// its magic is programmed last: until then the old half stays the valid one. So a power cut at any
// byte of any flash operation leaves every object in its old or its new value. The store reads as
// records only bytes it programmed as records: a record is programmed only over erased bytes, and
// the scan checks that everything after the log's end is erased; after a header cut short, or bytes
// after the log that are not erased (a damaged or foreign file), the half counts as full and the
// next write carries the live records over first. A write that finds no room for them then answers
// ECODE_NVM3_ERR_STORAGE_FULL and changes nothing.
#include "sim_nvm3.h"

#include <nvm3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim_flash_file.h"

namespace {

constexpr uint32_t kMagic = 0x334D564Eu;  // "NVM3"
constexpr uint32_t kErased = 0xFFFFFFFFu;
constexpr uint32_t kCommitted = 0;
constexpr uint32_t kHeadSize = 8;
constexpr uint32_t kRecordOverhead = 12;

enum RecordType : uint32_t { kData = NVM3_OBJECTTYPE_DATA, kCounter = NVM3_OBJECTTYPE_COUNTER, kDeleted = 2 };

struct Entry {
    uint32_t type;
    uint32_t length;
    uint32_t data;  // offset of the data in the file
};

uint32_t padded(uint32_t length) {
    return (length + 3u) & ~3u;
}

// Generations count on past the last one, skipping the erased word: of two halves, the newer is the
// one whose generation follows the other's within half the range.
bool newer(uint32_t generation, uint32_t than) {
    return (int32_t)(generation - than) > 0;
}

uint32_t successor(uint32_t generation) {
    return generation + 1 == kErased ? 0 : generation + 1;
}

// A committed record of a damaged or foreign file counts only when the store could have written it:
// a data object it takes, a counter's one word, a deletion, with no bits between key and type.
bool record_valid(uint32_t key_type, uint32_t length) {
    if ((key_type & ~NVM3_KEY_MAX & 0x00FFFFFFu) != 0) return false;
    switch (key_type >> 24) {
        case kData:
            return length <= NVM3_MAX_OBJECT_SIZE;
        case kCounter:
            return length == 4;
        case kDeleted:
            return true;
        default:
            return false;
    }
}

// One area: its file, and what the valid half holds.
struct Area {
    SimFlashFile file;
    bool scanned = false;
    uint32_t half = 0;  // offset of the valid half
    uint32_t generation = 0;
    uint32_t end = 0;  // where the next record goes
    std::map<nvm3_ObjectKey_t, Entry> objects;
    std::set<nvm3_ObjectKey_t> deleted;

    Area(const char* name, uint32_t size) : file(name, size) {}

    uint32_t half_size() const { return file.size() / 2; }

    uint32_t word(uint32_t offset) {
        uint32_t w;
        memcpy(&w, file.image() + offset, 4);
        return w;
    }

    bool half_valid(uint32_t half_offset, uint32_t* generation_out) {
        if (word(half_offset) != kMagic) return false;
        uint32_t generation = word(half_offset + 4);
        if (generation == kErased) return false;
        *generation_out = generation;
        return true;
    }

    // Reads the log of a half into the index.
    void scan_half(uint32_t half_offset) {
        objects.clear();
        deleted.clear();
        uint32_t p = half_offset + kHeadSize;
        const uint32_t limit = half_offset + half_size();
        while (p + kRecordOverhead <= limit) {
            uint32_t key_type = word(p);
            if (key_type == kErased) break;
            uint32_t length = word(p + 4);
            // A header cut short: its length is erased, or (a cut in the length word leaves more bits
            // set, never fewer) at least the real one. Where no length can be trusted, nothing may be
            // programmed over the torn bytes: the half counts as full, so the next write carries the
            // live objects over into the other half.
            if (length == kErased || length > limit - p - kRecordOverhead) {
                p = limit;
                break;
            }
            uint32_t commit = p + 8 + padded(length);
            if (word(commit) == kCommitted && record_valid(key_type, length)) {
                nvm3_ObjectKey_t key = key_type & NVM3_KEY_MAX;
                uint32_t type = key_type >> 24;
                if (type == kDeleted) {
                    objects.erase(key);
                    deleted.insert(key);
                } else {
                    objects[key] = {type, length, p + 8};
                    deleted.erase(key);
                }
            }
            p = commit + 4;
        }
        // The next scan reads on from here into whatever the next write leaves behind it: bytes after
        // the log that are not erased (a damaged or foreign file, a write cut short in an earlier
        // life) would be taken for records there. Such a half counts as full too, so the next write
        // carries the live objects over into the other half, erased first, before it programs.
        if (p < limit && !erased(p, limit - p)) p = limit;
        end = p;
    }

    // Finds the valid half, formatting an empty area. False when the power is off.
    bool scan() {
        if (scanned) return true;
        uint32_t g0 = 0, g1 = 0;
        bool v0 = half_valid(0, &g0), v1 = half_valid(half_size(), &g1);
        if (!v0 && !v1) {
            if (!file.erase(0, half_size())) return false;
            const uint32_t first = 1;
            if (!file.program(4, (const uint8_t*)&first, 4)) return false;
            if (!file.program(0, (const uint8_t*)&kMagic, 4)) return false;
            v0 = true;
            g0 = 1;
        }
        half = (v0 && (!v1 || newer(g0, g1))) ? 0 : half_size();
        generation = half == 0 ? g0 : g1;
        scan_half(half);
        scanned = true;
        return true;
    }

    bool erased(uint32_t at, uint32_t length) {
        const uint8_t* bytes = file.image() + at;
        for (uint32_t i = 0; i < length; i++)
            if (bytes[i] != 0xFF) return false;
        return true;
    }

    bool write_record(uint32_t at, nvm3_ObjectKey_t key, uint32_t type, const void* data, uint32_t length) {
        const uint32_t header[2] = {key | type << 24, length};
        if (!file.program(at, (const uint8_t*)header, 8)) return false;
        if (length) {
            std::vector<uint8_t> body(padded(length), 0xFF);
            memcpy(body.data(), data, length);
            if (!file.program(at + 8, body.data(), (uint32_t)body.size())) return false;
        }
        return file.program(at + 8 + padded(length), (const uint8_t*)&kCommitted, 4);
    }

    // Copies the live records (and the deletions) into the other half; its generation goes last. An
    // object about to be deleted (`dropping`) is left behind: a cut before its deletion's record then
    // leaves it deleted all the same, and a full area can still take a deletion.
    Ecode_t compact(uint32_t room_needed, const nvm3_ObjectKey_t* dropping = nullptr) {
        const uint32_t target = half == 0 ? half_size() : 0;
        uint32_t need = kHeadSize + room_needed;
        for (const auto& [key, e] : objects)
            if (!dropping || key != *dropping) need += kRecordOverhead + padded(e.length);
        need += (uint32_t)deleted.size() * kRecordOverhead;
        if (need > half_size()) return ECODE_NVM3_ERR_STORAGE_FULL;
        if (!file.erase(target, half_size())) return ECODE_NVM3_ERR_WRITE_FAILED;
        const uint32_t next = successor(generation);
        if (!file.program(target + 4, (const uint8_t*)&next, 4)) return ECODE_NVM3_ERR_WRITE_FAILED;
        uint32_t p = target + kHeadSize;
        for (const auto& [key, e] : objects) {
            if (dropping && key == *dropping) continue;
            std::vector<uint8_t> data(file.image() + e.data, file.image() + e.data + e.length);
            if (!write_record(p, key, e.type, data.data(), e.length)) return ECODE_NVM3_ERR_WRITE_FAILED;
            p += kRecordOverhead + padded(e.length);
        }
        for (nvm3_ObjectKey_t key : deleted) {
            if (!write_record(p, key, kDeleted, nullptr, 0)) return ECODE_NVM3_ERR_WRITE_FAILED;
            p += kRecordOverhead;
        }
        // The magic goes last: a cut inside it leaves a word that is no magic.
        if (!file.program(target, (const uint8_t*)&kMagic, 4)) return ECODE_NVM3_ERR_WRITE_FAILED;
        half = target;
        generation = next;
        scan_half(half);
        return ECODE_NVM3_OK;
    }

    Ecode_t append(nvm3_ObjectKey_t key, uint32_t type, const void* data, uint32_t length) {
        const uint32_t size = kRecordOverhead + padded(length);
        // NOR programming only clears bits: over bytes that are not erased, the record would read back
        // as something else. Those bytes go with the old half (the scan leaves none after `end`; the
        // record's own bytes are checked all the same).
        if (end + size > half + half_size() || !erased(end, size)) {
            Ecode_t status = compact(size, type == kDeleted ? &key : nullptr);
            if (status != ECODE_NVM3_OK) return status;
        }
        const uint32_t at = end;
        // Whatever happens, the space is used: a record cut short is skipped by the next scan.
        end = at + size;
        if (!write_record(at, key, type, data, length)) return ECODE_NVM3_ERR_WRITE_FAILED;
        if (type == kDeleted) {
            objects.erase(key);
            deleted.insert(key);
        } else {
            objects[key] = {type, length, at + 8};
            deleted.erase(key);
        }
        return ECODE_NVM3_OK;
    }

    // Deletes everything: the other half starts empty but for the deletions.
    Ecode_t erase_all() {
        for (const auto& [key, e] : objects) deleted.insert(key);
        objects.clear();
        return compact(0);
    }
};

struct Instance {
    nvm3_Init_t init;
    Area* area;
};

std::map<uint32_t, std::unique_ptr<Area>>& areas() {
    static auto* a = new std::map<uint32_t, std::unique_ptr<Area>>();
    return *a;
}

std::map<nvm3_Handle_t*, Instance>& instances() {
    static auto* i = new std::map<nvm3_Handle_t*, Instance>();
    return *i;
}

// The area at `address`; a test control may name it before an open gives it its size.
Area& area_at(uint32_t address) {
    auto& a = areas()[address];
    if (!a) {
        char name[32];
        snprintf(name, sizeof name, "nvm3_%08x.bin", address);
        // The name lives as long as the area: for ever.
        a = std::make_unique<Area>(strdup(name), NVM3_DEFAULT_NVM_SIZE);
    }
    return *a;
}

bool area_in_use(const Area* area) {
    for (const auto& [handle, instance] : instances())
        if (instance.area == area) return true;
    return false;
}

// Runs an operation between the firmware's lock hooks, on an open instance.
template <typename F>
Ecode_t locked(nvm3_Handle_t* h, F&& body) {
    nvm3_lockBegin();
    Ecode_t status;
    auto it = instances().find(h);
    if (!h || it == instances().end()) {
        status = ECODE_NVM3_ERR_NOT_OPENED;
    } else if (!it->second.area->scan()) {
        status = ECODE_NVM3_ERR_READ_FAILED;
    } else {
        status = body(*it->second.area, it->second.init);
    }
    nvm3_lockEnd();
    return status;
}

bool key_valid(nvm3_ObjectKey_t key) {
    return key <= NVM3_KEY_MAX;
}

nvm3_Handle_t default_handle;
const nvm3_Init_t default_init = {(nvm3_HalPtr_t)NVM3_DEFAULT_BASE_ADDRESS,
                                  NVM3_DEFAULT_NVM_SIZE,
                                  nullptr,
                                  NVM3_DEFAULT_CACHE_SIZE,
                                  NVM3_DEFAULT_MAX_OBJECT_SIZE,
                                  NVM3_DEFAULT_REPACK_HEADROOM,
                                  nullptr};

size_t enumerate(nvm3_Handle_t* h, nvm3_ObjectKey_t* list, size_t size, nvm3_ObjectKey_t min,
                 nvm3_ObjectKey_t max, bool want_deleted) {
    size_t count = 0;
    locked(h, [&](Area& a, const nvm3_Init_t&) {
        auto visit = [&](nvm3_ObjectKey_t key) {
            if (key < min || key > max) return;
            if (list && size) {
                if (count < size) list[count++] = key;
            } else {
                count++;
            }
        };
        if (want_deleted) {
            for (nvm3_ObjectKey_t key : a.deleted) visit(key);
        } else {
            for (const auto& [key, e] : a.objects) visit(key);
        }
        return ECODE_NVM3_OK;
    });
    return count;
}

}  // namespace

extern "C" {

nvm3_Handle_t* nvm3_defaultHandle = &default_handle;
const nvm3_Init_t* nvm3_defaultInitData = &default_init;

Ecode_t nvm3_open(nvm3_Handle_t* h, const nvm3_Init_t* i) {
    if (!h || !i) return ECODE_NVM3_ERR_PARAMETER;
    nvm3_lockBegin();
    Ecode_t status = ECODE_NVM3_OK;
    auto it = instances().find(h);
    if (it != instances().end()) {
        const nvm3_Init_t& was = it->second.init;
        if (was.nvmAdr != i->nvmAdr || was.nvmSize != i->nvmSize || was.maxObjectSize != i->maxObjectSize) {
            status = ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS;
        }
    } else if (i->nvmSize < 2 * 4096 || i->nvmSize % 8192 != 0) {
        status = ECODE_NVM3_ERR_SIZE_TOO_SMALL;
    } else if (i->maxObjectSize > NVM3_MAX_OBJECT_SIZE) {
        status = ECODE_NVM3_ERR_OBJECT_SIZE_NOT_SUPPORTED;
    } else {
        Area& area = area_at((uint32_t)(uintptr_t)i->nvmAdr);
        const uint32_t size = (uint32_t)i->nvmSize;
        // An open gives the area its size (a test control may have named it before); an area another
        // instance holds keeps its own.
        if (area.file.size() != size && !area_in_use(&area)) {
            area.file.set_size(size);
            area.scanned = false;
        }
        if (area.file.size() != size) {
            status = ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS;
        } else if (!area.scan()) {
            status = ECODE_NVM3_ERR_WRITE_FAILED;
        } else {
            instances()[h] = {*i, &area};
            h->nvmAdr = i->nvmAdr;
            h->nvmSize = i->nvmSize;
            h->maxObjectSize = i->maxObjectSize;
            h->impl = &area;
        }
    }
    nvm3_lockEnd();
    return status;
}

Ecode_t nvm3_close(nvm3_Handle_t* h) {
    nvm3_lockBegin();
    Ecode_t status = instances().erase(h) ? ECODE_NVM3_OK : ECODE_NVM3_ERR_NOT_OPENED;
    if (status == ECODE_NVM3_OK) h->impl = nullptr;
    nvm3_lockEnd();
    return status;
}

Ecode_t nvm3_initDefault(void) {
    return nvm3_open(nvm3_defaultHandle, nvm3_defaultInitData);
}

Ecode_t nvm3_deinitDefault(void) {
    return nvm3_close(nvm3_defaultHandle);
}

Ecode_t nvm3_getObjectInfo(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* type, size_t* len) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        auto it = a.objects.find(key);
        if (it == a.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        if (type) *type = it->second.type;
        if (len) *len = it->second.length;
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_readPartialData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t ofs, size_t len) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        auto it = a.objects.find(key);
        if (it == a.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        const Entry& e = it->second;
        if (e.type != kData) return ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA;
        if (ofs > e.length || len > e.length - ofs) return ECODE_NVM3_ERR_READ_DATA_SIZE;
        if (len && !value) return ECODE_NVM3_ERR_PARAMETER;
        if (len) memcpy(value, a.file.image() + e.data + ofs, len);
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_readData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, void* value, size_t len) {
    uint32_t type = 0;
    size_t length = 0;
    Ecode_t status = nvm3_getObjectInfo(h, key, &type, &length);
    if (status != ECODE_NVM3_OK) return status;
    if (type == kData && length != len) return ECODE_NVM3_ERR_READ_DATA_SIZE;
    return nvm3_readPartialData(h, key, value, 0, len);
}

Ecode_t nvm3_writeData(nvm3_Handle_t* h, nvm3_ObjectKey_t key, const void* value, size_t len) {
    return locked(h, [&](Area& a, const nvm3_Init_t& init) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        if (len > init.maxObjectSize) return ECODE_NVM3_ERR_WRITE_DATA_SIZE;
        if (len && !value) return ECODE_NVM3_ERR_PARAMETER;
        return a.append(key, kData, value, (uint32_t)len);
    });
}

Ecode_t nvm3_deleteObject(nvm3_Handle_t* h, nvm3_ObjectKey_t key) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        if (!a.objects.count(key)) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        return a.append(key, kDeleted, nullptr, 0);
    });
}

Ecode_t nvm3_readCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* value) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        auto it = a.objects.find(key);
        if (it == a.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        if (it->second.type != kCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        if (!value) return ECODE_NVM3_ERR_PARAMETER;
        memcpy(value, a.file.image() + it->second.data, 4);
        return ECODE_NVM3_OK;
    });
}

Ecode_t nvm3_writeCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t value) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        return a.append(key, kCounter, &value, 4);
    });
}

Ecode_t nvm3_incrementCounter(nvm3_Handle_t* h, nvm3_ObjectKey_t key, uint32_t* newValue) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) {
        if (!key_valid(key)) return ECODE_NVM3_ERR_KEY_INVALID;
        auto it = a.objects.find(key);
        if (it == a.objects.end()) return ECODE_NVM3_ERR_KEY_NOT_FOUND;
        if (it->second.type != kCounter) return ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER;
        uint32_t value;
        memcpy(&value, a.file.image() + it->second.data, 4);
        value++;
        Ecode_t status = a.append(key, kCounter, &value, 4);
        if (status == ECODE_NVM3_OK && newValue) *newValue = value;
        return status;
    });
}

size_t nvm3_enumObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                        nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax) {
    return enumerate(h, keyListPtr, keyListSize, keyMin, keyMax, false);
}

size_t nvm3_enumDeletedObjects(nvm3_Handle_t* h, nvm3_ObjectKey_t* keyListPtr, size_t keyListSize,
                               nvm3_ObjectKey_t keyMin, nvm3_ObjectKey_t keyMax) {
    return enumerate(h, keyListPtr, keyListSize, keyMin, keyMax, true);
}

size_t nvm3_countObjects(nvm3_Handle_t* h) {
    return enumerate(h, nullptr, 0, NVM3_KEY_MIN, NVM3_KEY_MAX, false);
}

Ecode_t nvm3_eraseAll(nvm3_Handle_t* h) {
    return locked(h, [&](Area& a, const nvm3_Init_t&) { return a.erase_all(); });
}

// ---- Test API ----

void sim_nvm3_set_path(uint32_t address, const char* path) {
    Area& a = area_at(address);
    a.file.set_path(path);
    a.scanned = false;
}

const char* sim_nvm3_path(uint32_t address) {
    return area_at(address).file.path().c_str();
}

void sim_nvm3_restart(void) {
    instances().clear();
    default_handle = {};
    for (auto& [address, a] : areas()) {
        a->file.reload();
        a->file.cut_power_after(-1);
        a->scanned = false;
    }
}

void sim_nvm3_cut_power_after(uint32_t address, int64_t operations) {
    area_at(address).file.cut_power_after(operations);
}

void sim_nvm3_cut_power_at(uint32_t address, int64_t operations, uint32_t byte, uint8_t bits) {
    area_at(address).file.cut_power_at(operations, byte, bits);
}

uint64_t sim_nvm3_flash_operations(uint32_t address) {
    return area_at(address).file.operations();
}

uint32_t sim_nvm3_flash_operation(uint32_t address, uint64_t index, bool* erase) {
    const auto& log = area_at(address).file.operation_log();
    if (index >= log.size()) return 0;
    if (erase) *erase = log[index].erase;
    return log[index].length;
}

}  // extern "C"
