// The key store over the network processor's common flash.
//
// Sizes are settled before anything is written: a record whose data would pass the 996-byte buffer
// once wrapped, a wrapped key of no bytes, a key of a type the store does not know, or a certificate
// request longer than that buffer is refused with Fail rather than a crash or an overrun. Reading
// keeps every access inside the record's partition: a record that does not fit it, or the data
// buffer, or has an unknown type, is damaged (Fail).
//
// A power cut during a write loses at most that record: see the commit mark below.
#include <tovi_hal/tovi_hal_crypto_storage.h>

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <mbedtls/pk.h>
#include <mbedtls/x509_csr.h>
#include <psa/crypto.h>
#include <sl_si91x_crypto.h>
#include <sl_si91x_driver.h>
#include <toolbox/crc32.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>

#include <tovi_hal/tovi_hal_crypto.h>

#define TAG "ToviHalCryptoStorage"

static_assert(sizeof(ToviHalCryptoKeyHeader) == 28);
static_assert(sizeof(ToviHalCryptoPartition) == 1);
static_assert(sizeof(ToviHalCryptoStatus) == 1);
static_assert(sizeof(ToviHalCryptoKey) == 28 + 2 + sizeof(uint8_t*) + 1 + 4);

namespace {

constexpr uint32_t kHeaderSize = sizeof(ToviHalCryptoKeyHeader);
constexpr uint32_t kCrcHeaderBytes = 24;
constexpr uint16_t kDataSize = TOVI_HAL_CRYPTO_KEY_DATA_SIZE;
constexpr size_t kCsrBufferSize = 2048;
constexpr uint8_t kTrngRetries = 10;
constexpr const char* kFlashReadFailed = "Failed to read from NWP flash: 0x%08lx\r\n";

// The key programmed into the random-number generator before each draw.
uint32_t trng_key[4] = {0x16157E2B, 0xA6D2AE28, 0x8815F7AB, 0x3C4FCF09};

struct Bounds {
    uint32_t first;
    uint32_t last;
};

Bounds partition_bounds(ToviHalCryptoPartition partition) {
    switch (partition) {
        case ToviHalCryptoPartitionMain:
            return {TOVI_HAL_CRYPTO_PARTITION_MAIN_START,
                    TOVI_HAL_CRYPTO_PARTITION_MAIN_START + TOVI_HAL_CRYPTO_PARTITION_MAIN_SIZE - 1};
        case ToviHalCryptoPartitionUser:
            return {TOVI_HAL_CRYPTO_PARTITION_USER_START,
                    TOVI_HAL_CRYPTO_PARTITION_USER_START + TOVI_HAL_CRYPTO_PARTITION_USER_SIZE - 1};
        default:
            TOVI_LOG_E(TAG, "Unsupported partition for key storage: %d", (int)partition);
            tovi_crash(nullptr);
    }
}

bool flash_read(uint32_t address, uint32_t length, void* out) {
    const sl_status_t status =
        sl_si91x_command_to_read_common_flash(address, (uint16_t)length, (uint8_t*)out);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, kFlashReadFailed, (unsigned long)status);
        return false;
    }
    return true;
}

bool flash_write(uint32_t address, const void* data, uint32_t length) {
    if (length == 0) return true;
    const sl_status_t status =
        sl_si91x_command_to_write_common_flash(address, (const uint8_t*)data, (uint16_t)length, 0);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx\r\n", (unsigned long)status);
        return false;
    }
    return true;
}

uint32_t record_crc(const ToviHalCryptoKeyHeader& header, const uint8_t* data) {
    const uint32_t crc = crc32_calc_buffer(0, &header, kCrcHeaderBytes);
    return crc32_calc_buffer(crc, data, kDataSize);
}

bool is_hmac(uint32_t type) {
    return type >= ToviHalCryptoKeyTypeHmacSha1 && type <= ToviHalCryptoKeyTypeHmacSha512;
}

// A record counts once its commit mark is there: the writer programs the header with `reserved`
// erased, then the data, and the mark into `reserved` last (NOR programming clears those bits
// without an erase); the CRC covers the header as it is once marked. A record without the mark is
// either one of an earlier build (`reserved` erased, its CRC over the header as stored holds) or one
// whose write a power cut stopped: a torn tail. The walk steps over a torn tail to the next whole
// record, and a write appends after the last byte programmed, never over torn bytes.
constexpr uint16_t kCommitMark = 0x0000;
constexpr uint16_t kReservedErased = 0xFFFF;

