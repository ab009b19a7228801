// The key store's reader over a key area of arbitrary bytes (after a raw restore, or a damaged area),
// and one write on top of it.
//
// Input: a 16-byte command, then the key area's bytes from 0x0000 (the rest of the 20 480 bytes
// erased). Command: type u32 (modulo the 18 key types) and id u32, looked up in both partitions;
// byte 8 bit 0 asks for a write (bit 1: into the user partition) of type u32 at 12, `id`, flags
// byte 9 and size u16 at 10 (a data pattern).
//
// The contract checked, from the store's description rather than its code: every flash read of an
// operation stays inside the partition it works on; a record handed back whole (Ok, or ErrorCrc for a
// read) has a known type, fits the data buffer and its partition, and its data are the flash bytes
// after its header; the iteration ends, and every record it hands back (the first of its type and
// id) is found by `read` at the same address and by `find`; `find` agrees with `read`; a wrapped
// write of no bytes, or one of a type outside the key types, is refused with Fail and leaves the
// flash as it was; a plain write of a type and id the iteration handed back is a Duplicate. A write
// answered Ok lands on erased bytes inside its partition, after every record the iteration handed
// back, as the format's header {magic, 0x0000, size, type, flags, id, 0xFFFFFFFF, CRC-32 (zlib's)
// of header bytes 0-23 and the data padded with zeros to 996 bytes} and its data, changes no other
// byte, and is read back from there.
//
// Besides, the harness decodes each partition itself from its first byte, as far as the records are
// plain (a marked record that fits, of a known type; an earlier build's with its check holding),
// stopping at the first byte it cannot tell (a torn or damaged record): the iteration hands back
// exactly the records decoded, in order, whole; where the decoding met the end of the records (erased
// flash), the iteration ends there, and a write of a key type goes exactly there: a Duplicate when
// a decoded record has its type and id, else, for a record not wrapped, StorageFull unless the
// partition's bounds leave it room (its header ends before the partition's last byte, the record at
// it at most), Fail when a byte of its 28 + size is programmed, and Ok otherwise.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <sl_si91x_driver.h>

#include "fuzz_check.h"
#include "fresh_processor_core.h"
#include "fuzz_firmware.h"
#include "fuzz_scratch.h"
#include "keystore_flash.h"
#include <tovi_hal/tovi_hal_crypto_storage.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

namespace {

constexpr uint32_t kAreaSize = 0x5000;
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kKnownTypeLast = 17;  // MatterSPAKE2

struct Part {
    uint32_t first;
    uint32_t end;  // one past the last byte
};
constexpr Part kParts[2] = {{0x0000, 0x4000}, {0x4000, 0x5000}};

// The partition the current operation works on; reads outside it break the contract.
const Part* g_part = nullptr;

}  // namespace

// Every read of the common flash the store makes passes here (the link's --wrap).
extern "C" sl_status_t __real_sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length,
                                                                    uint8_t* out);
extern "C" sl_status_t __wrap_sl_si91x_command_to_read_common_flash(uint32_t address, uint16_t length,
                                                                    uint8_t* out) {
    if (g_part) {
        FUZZ_REQUIRE(address >= g_part->first && (uint64_t)address + length <= g_part->end,
                     "read of %u bytes at 0x%04lX outside the partition 0x%04lX-0x%04lX", (unsigned)length,
                     (unsigned long)address, (unsigned long)g_part->first, (unsigned long)g_part->end - 1);
    }
    return __real_sl_si91x_command_to_read_common_flash(address, length, out);
}

