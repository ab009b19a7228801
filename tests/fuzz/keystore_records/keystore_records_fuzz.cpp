// The key store over a partition whose records the harness lays out itself, so that it knows what the
// flash holds: every whole record must be found where it lies, and a write must land after the last
// byte programmed and nowhere else.
//
// Input: a 9-byte command, then 8-byte record descriptions laid out one after the other from the
// partition's first byte (the rest erased).
//   command: partition (bit 0), write (bit 1), a stray byte (bit 2) at 28 + size + (bits 7-3) - 16
//            bytes past where the write goes (never in its first 4, the end of the records' mark);
//            the write's type u8, id u32, size u16 and flags u8 (bit 0, the wrap, cleared: a
//            wrapped record's size is the processor's);
//   record:  kind u8 (0 whole and marked, 1 whole from an earlier build: unmarked with its check
//            holding, 2 torn: unmarked, check broken), type u8, id u24, size u16, flags u8.
// Layout stops where a record and a successor's header would no longer fit well inside the
// partition (its last bytes are the raw keystore harness's business).
//
// The model is the record format: a 28-byte header {magic "RVAZ", reserved u16 (0x0000 once
// committed, 0xFFFF unmarked), size u16, type u32, flags u32, id u32, 0xFFFFFFFF, crc32} followed by
// `size` data bytes; the check is the CRC-32 (zlib's) of header bytes 0-23 and 996 data bytes (the
// stored ones, then zeros). A torn record is skipped; records are unique by type and id, the first
// one counting.
//
// A write goes where the records end; it is Ok exactly when the partition's bounds leave it room
// (the store's rule: the record and the header after it end before the partition's last byte, the
// record itself at the last byte at most) and its 28 + size bytes there are all erased: a stray
// programmed byte among them is a Fail, one just past them changes nothing.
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

constexpr uint32_t kHeader = 28;
constexpr uint32_t kDataSize = 996;
constexpr uint32_t kTypes = 18;
// Room kept free at a partition's end by the layout: a record there and the walk's bound interact.
constexpr uint32_t kEndMargin = 64;

struct Part {
    uint32_t first;
    uint32_t end;  // one past the last byte
};
constexpr Part kParts[2] = {{0x0000, 0x4000}, {0x4000, 0x5000}};

struct Record {
    int kind;  // 0 marked, 1 earlier build, 2 torn
    uint32_t type, id, flags, address;
    uint16_t size;
    std::vector<uint8_t> data;
};