bool known_type(uint32_t type) {
    return type <= ToviHalCryptoKeyTypeMatterSPAKE2;
}

bool data_crc_ok(const ToviHalCryptoKeyHeader& header, uint32_t p) {
    uint8_t* data = (uint8_t*)malloc(kDataSize);
    memset(data, 0, kDataSize);
    const bool ok =
        flash_read(p + kHeaderSize, header.size, data) && record_crc(header, data) == header.crc32;
    memset(data, 0, kDataSize);
    free(data);
    return ok;
}

enum class Rec { Whole, Torn, Damaged, End, Fail };

// What lies at p. A marked record that does not fit its partition or the data buffer, or has a type
// the store does not know, is damaged; so is an earlier build's record of an unknown type.
Rec classify(const Bounds& b, uint32_t p, ToviHalCryptoKeyHeader* header) {
    if (!flash_read(p, kHeaderSize, header)) return Rec::Fail;
    if (header->magic_number == TOVI_HAL_CRYPTO_KEY_END) return Rec::End;
    if (header->magic_number != TOVI_HAL_CRYPTO_KEY_MAGIC) return Rec::Torn;
    const bool fits = header->size <= kDataSize && (uint64_t)p + kHeaderSize + header->size <= b.last;
    if (header->reserved == kCommitMark) return fits && known_type(header->type) ? Rec::Whole : Rec::Damaged;
    if (header->reserved != kReservedErased || !fits || !data_crc_ok(*header, p)) return Rec::Torn;
    return known_type(header->type) ? Rec::Whole : Rec::Damaged;
}

void log_damaged(uint32_t p, const ToviHalCryptoKeyHeader& header) {
    TOVI_LOG_E(TAG, "Damaged key record at 0x%08lx: size %u, type %lu\r\n", (unsigned long)p,
               (unsigned)header.size, (unsigned long)header.type);
}

// After a torn record at p: the first whole record past it (its CRC holding, so that torn bytes that
// look like a header are not taken for one), or else, in *tail_end, the first byte after the last one
// programmed. Fail when flash cannot be read.
enum class Next { Found, Tail, Fail };
Next step_over_torn(const Bounds& b, uint32_t p, uint32_t* next) {
    static constexpr uint8_t kMagicBytes[4] = {'R', 'V', 'A', 'Z'};
    constexpr uint32_t kChunk = 128;
    uint8_t chunk[kChunk];
    uint32_t tail_end = p + 1;
    // The search reads chunks that overlap by three bytes, so a magic across two is seen.
    for (uint32_t at = p; at < b.last;) {
        const uint32_t n = b.last - at < kChunk ? b.last - at : kChunk;
        if (!flash_read(at, n, chunk)) return Next::Fail;
        for (uint32_t i = 0; i < n; ++i) {
            if (chunk[i] != 0xFF) tail_end = at + i + 1;
            const uint32_t q = at + i;
            if (q > p && i + 4 <= n && memcmp(chunk + i, kMagicBytes, 4) == 0 && q + kHeaderSize <= b.last) {
                ToviHalCryptoKeyHeader header;
                const Rec r = classify(b, q, &header);
                if (r == Rec::Fail) return Next::Fail;
                if (r == Rec::Whole && data_crc_ok(header, q)) {
                    *next = q;
                    return Next::Found;
                }
            }
        }
        if (at + n >= b.last) break;
        at += n - 3;
    }
    *next = tail_end;
    return Next::Tail;
}

enum class Walk { Found, End, NoRoom, Fail };

// Walks the records of a partition for `type` and `id`; *position is where it stopped (after the
// records and any torn tail, when it found no match).
Walk walk(ToviHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t* position) {
    const Bounds b = partition_bounds(partition);
    uint32_t p = b.first;
    Walk result = Walk::NoRoom;
    while (p + kHeaderSize <= b.last) {
        ToviHalCryptoKeyHeader header;
        const Rec r = classify(b, p, &header);
        if (r == Rec::Fail) {
            *position = p;
            return Walk::Fail;
        }
        if (r == Rec::End) {
            result = Walk::End;
            break;
        }
        if (r == Rec::Damaged) {
            log_damaged(p, header);
            *position = p;
            return Walk::Fail;
        }
        if (r == Rec::Torn) {
            uint32_t next = p;
            const Next n = step_over_torn(b, p, &next);
            if (n == Next::Fail) {
                *position = p;
                return Walk::Fail;
            }
            p = next;
            if (n == Next::Tail) {
                result = Walk::End;
                break;
            }
            continue;
        }
        if (header.type == type && header.id == id) {
            result = Walk::Found;
            break;
        }
        p += kHeaderSize + header.size;
    }
    *position = p;
    // The store's rule, not a slip: a header ending at last - 1 counts as no room even when it matched.
    if (p + kHeaderSize >= b.last) return Walk::NoRoom;
    return result;
}