namespace {

void check_whole(const ToviHalCryptoKey* key, const Part& part, const char* what) {
    const uint32_t size = key->header.size;
    const uint32_t type = key->header.type;
    FUZZ_REQUIRE(type <= kKnownTypeLast, "%s: record of unknown type %lu", what, (unsigned long)type);
    FUZZ_REQUIRE(size <= TOVI_HAL_CRYPTO_KEY_DATA_SIZE, "%s: record of %lu bytes", what, (unsigned long)size);
    FUZZ_REQUIRE(key->address >= part.first && (uint64_t)key->address + kHeaderSize + size <= part.end,
                 "%s: record at 0x%04lX of %lu bytes outside its partition", what,
                 (unsigned long)key->address, (unsigned long)size);
    const std::vector<uint8_t> flash = keystore_flash_bytes(key->address, kHeaderSize + size);
    FUZZ_REQUIRE(fuzz::le32(flash.data()) == TOVI_HAL_CRYPTO_KEY_MAGIC &&
                     fuzz::le16(flash.data() + 6) == size && fuzz::le32(flash.data() + 8) == type,
                 "%s: the header handed back is not the one at 0x%04lX", what, (unsigned long)key->address);
    FUZZ_REQUIRE(size == 0 || memcmp(key->data, flash.data() + kHeaderSize, size) == 0,
                 "%s: data differ from the flash", what);
}

struct Seen {
    uint32_t address, type, id, size, flags;
};

// A record as the harness decodes it from the area's bytes.
struct Plain {
    uint32_t address, type, id, flags;
    uint16_t size;
};
struct Decoded {
    std::vector<Plain> records;
    bool at_end = false;  // the decoding stopped at erased flash
    uint32_t end = 0;     // where, when it did
};

uint32_t format_crc(const std::vector<uint8_t>& header, const uint8_t* data, uint32_t size);

Decoded decode(const std::vector<uint8_t>& area, const Part& part) {
    Decoded d;
    const uint32_t last = part.end - 1;
    uint32_t p = part.first;
    while (p + kHeaderSize < last) {
        const uint8_t* h = area.data() + p;
        const uint32_t magic = fuzz::le32(h);
        if (magic == 0xFFFFFFFFu) {
            d.at_end = true;
            d.end = p;
            break;
        }
        if (magic != TOVI_HAL_CRYPTO_KEY_MAGIC) break;
        const uint16_t reserved = fuzz::le16(h + 4), size = fuzz::le16(h + 6);
        const uint32_t type = fuzz::le32(h + 8);
        if (size > TOVI_HAL_CRYPTO_KEY_DATA_SIZE || p + kHeaderSize + size > last || type > kKnownTypeLast) break;
        if (reserved != 0x0000 &&
            (reserved != 0xFFFF ||
             fuzz::le32(h + 24) != format_crc(std::vector<uint8_t>(h, h + kHeaderSize), h + kHeaderSize, size)))
            break;
        d.records.push_back({p, type, fuzz::le32(h + 16), fuzz::le32(h + 12), size});
        p += kHeaderSize + size;
    }
    return d;
}

// A partition's records as the iteration handed them back, and whether it came to their end.
struct Walked {
    std::vector<Seen> records;
    bool complete = false;
    bool holds(uint32_t type, uint32_t id) const {
        for (const Seen& r : records)
            if (r.type == type && r.id == id) return true;
        return false;
    }
};

uint32_t format_crc(const std::vector<uint8_t>& header, const uint8_t* data, uint32_t size) {
    std::vector<uint8_t> all(header.begin(), header.begin() + 24);
    all.insert(all.end(), data, data + size);
    all.resize(24 + TOVI_HAL_CRYPTO_KEY_DATA_SIZE, 0);
    return (uint32_t)crc32(0, all.data(), (uInt)all.size());
}

// A write answered Ok: where it landed and what it left in the flash.
void check_written(const Part& part, const Walked& walked, const std::vector<uint8_t>& before, uint32_t at,
                   uint32_t type, uint32_t id, uint32_t flags, uint16_t plain_size, uint16_t stored_size) {
    const uint32_t n = kHeaderSize + stored_size;
    FUZZ_REQUIRE(at >= part.first && (uint64_t)at + n <= part.end, "the write landed at 0x%04lX, %lu bytes",
                 (unsigned long)at, (unsigned long)n);
    for (const Seen& r : walked.records) {
        FUZZ_REQUIRE(at >= r.address + kHeaderSize + r.size,
                     "the write landed at 0x%04lX, over or before the record at 0x%04lX", (unsigned long)at,
                     (unsigned long)r.address);
    }
    for (uint32_t i = 0; i < n; i++) {
        FUZZ_REQUIRE(before[at + i] == 0xFF, "the write at 0x%04lX programmed byte 0x%04lX that was 0x%02X",
                     (unsigned long)at, (unsigned long)(at + i), before[at + i]);
    }
    const std::vector<uint8_t> after = keystore_flash_bytes(0, kAreaSize);
    for (uint32_t i = 0; i < kAreaSize; i++) {
        FUZZ_REQUIRE((i >= at && i < at + n) || after[i] == before[i],
                     "the write at 0x%04lX changed byte 0x%04lX", (unsigned long)at, (unsigned long)i);
    }
    const uint8_t* h = after.data() + at;
    const uint8_t* data = h + kHeaderSize;
    FUZZ_REQUIRE(fuzz::le32(h) == TOVI_HAL_CRYPTO_KEY_MAGIC && fuzz::le16(h + 4) == 0x0000 &&
                     fuzz::le16(h + 6) == stored_size && fuzz::le32(h + 8) == type &&
                     fuzz::le32(h + 12) == flags && fuzz::le32(h + 16) == id &&
                     fuzz::le32(h + 20) == 0xFFFFFFFFu,
                 "the header written at 0x%04lX is not the record's", (unsigned long)at);
    FUZZ_REQUIRE(
        fuzz::le32(h + 24) == format_crc(std::vector<uint8_t>(h, h + kHeaderSize), data, stored_size),
        "the check written at 0x%04lX does not hold", (unsigned long)at);
    if (!(flags & 1)) {
        FUZZ_REQUIRE(stored_size == plain_size, "a plain record of %u bytes stored as %u",
                     (unsigned)plain_size, (unsigned)stored_size);
        for (uint16_t i = 0; i < plain_size; i++)
            FUZZ_REQUIRE(data[i] == (uint8_t)(i * 7 + 3), "data byte %u written wrong", (unsigned)i);
    }
}

void run(const uint8_t* cmd, const std::vector<uint8_t>& area) {
    keystore_flash_poke(0, area);
    // `read` and `find` take the enum: a value outside it is the caller's fault, so the looked-up type
    // is one of the key types (a record's stored type is any value).
    const uint32_t type = fuzz::le32(cmd) % (kKnownTypeLast + 1), id = fuzz::le32(cmd + 4);
    Walked walked[2];
    const Decoded decoded[2] = {decode(area, kParts[0]), decode(area, kParts[1])};
    for (int p = 0; p < 2; p++) {
        const ToviHalCryptoPartition partition = (ToviHalCryptoPartition)p;
        const Part& part = kParts[p];
        g_part = &part;

        // The iteration: each step past the last, within as many steps as records could fit.
        ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
        ToviHalCryptoStatus end_status = ToviHalCryptoStatusOk;
        uint32_t previous = 0;
        bool first = true;
        for (uint32_t steps = 0;; steps++) {
            FUZZ_REQUIRE(steps <= (part.end - part.first) / kHeaderSize + 1, "the iteration does not end");
            const ToviHalCryptoStatus s = tovi_hal_crypto_storage_get_next_key(key);
            if (s != ToviHalCryptoStatusOk) {
                end_status = s;
                walked[p].complete = s == ToviHalCryptoStatusNotFound || s == ToviHalCryptoStatusStorageFull;
                break;
            }
            check_whole(key, part, "get_next_key");
            walked[p].records.push_back(
                {key->address, key->header.type, key->header.id, key->header.size, key->header.flags});
            FUZZ_REQUIRE(first || key->address > previous, "the iteration went back to 0x%04lX",
                         (unsigned long)key->address);
            previous = key->address;
            first = false;
        }
        tovi_hal_crypto_storage_free(key);

        // What the harness decoded is what the iteration handed back first, all of it where the
        // decoding reached the end of the records.
        const Decoded& d = decoded[p];
        FUZZ_REQUIRE(walked[p].records.size() >= d.records.size(),
                     "the iteration handed back %zu records, the partition starts with %zu",
                     walked[p].records.size(), d.records.size());
        for (size_t i = 0; i < d.records.size(); i++) {
            const Seen& got = walked[p].records[i];
            const Plain& want = d.records[i];
            FUZZ_REQUIRE(got.address == want.address && got.type == want.type && got.id == want.id &&
                             got.size == want.size && got.flags == want.flags,
                         "record %zu: handed back type %lu id 0x%08lX flags 0x%lX %lu bytes at 0x%04lX, the "
                         "flash holds type %lu id 0x%08lX flags 0x%lX %u bytes at 0x%04lX",
                         i, (unsigned long)got.type, (unsigned long)got.id, (unsigned long)got.flags,
                         (unsigned long)got.size, (unsigned long)got.address, (unsigned long)want.type,
                         (unsigned long)want.id, (unsigned long)want.flags, (unsigned)want.size,
                         (unsigned long)want.address);
        }
        if (d.at_end) {
            FUZZ_REQUIRE(walked[p].records.size() == d.records.size() && end_status == ToviHalCryptoStatusNotFound,
                         "the records end at 0x%04lX: the iteration handed back %zu of %zu and ended %d",
                         (unsigned long)d.end, walked[p].records.size(), d.records.size(), (int)end_status);
        }

        // Every record the iteration handed back is found where it lies (the first of its type and id).
        for (size_t i = 0; walked[p].complete && i < walked[p].records.size(); i++) {
            const Seen& r = walked[p].records[i];
            bool earlier = false;
            for (size_t j = 0; j < i; j++)
                earlier = earlier || (walked[p].records[j].type == r.type && walked[p].records[j].id == r.id);
            if (earlier) continue;
            key = tovi_hal_crypto_storage_alloc(partition);
            const ToviHalCryptoStatus s =
                tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)r.type, r.id);
            FUZZ_REQUIRE(
                (s == ToviHalCryptoStatusOk || s == ToviHalCryptoStatusErrorCrc) && key->address == r.address,
                "the record of type %lu id 0x%08lX at 0x%04lX: read says %d at 0x%04lX",
                (unsigned long)r.type, (unsigned long)r.id, (unsigned long)r.address, (int)s,
                (unsigned long)key->address);
            tovi_hal_crypto_storage_free(key);
            FUZZ_REQUIRE(tovi_hal_crypto_storage_find(partition, (ToviHalCryptoKeyType)r.type, r.id) ==
                             ToviHalCryptoStatusDuplicate,
                         "find misses the record of type %lu id 0x%08lX at 0x%04lX", (unsigned long)r.type,
                         (unsigned long)r.id, (unsigned long)r.address);
        }