void put16(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Data bytes that hold neither the magic's first byte nor an erased byte, so torn bytes end where the
// model says and no magic appears inside them.
std::vector<uint8_t> pattern(uint32_t seed, uint32_t size) {
    std::vector<uint8_t> d(size);
    for (uint32_t i = 0; i < size; i++) {
        uint8_t b = (uint8_t)(seed * 31 + i * 13 + 1);
        if (b == 'R' || b == 0xFF) b = 0x11;
        d[i] = b;
    }
    return d;
}

uint32_t check_of(const uint8_t* header, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> all(header, header + 24);
    all.insert(all.end(), data.begin(), data.end());
    all.resize(24 + kDataSize, 0);
    return (uint32_t)crc32(0, all.data(), (uInt)all.size());
}

// The header bytes of a record as the format has them.
std::vector<uint8_t> header_of(const Record& r, uint16_t reserved, bool broken) {
    std::vector<uint8_t> h(kHeader);
    put32(&h[0], 0x5A415652u);
    put16(&h[4], reserved);
    put16(&h[6], r.size);
    put32(&h[8], r.type);
    put32(&h[12], r.flags);
    put32(&h[16], r.id);
    put32(&h[20], 0xFFFFFFFFu);
    uint32_t crc = check_of(h.data(), r.data);
    if (broken) crc ^= 0x00010000u;
    put32(&h[24], crc);
    return h;
}

void expect_record(const ToviHalCryptoKey* key, const Record& r, const char* what) {
    FUZZ_REQUIRE(key->address == r.address,
                 "%s: record of type %lu id 0x%08lX handed back from 0x%04lX, it lies at 0x%04lX", what,
                 (unsigned long)r.type, (unsigned long)r.id, (unsigned long)key->address,
                 (unsigned long)r.address);
    FUZZ_REQUIRE(key->header.type == r.type && key->header.id == r.id && key->header.size == r.size &&
                     key->header.flags == r.flags,
                 "%s: the header at 0x%04lX is not the record's", what, (unsigned long)r.address);
    FUZZ_REQUIRE(r.size == 0 || memcmp(key->data, r.data.data(), r.size) == 0,
                 "%s: data differ from the record's", what);
}

void run(const uint8_t* data, size_t size) {
    const int p = data[0] & 1;
    const Part& part = kParts[p];
    const ToviHalCryptoPartition partition = (ToviHalCryptoPartition)p;

    std::vector<uint8_t> image(part.end - part.first, 0xFF);
    std::vector<Record> records;  // in flash order, the torn ones too
    uint32_t at = part.first;
    for (size_t o = 9; o + 8 <= size; o += 8) {
        const uint8_t* d = data + o;
        Record r;
        r.kind = d[0] % 3;
        r.type = d[1] % kTypes;
        r.id = (uint32_t)d[2] | (uint32_t)d[3] << 8 | (uint32_t)d[4] << 24;
        r.size = (uint16_t)(fuzz::le16(d + 5) % (kDataSize + 1));
        r.flags = d[7];
        if (at + kHeader + r.size + kHeader + kEndMargin > part.end) break;
        r.address = at;
        r.data = pattern((uint32_t)o, r.size);
        const std::vector<uint8_t> h = header_of(r, r.kind == 0 ? 0x0000 : 0xFFFF, r.kind == 2);
        std::copy(h.begin(), h.end(), image.begin() + (at - part.first));
        std::copy(r.data.begin(), r.data.end(), image.begin() + (at - part.first + kHeader));
        at += kHeader + r.size;
        records.push_back(r);
    }
    // Where a write goes: after the last record, or after the last byte programmed of a torn tail.
    uint32_t append = at;
    if (!records.empty() && records.back().kind == 2) {
        append = part.first;
        for (uint32_t i = 0; i < at - part.first; i++)
            if (image[i] != 0xFF) append = part.first + i + 1;
    }
    // The stray byte: after the records' end mark, inside the partition, only where no torn tail
    // decides the end.
    const uint16_t w_size = (uint16_t)(fuzz::le16(data + 6) % (kDataSize + 1));
    int64_t stray = -1;
    if ((data[0] & 4) && (records.empty() || records.back().kind != 2)) {
        stray = std::max<int64_t>((int64_t)append + 4, (int64_t)append + kHeader + w_size + (data[0] >> 3) - 16);
        if (stray >= part.end) stray = -1;
        if (stray >= 0) image[(size_t)stray - part.first] = 0x7E;
    }
    keystore_flash_poke(0, std::vector<uint8_t>(0x5000, 0xFF));
    keystore_flash_poke(part.first, image);

    // The whole records, first of each type and id.
    std::vector<const Record*> whole, first;
    for (const Record& r : records) {
        if (r.kind == 2) continue;
        whole.push_back(&r);
        bool seen = false;
        for (const Record* f : first) seen = seen || (f->type == r.type && f->id == r.id);
        if (!seen) first.push_back(&r);
    }

    // The iteration hands back every whole record, in order, and then ends.
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    for (const Record* r : whole) {
        const ToviHalCryptoStatus s = tovi_hal_crypto_storage_get_next_key(key);
        FUZZ_REQUIRE(s == ToviHalCryptoStatusOk, "get_next_key: %d before the record at 0x%04lX", (int)s,
                     (unsigned long)r->address);
        expect_record(key, *r, "get_next_key");
    }
    const ToviHalCryptoStatus last = tovi_hal_crypto_storage_get_next_key(key);
    FUZZ_REQUIRE(last == ToviHalCryptoStatusNotFound, "get_next_key after the last record: %d", (int)last);
    tovi_hal_crypto_storage_free(key);

    // Each record is found by its type and id, where it lies, with its check holding.
    for (const Record* r : first) {
        key = tovi_hal_crypto_storage_alloc(partition);
        const ToviHalCryptoStatus s = tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)r->type, r->id);
        FUZZ_REQUIRE(s == ToviHalCryptoStatusOk, "read of type %lu id 0x%08lX at 0x%04lX: %d",
                     (unsigned long)r->type, (unsigned long)r->id, (unsigned long)r->address, (int)s);
        expect_record(key, *r, "read");
        tovi_hal_crypto_storage_free(key);
        FUZZ_REQUIRE(tovi_hal_crypto_storage_find(partition, (ToviHalCryptoKeyType)r->type, r->id) ==
                         ToviHalCryptoStatusDuplicate,
                     "find misses the record at 0x%04lX", (unsigned long)r->address);
    }

    if (!(data[0] & 2)) return;
    Record w;
    w.kind = 0;
    w.type = data[1] % kTypes;
    w.id = fuzz::le32(data + 2);
    w.size = w_size;
    w.flags = data[8] & ~1u;
    w.address = append;
    w.data = pattern(0xABCD, w.size);
    bool present = false;
    for (const Record* f : first) present = present || (f->type == w.type && f->id == w.id);

    key = tovi_hal_crypto_storage_alloc(partition);
    key->header.type = w.type;
    key->header.id = w.id;
    key->header.flags = w.flags;
    key->header.size = w.size;
    if (w.size) memcpy(key->data, w.data.data(), w.size);
    const std::vector<uint8_t> before = keystore_flash_bytes(0, 0x5000);
    const ToviHalCryptoStatus s = tovi_hal_crypto_storage_write(key);
    const uint32_t written_at = key->address;
    tovi_hal_crypto_storage_free(key);
    const std::vector<uint8_t> after = keystore_flash_bytes(0, 0x5000);
    if (present) {
        FUZZ_REQUIRE(s == ToviHalCryptoStatusDuplicate, "a write of a stored type and id: %d", (int)s);
        FUZZ_REQUIRE(after == before, "a refused write changed the flash");
        return;
    }
    // The partition's last byte is `part.end - 1`: a header must end before it, the record at it.
    const uint32_t last_byte = part.end - 1;
    const bool room = append + kHeader < last_byte && append + kHeader + w.size <= last_byte;
    const bool clean = stray < 0 || stray >= (int64_t)append + kHeader + w.size;
    const ToviHalCryptoStatus want =
        !room ? ToviHalCryptoStatusStorageFull : !clean ? ToviHalCryptoStatusFail : ToviHalCryptoStatusOk;
    FUZZ_REQUIRE(s == want, "a write of %u bytes at 0x%04lX (stray byte at %ld): %d, expected %d",
                 (unsigned)w.size, (unsigned long)append, (long)stray, (int)s, (int)want);
    if (s != ToviHalCryptoStatusOk) {
        FUZZ_REQUIRE(after == before, "a refused write changed the flash");
        return;
    }
    FUZZ_REQUIRE(written_at == append, "the write landed at 0x%04lX, the end of the records is 0x%04lX",
                 (unsigned long)written_at, (unsigned long)append);
    std::vector<uint8_t> expected = before;
    const std::vector<uint8_t> h = header_of(w, 0x0000, false);
    std::copy(h.begin(), h.end(), expected.begin() + append);
    std::copy(w.data.begin(), w.data.end(), expected.begin() + append + kHeader);
    for (uint32_t i = 0; i < 0x5000; i++) {
        FUZZ_REQUIRE(after[i] == expected[i],
                     "after the write, byte 0x%04lX is 0x%02X, the format says 0x%02X", (unsigned long)i,
                     after[i], expected[i]);
    }
    key = tovi_hal_crypto_storage_alloc(partition);
    FUZZ_REQUIRE(
        tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)w.type, w.id) == ToviHalCryptoStatusOk,
        "the record written is not read back");
    expect_record(key, w, "read after the write");
    tovi_hal_crypto_storage_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    fuzz::in_firmware([&] {
        static bool ready = false;
        if (!ready) {
            static test_nwp::FreshProcessorOn processor(fuzz::scratch_path("keystore_records"));
            FUZZ_REQUIRE(tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand) == 0, "the processor does not start");
            ready = true;
        }
        // The processor stays up from input to input: its call log would keep every call of a campaign.
        sim_nwp_call_log_clear();
        run(data, size);
    });
    return 0;
}