// Ok when the s + 28 bytes at p are erased and inside the partition.
ToviHalCryptoStatus free_space_check(ToviHalCryptoPartition partition, uint32_t p, uint32_t s) {
    const Bounds b = partition_bounds(partition);
    if (p + kHeaderSize + s > b.last) {
        TOVI_LOG_E(TAG, "Key exceeds storage limits");
        return ToviHalCryptoStatusStorageFull;
    }
    const uint32_t n = kHeaderSize + s;
    uint8_t* buffer = (uint8_t*)malloc(n);
    ToviHalCryptoStatus status = ToviHalCryptoStatusFail;
    if (flash_read(p, n, buffer)) {
        status = ToviHalCryptoStatusOk;
        for (uint32_t i = 0; i < n; ++i) {
            if (buffer[i] != 0xFF) {
                status = ToviHalCryptoStatusFail;
                break;
            }
        }
    }
    memset(buffer, 0, n);
    free(buffer);
    return status;
}

// Reads the whole record at p (the walk or the iteration classified it) into key.
ToviHalCryptoStatus read_record(ToviHalCryptoKey* key, uint32_t p) {
    const Bounds b = partition_bounds(key->partition);
    ToviHalCryptoKeyHeader header;
    if (!flash_read(p, kHeaderSize, &header)) return ToviHalCryptoStatusFail;
    if (header.size > key->length || (uint64_t)p + kHeaderSize + header.size > b.last) {
        log_damaged(p, header);
        return ToviHalCryptoStatusFail;
    }
    key->header = header;
    memset(key->data, 0, key->length);
    if (header.size > 0 && !flash_read(p + kHeaderSize, header.size, key->data))
        return ToviHalCryptoStatusFail;
    return ToviHalCryptoStatusOk;
}

// Wraps the key's data in place; false when the processor refuses.
bool wrap_data(ToviHalCryptoKey* key, uint32_t wrapped_size) {
    uint8_t* buffer = (uint8_t*)malloc(wrapped_size);
    memset(buffer, 0, wrapped_size);
    bool ok;
    size_t reported = wrapped_size;
    const uint32_t type = key->header.type;
    if (is_hmac(type)) {
        ok = tovi_hal_crypto_hmac_wrap_key(key->header.size, key->data, (ToviHalCryptoHmacShaMode)(type - 3),
                                           buffer, &reported);
        if (ok && reported != wrapped_size) {
            TOVI_LOG_E(TAG, "Wrapped key size %u, expected %u\r\n", (unsigned)reported,
                       (unsigned)wrapped_size);
            ok = false;
        }
    } else {
        ok = tovi_hal_crypto_wrap_key(key->header.size, key->data, buffer);
    }
    if (ok) {
        memcpy(key->data, buffer, wrapped_size);
        key->header.size = (uint16_t)wrapped_size;
    }
    memset(buffer, 0, wrapped_size);
    free(buffer);
    return ok;
}

psa_key_id_t import_private_key(const ToviHalCryptoKey* key, size_t bits, psa_key_usage_t usage,
                                ToviHalCryptoStatus* status) {
    psa_status_t s = psa_crypto_init();
    if (s != PSA_SUCCESS) {
        TOVI_LOG_E(TAG, "PSA crypto library initialization failed with error: %ld", (long)s);
        *status = ToviHalCryptoStatusFail;
        return PSA_KEY_ID_NULL;
    }
    TOVI_LOG_D(TAG, "PSA crypto library initialization Success");
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1));
    psa_set_key_bits(&attributes, bits);
    psa_set_key_usage_flags(&attributes, usage);
    psa_set_key_algorithm(&attributes, PSA_ALG_ECDSA(PSA_ALG_SHA_256));
    psa_set_key_lifetime(&attributes, PSA_KEY_LIFETIME_VOLATILE);
    psa_key_id_t id = PSA_KEY_ID_NULL;
    s = psa_import_key(&attributes, key->data, key->header.size, &id);
    psa_reset_key_attributes(&attributes);
    if (s != PSA_SUCCESS) {
        TOVI_LOG_E(TAG, "Import Key failed with error: status %ld", (long)s);
        *status = ToviHalCryptoStatusFail;
        return PSA_KEY_ID_NULL;
    }
    TOVI_LOG_D(TAG, "Import Key success");
    *status = ToviHalCryptoStatusOk;
    return id;
}

}  // namespace