        key = tovi_hal_crypto_storage_alloc(partition);
        const ToviHalCryptoStatus read = tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)type, id);
        const bool found = read == ToviHalCryptoStatusOk || read == ToviHalCryptoStatusErrorCrc;
        if (found) {
            check_whole(key, part, "read");
            FUZZ_REQUIRE(key->header.type == type && key->header.id == id, "read handed back another record");
        }
        tovi_hal_crypto_storage_free(key);

        const ToviHalCryptoStatus find =
            tovi_hal_crypto_storage_find(partition, (ToviHalCryptoKeyType)type, id);
        FUZZ_REQUIRE((find == ToviHalCryptoStatusDuplicate) == found, "find says %d, read says %d", (int)find,
                     (int)read);
        g_part = nullptr;
    }

    if (cmd[8] & 1) {
        const ToviHalCryptoPartition partition =
            (cmd[8] & 2) ? ToviHalCryptoPartitionUser : ToviHalCryptoPartitionMain;
        const uint32_t flags = cmd[9];
        const uint16_t size = fuzz::le16(cmd + 10);
        if (size > TOVI_HAL_CRYPTO_KEY_DATA_SIZE) return;  // the caller's duty (the store checks it)
        const uint32_t write_type = fuzz::le32(cmd + 12);
        ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
        key->header.type = write_type;
        key->header.id = id;
        key->header.flags = flags;
        key->header.size = size;
        for (uint16_t i = 0; i < size; i++) key->data[i] = (uint8_t)(i * 7 + 3);
        const std::vector<uint8_t> before = keystore_flash_bytes(0, kAreaSize);
        const ToviHalCryptoStatus s = tovi_hal_crypto_storage_write(key);
        const uint32_t at = key->address;
        const uint16_t stored_size = key->header.size;
        tovi_hal_crypto_storage_free(key);
        const Walked& w = walked[partition];
        if (((flags & 1) && size == 0) || write_type > kKnownTypeLast) {
            FUZZ_REQUIRE(s == ToviHalCryptoStatusFail, "a write of type %lu, flags %lu, %u bytes: status %d",
                         (unsigned long)write_type, (unsigned long)flags, (unsigned)size, (int)s);
        } else if (!(flags & 1) && w.complete && w.holds(write_type, id)) {
            FUZZ_REQUIRE(s == ToviHalCryptoStatusDuplicate, "a write of a stored type %lu and id 0x%08lX: %d",
                         (unsigned long)write_type, (unsigned long)id, (int)s);
        }
        const Decoded& d = decoded[partition];
        if (d.at_end && write_type <= kKnownTypeLast && !((flags & 1) && size == 0)) {
            bool duplicate = false;
            for (const Plain& r : d.records) duplicate = duplicate || (r.type == write_type && r.id == id);
            const uint32_t last = kParts[partition].end - 1;
            if (duplicate) {
                FUZZ_REQUIRE(s == ToviHalCryptoStatusDuplicate, "a write of the stored type %lu id 0x%08lX: %d",
                             (unsigned long)write_type, (unsigned long)id, (int)s);
            } else if (!(flags & 1)) {
                const bool room = d.end + kHeaderSize < last && d.end + kHeaderSize + size <= last;
                bool erased = true;
                for (uint32_t i = d.end; room && i < d.end + kHeaderSize + size; i++) erased = erased && before[i] == 0xFF;
                const ToviHalCryptoStatus want = !room    ? ToviHalCryptoStatusStorageFull
                                                 : !erased ? ToviHalCryptoStatusFail
                                                           : ToviHalCryptoStatusOk;
                FUZZ_REQUIRE(s == want, "a write of %u bytes where the records end, 0x%04lX: %d, expected %d",
                             (unsigned)size, (unsigned long)d.end, (int)s, (int)want);
            }
            FUZZ_REQUIRE(s != ToviHalCryptoStatusOk || at == d.end,
                         "the write landed at 0x%04lX, the records end at 0x%04lX", (unsigned long)at,
                         (unsigned long)d.end);
        }
        if (s != ToviHalCryptoStatusOk) {
            FUZZ_REQUIRE(keystore_flash_bytes(0, kAreaSize) == before,
                         "a refused write (%d) changed the flash", (int)s);
            return;
        }
        check_written(kParts[partition], w, before, at, write_type, id, flags, size, stored_size);
        key = tovi_hal_crypto_storage_alloc(partition);
        const ToviHalCryptoStatus again =
            tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)write_type, id);
        FUZZ_REQUIRE(again == ToviHalCryptoStatusOk && key->address == at,
                     "the record written at 0x%04lX is read back as %d from 0x%04lX", (unsigned long)at,
                     (int)again, (unsigned long)key->address);
        tovi_hal_crypto_storage_free(key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t cmd[16] = {};
    memcpy(cmd, data, size < sizeof(cmd) ? size : sizeof(cmd));
    std::vector<uint8_t> area(kAreaSize, 0xFF);
    if (size > sizeof(cmd))
        memcpy(area.data(), data + sizeof(cmd), std::min<size_t>(size - sizeof(cmd), kAreaSize));
    fuzz::in_firmware([&] {
        static bool ready = false;
        if (!ready) {
            static test_nwp::FreshProcessorOn processor(fuzz::scratch_path("keystore"));
            FUZZ_REQUIRE(tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand) == 0, "the processor does not start");
            ready = true;
        }
        // The processor stays up from input to input: its call log would keep every call of a campaign.
        sim_nwp_call_log_clear();
        run(cmd, area);
    });
    return 0;
}