static_assert(PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_SECP_R1) == 0x7112);
static_assert(PSA_ALG_ECDSA(PSA_ALG_SHA_256) == 0x06000609);
static_assert((PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE) == 0x0C00);

extern "C" {

ToviHalCryptoKey* tovi_hal_crypto_storage_alloc(ToviHalCryptoPartition partition) {
    ToviHalCryptoKey* key = (ToviHalCryptoKey*)malloc(sizeof(ToviHalCryptoKey));
    memset(key, 0, sizeof(*key));
    key->header.magic_number = TOVI_HAL_CRYPTO_KEY_MAGIC;
    key->header.reserved = 0xFFFF;
    key->header.reserved1 = 0xFFFFFFFF;
    key->length = kDataSize;
    key->data = (uint8_t*)malloc(kDataSize);
    memset(key->data, 0, kDataSize);
    key->partition = partition;
    key->address = TOVI_HAL_CRYPTO_KEY_ADDRESS_NONE;
    return key;
}

void tovi_hal_crypto_storage_free(ToviHalCryptoKey* key) {
    tovi_check(key);
    memset(key->data, 0, key->length);
    memset(&key->header, 0, sizeof(key->header));
    free(key->data);
    free(key);
}

uint32_t tovi_hal_crypto_storage_stored_size(ToviHalCryptoKeyType type, uint32_t flags, uint32_t size) {
    if ((flags & ToviHalCryptoKeyFlagWrap) == 0) return size;
    if (is_hmac((uint32_t)type)) {
        return (uint32_t)tovi_hal_crypto_hmac_wrapped_size(size, (ToviHalCryptoHmacShaMode)(type - 3));
    }
    return (uint32_t)tovi_hal_crypto_wrapped_size(size);
}

ToviHalCryptoStatus tovi_hal_crypto_storage_write(ToviHalCryptoKey* key) {
    tovi_check(key);
    tovi_check(key->header.size <= key->length);
    tovi_check(key->header.magic_number == TOVI_HAL_CRYPTO_KEY_MAGIC);
    ToviHalCryptoKeyHeader& h = key->header;
    // A type the store does not know would read back as a damaged record; checked first, as it is
    // not a ToviHalCryptoKeyType value until then.
    if (!known_type(h.type)) {
        TOVI_LOG_E(TAG, "Unknown key type %lu\r\n", (unsigned long)h.type);
        return ToviHalCryptoStatusFail;
    }
    const bool wrap = (h.flags & ToviHalCryptoKeyFlagWrap) != 0;
    const uint32_t stored_size =
        tovi_hal_crypto_storage_stored_size((ToviHalCryptoKeyType)h.type, h.flags, h.size);
    if (stored_size > key->length) {
        TOVI_LOG_E(TAG, "Key of %u bytes does not fit once wrapped (%lu bytes)\r\n", (unsigned)h.size,
                   (unsigned long)stored_size);
        return ToviHalCryptoStatusFail;
    }
    if (wrap && h.size == 0) {
        TOVI_LOG_E(TAG, "A key of 0 bytes cannot be wrapped\r\n");
        return ToviHalCryptoStatusFail;
    }

    uint32_t p = 0;
    switch (walk(key->partition, h.type, h.id, &p)) {
        case Walk::Found:
            TOVI_LOG_E(TAG, "Key with type %d and id 0x%08lx already exists", (int)h.type,
                       (unsigned long)h.id);
            return ToviHalCryptoStatusDuplicate;
        case Walk::NoRoom:
            TOVI_LOG_E(TAG, "No free space for key storage");
            return ToviHalCryptoStatusStorageFull;
        case Walk::Fail:
            TOVI_LOG_E(TAG, "Failed to find a clean place for key storage: %d", (int)ToviHalCryptoStatusFail);
            return ToviHalCryptoStatusFail;
        case Walk::End:
            break;
    }
    switch (free_space_check(key->partition, p, stored_size)) {
        case ToviHalCryptoStatusOk:
            break;
        case ToviHalCryptoStatusStorageFull:
            TOVI_LOG_E(TAG, "No free space for key storage");
            return ToviHalCryptoStatusStorageFull;
        default:
            TOVI_LOG_E(TAG, "Failed to find a clean place for key storage: %d", (int)ToviHalCryptoStatusFail);
            return ToviHalCryptoStatusFail;
    }

    if (wrap && !wrap_data(key, stored_size)) return ToviHalCryptoStatusFail;

    // Header (unmarked), data, then the mark: only a record written whole carries it.
    h.reserved = kCommitMark;
    h.crc32 = record_crc(h, key->data);
    ToviHalCryptoKeyHeader unmarked = h;
    unmarked.reserved = kReservedErased;
    if (!flash_write(p, &unmarked, kHeaderSize) || !flash_write(p + kHeaderSize, key->data, h.size) ||
        !flash_write(p + offsetof(ToviHalCryptoKeyHeader, reserved), &kCommitMark, sizeof(kCommitMark))) {
        return ToviHalCryptoStatusFail;
    }

    ToviHalCryptoStatus status = ToviHalCryptoStatusOk;
    ToviHalCryptoKey* check = tovi_hal_crypto_storage_alloc(key->partition);
    if (!flash_read(p, kHeaderSize, &check->header) ||
        (h.size > 0 && !flash_read(p + kHeaderSize, h.size, check->data))) {
        status = ToviHalCryptoStatusFail;
    } else if (memcmp(&check->header, &h, kHeaderSize) != 0 ||
               memcmp(check->data, key->data, kDataSize) != 0) {
        TOVI_LOG_E(TAG, "Failed to write key\r\n");
        status = ToviHalCryptoStatusFailWrite;
    }
    tovi_hal_crypto_storage_free(check);
    key->address = p;
    return status;
}

ToviHalCryptoStatus tovi_hal_crypto_storage_read(ToviHalCryptoKey* key, ToviHalCryptoKeyType type,
                                                 uint32_t id) {
    tovi_check(key);
    uint32_t p = 0;
    const Walk w = walk(key->partition, (uint32_t)type, id, &p);
    key->address = p;
    switch (w) {
        case Walk::Found:
            break;
        case Walk::Fail:
            return ToviHalCryptoStatusFail;
        default:
            return ToviHalCryptoStatusNotFound;
    }
    const ToviHalCryptoStatus status = read_record(key, p);
    if (status != ToviHalCryptoStatusOk) return status;
    if (record_crc(key->header, key->data) != key->header.crc32) {
        TOVI_LOG_E(TAG, "Error: Key CRC32 mismatch for read key\r\n");
        return ToviHalCryptoStatusErrorCrc;
    }
    return ToviHalCryptoStatusOk;
}

ToviHalCryptoStatus tovi_hal_crypto_storage_get_next_key(ToviHalCryptoKey* key) {
    tovi_check(key);
    tovi_check(key->header.magic_number == TOVI_HAL_CRYPTO_KEY_MAGIC);
    const Bounds b = partition_bounds(key->partition);
    uint64_t p = b.first;
    if (key->address != TOVI_HAL_CRYPTO_KEY_ADDRESS_NONE) {
        // Past the record last read into key; an address outside the partition is its end.
        p = key->address < b.first || key->address > b.last
                ? b.last
                : (uint64_t)key->address + kHeaderSize + key->header.size;
    }
    for (;;) {
        if (p + kHeaderSize >= b.last) return ToviHalCryptoStatusStorageFull;
        ToviHalCryptoKeyHeader header;
        switch (classify(b, (uint32_t)p, &header)) {
            case Rec::Fail:
                return ToviHalCryptoStatusFail;
            case Rec::End:
                return ToviHalCryptoStatusNotFound;
            case Rec::Damaged:
                log_damaged((uint32_t)p, header);
                return ToviHalCryptoStatusFail;
            case Rec::Torn: {
                uint32_t next = 0;
                const Next n = step_over_torn(b, (uint32_t)p, &next);
                if (n == Next::Fail) return ToviHalCryptoStatusFail;
                if (n == Next::Tail)
                    return next + kHeaderSize >= b.last ? ToviHalCryptoStatusStorageFull
                                                        : ToviHalCryptoStatusNotFound;
                p = next;
                continue;
            }
            case Rec::Whole: {
                const ToviHalCryptoStatus status = read_record(key, (uint32_t)p);
                if (status == ToviHalCryptoStatusOk) key->address = (uint32_t)p;
                return status;
            }
        }
    }
}

ToviHalCryptoStatus tovi_hal_crypto_storage_find(ToviHalCryptoPartition partition, ToviHalCryptoKeyType type,
                                                 uint32_t id) {
    uint32_t p = 0;
    switch (walk(partition, (uint32_t)type, id, &p)) {
        case Walk::Found:
            return ToviHalCryptoStatusDuplicate;
        case Walk::End:
            return ToviHalCryptoStatusNotFound;
        case Walk::NoRoom:
            return ToviHalCryptoStatusStorageFull;
        default:
            return ToviHalCryptoStatusFail;
    }
}

ToviHalCryptoStatus tovi_hal_crypto_storage_fits(ToviHalCryptoPartition partition, const uint16_t* sizes,
                                                 size_t count) {
    // No record has type None: the walk runs to the end of the records.
    uint32_t p = 0;
    switch (walk(partition, (uint32_t)ToviHalCryptoKeyTypeNone, 0xFFFFFFFF, &p)) {
        case Walk::End:
            break;
        case Walk::Fail:
            return ToviHalCryptoStatusFail;
        default:
            return ToviHalCryptoStatusStorageFull;
    }
    uint32_t total = 0;
    for (size_t i = 0; i < count; ++i) total += kHeaderSize + sizes[i];
    // Each record must also leave its successor's header room, as the walk requires; the last one only
    // its own end inside the partition.
    const Bounds b = partition_bounds(partition);
    if (count > 0 && p + total > b.last) return ToviHalCryptoStatusStorageFull;
    for (size_t i = 0; i + 1 < count; ++i) {
        p += kHeaderSize + sizes[i];
        if (p + kHeaderSize >= b.last) return ToviHalCryptoStatusStorageFull;
    }
    return ToviHalCryptoStatusOk;
}

ToviHalCryptoStatus tovi_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size) {
    tovi_check(buf);
    tovi_check(size >= 1 && size <= 1024);
    sl_status_t status = sl_si91x_trng_entropy();
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to check TRNG entropy: 0x%08lx\r\n", (unsigned long)status);
        return ToviHalCryptoStatusFail;
    }
    status = sl_si91x_trng_program_key(trng_key, 4);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to program TRNG key: 0x%08lx\r\n", (unsigned long)status);
        return ToviHalCryptoStatusFail;
    }
    for (uint8_t attempt = 0; attempt < kTrngRetries; ++attempt) {
        status = sl_si91x_trng_get_random_num(buf, (uint16_t)size);
        if (status != SL_STATUS_TRNG_DUPLICATE_ENTROPY) break;
    }
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to get random numbers: 0x%08lx\r\n", (unsigned long)status);
        return ToviHalCryptoStatusFail;
    }
    return ToviHalCryptoStatusOk;
}

ToviHalCryptoStatus tovi_hal_crypto_storage_gen_asymmetric_pub_key(ToviHalCryptoKey* key) {
    tovi_check(key);
    tovi_check(key->header.magic_number == TOVI_HAL_CRYPTO_KEY_MAGIC);
    const bool p224 = key->header.type == ToviHalCryptoKeyTypeEcdsaPriv224;
    tovi_check(p224 || key->header.type == ToviHalCryptoKeyTypeEcdsaPriv256);

    ToviHalCryptoKey* pub = tovi_hal_crypto_storage_alloc(key->partition);
    pub->header.size = p224 ? 57 : 65;
    pub->header.type = p224 ? ToviHalCryptoKeyTypeEcdsaPub224 : ToviHalCryptoKeyTypeEcdsaPub256;
    pub->header.id = key->header.id;
    pub->header.flags = key->header.flags & ~(uint32_t)ToviHalCryptoKeyFlagWrap;

    ToviHalCryptoStatus status;
    const psa_key_id_t id = import_private_key(
        key, p224 ? 224 : 256, PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE, &status);
    if (status == ToviHalCryptoStatusOk) {
        size_t exported = 0;
        const psa_status_t s = psa_export_public_key(id, pub->data, pub->header.size, &exported);
        if (s != PSA_SUCCESS) {
            TOVI_LOG_E(TAG, "Exporting a Public Key from Private key Failed with error: %ld", (long)s);
            status = ToviHalCryptoStatusFail;
        } else {
            TOVI_LOG_D(TAG, "Export Public Key from Private Key Success");
            tovi_check(exported == pub->header.size);
        }
        // The private key leaves the library on every path, also after a failed export.
        const psa_status_t d = psa_destroy_key(id);
        if (d != PSA_SUCCESS) {
            TOVI_LOG_E(TAG, "Destroy Key failed with error : %ld", (long)d);
            status = ToviHalCryptoStatusFail;
        } else {
            TOVI_LOG_D(TAG, "Destroy Key Success");
        }
    }
    if (status == ToviHalCryptoStatusOk) status = tovi_hal_crypto_storage_write(pub);
    tovi_hal_crypto_storage_free(pub);
    return status;
}

ToviHalCryptoStatus tovi_hal_crypto_storage_gen_csr_der_ecdsa256(ToviHalCryptoKey* key,
                                                                 const char* subject_name) {
    tovi_check(key);
    tovi_check(key->header.magic_number == TOVI_HAL_CRYPTO_KEY_MAGIC);
    tovi_check(key->header.type == ToviHalCryptoKeyTypeEcdsaPriv256);
    tovi_check(key->header.size == 32);
    tovi_check((key->header.flags & ToviHalCryptoKeyFlagWrap) == 0);

    ToviHalCryptoKey* csr = tovi_hal_crypto_storage_alloc(key->partition);
    uint8_t* buffer = (uint8_t*)malloc(kCsrBufferSize);
    memset(buffer, 0, kCsrBufferSize);
    psa_key_id_t id = PSA_KEY_ID_NULL;
    mbedtls_x509write_csr request;
    mbedtls_pk_context pk;
    mbedtls_x509write_csr_init(&request);
    mbedtls_pk_init(&pk);

    ToviHalCryptoStatus status;
    id = import_private_key(key, 256,
                            PSA_KEY_USAGE_SIGN_MESSAGE | PSA_KEY_USAGE_VERIFY_MESSAGE |
                                PSA_KEY_USAGE_SIGN_HASH | PSA_KEY_USAGE_VERIFY_HASH,
                            &status);
    if (status == ToviHalCryptoStatusOk) {
        int r = mbedtls_x509write_csr_set_subject_name(&request, subject_name);
        if (r != 0) {
            TOVI_LOG_E(TAG, "Failed to set subject name for CSR: %d", r);
            status = ToviHalCryptoStatusFail;
        } else {
            TOVI_LOG_D(TAG, "Subject name set for CSR: %s", subject_name);
            mbedtls_x509write_csr_set_md_alg(&request, MBEDTLS_MD_SHA256);
        }
    }
    if (status == ToviHalCryptoStatusOk) {
        const int r = mbedtls_pk_setup_opaque(&pk, id);
        if (r != 0) {
            TOVI_LOG_E(TAG, "Failed to setup key context for CSR: %d", r);
            status = ToviHalCryptoStatusFail;
        } else {
            TOVI_LOG_D(TAG, "Key context setup for CSR");
            mbedtls_x509write_csr_set_key(&request, &pk);
        }
    }
    if (status == ToviHalCryptoStatusOk) {
        const int n = mbedtls_x509write_csr_der(&request, buffer, kCsrBufferSize, nullptr, nullptr);
        if (n < 0) {
            TOVI_LOG_E(TAG, "Failed to generate CSR DER: %d", n);
            status = ToviHalCryptoStatusFail;
        } else if ((size_t)n > csr->length) {
            TOVI_LOG_E(TAG, "CSR DER of %d bytes does not fit a key record\r\n", n);
            status = ToviHalCryptoStatusFail;
        } else {
            TOVI_LOG_D(TAG, "CSR DER generated successfully");
            csr->header.size = (uint16_t)n;
            csr->header.type = ToviHalCryptoKeyTypeCsrDerEcdsa256;
            csr->header.id = key->header.id;
            csr->header.flags = 0;
            memcpy(csr->data, buffer + kCsrBufferSize - (size_t)n, (size_t)n);
            status = tovi_hal_crypto_storage_write(csr);
        }
    }

    mbedtls_x509write_csr_free(&request);
    mbedtls_pk_free(&pk);
    if (id != PSA_KEY_ID_NULL) psa_destroy_key(id);
    memset(buffer, 0, kCsrBufferSize);
    free(buffer);
    tovi_hal_crypto_storage_free(csr);
    return status;
}

}  // extern "C"
