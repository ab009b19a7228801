// The key store: provisioned keys and certificates in the first 20 480 bytes of the network
// processor's common flash, as an append-only sequence of self-describing records in two partitions,
// each record checked by a CRC-32. Secret keys can be wrapped by the processor before they are stored;
// random bytes come from the processor's true random-number generator; public keys and certificate
// signing requests are derived from stored private keys with the crypto library.
//
// The store keeps no state in memory (flash is the state) and takes no lock: callers must not
// overlap writes to one partition. Every operation needs the processor up. Statuses are returned and
// messages logged (tag "ToviHalCryptoStorage"); a damaged record is a status, never a halt. A record
// counts once its commit mark (`reserved` 0x0000, programmed last) is there, or, written by an
// earlier build, with `reserved` erased and its CRC holding: a write cut short by a power cut is
// stepped over, and the next write goes after it.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the two partitions lie in the network processor's key area (tovi_hal_nwp.h).
#define TOVI_HAL_CRYPTO_PARTITION_MAIN_START 0x0000u
#define TOVI_HAL_CRYPTO_PARTITION_MAIN_SIZE 0x4000u
#define TOVI_HAL_CRYPTO_PARTITION_USER_START 0x4000u
#define TOVI_HAL_CRYPTO_PARTITION_USER_SIZE 0x1000u

typedef enum __attribute__((packed)) {
    ToviHalCryptoPartitionMain = 0,  // 0x0000-0x3FFF
    ToviHalCryptoPartitionUser = 1,  // 0x4000-0x4FFF
    ToviHalCryptoPartitionMax = 2,
} ToviHalCryptoPartition;

typedef enum {
    ToviHalCryptoKeyTypeAes128 = 0,
    ToviHalCryptoKeyTypeAes192 = 1,
    ToviHalCryptoKeyTypeAes256 = 2,
    ToviHalCryptoKeyTypeHmacSha1 = 3,
    ToviHalCryptoKeyTypeHmacSha256 = 4,
    ToviHalCryptoKeyTypeHmacSha384 = 5,
    ToviHalCryptoKeyTypeHmacSha512 = 6,
    ToviHalCryptoKeyTypeEcdsaPriv224 = 7,
    ToviHalCryptoKeyTypeEcdsaPriv256 = 8,
    ToviHalCryptoKeyTypeEcdsaPub224 = 9,
    ToviHalCryptoKeyTypeEcdsaPub256 = 10,
    ToviHalCryptoKeyTypeCsrDerEcdsa256 = 11,
    ToviHalCryptoKeyTypeCrtDerEcdsa256 = 12,
    ToviHalCryptoKeyTypeMatterDAC = 13,
    ToviHalCryptoKeyTypeMatterPAI = 14,
    ToviHalCryptoKeyTypeMatterCD = 15,
    ToviHalCryptoKeyTypeMatterVID_PID = 16,
    ToviHalCryptoKeyTypeMatterSPAKE2 = 17,
    ToviHalCryptoKeyTypeNone = (int)0xFFFFFFFF,
} ToviHalCryptoKeyType;

// Only bit 0 is looked at: a flags value of all ones counts as Wrap.
typedef enum {
    ToviHalCryptoKeyFlagWrap = 1,  // the data was wrapped by the processor before storing
    ToviHalCryptoKeyFlagNone = (int)0xFFFFFFFF,
} ToviHalCryptoKeyFlag;

typedef enum __attribute__((packed)) {
    ToviHalCryptoStatusOk = 0,
    ToviHalCryptoStatusFail = 1,
    ToviHalCryptoStatusFailWrite = 2,
    ToviHalCryptoStatusStorageFull = 3,
    ToviHalCryptoStatusDuplicate = 4,
    ToviHalCryptoStatusNotFound = 5,
    ToviHalCryptoStatusErrorCrc = 6,
} ToviHalCryptoStatus;

// "ZAVR" read as a big-endian number; the flash bytes are R, V, A, Z.
#define TOVI_HAL_CRYPTO_KEY_MAGIC 0x5A415652u
#define TOVI_HAL_CRYPTO_KEY_END 0xFFFFFFFFu
#define TOVI_HAL_CRYPTO_KEY_DATA_SIZE 996u
#define TOVI_HAL_CRYPTO_KEY_ADDRESS_NONE 0xFFFFFFFFu

// A record's header in flash, little-endian. crc32 covers header bytes 0-23 followed by 996 data
// bytes: the `size` stored bytes, then zeros.
typedef struct __attribute__((packed)) {
    uint32_t magic_number;  // TOVI_HAL_CRYPTO_KEY_MAGIC; erased flash (0xFFFFFFFF) ends the records
    uint16_t reserved;      // the commit mark 0x0000 once the record is whole (0xFFFF: an earlier build's)
    uint16_t size;          // data bytes that follow the header
    uint32_t type;          // ToviHalCryptoKeyType
    uint32_t flags;         // ToviHalCryptoKeyFlag bits
    uint32_t id;            // type and id together are unique within a partition
    uint32_t reserved1;     // 0xFFFFFFFF
    uint32_t crc32;
} ToviHalCryptoKeyHeader;

// A record in memory. The data buffer (996 bytes) belongs to the record; bytes past `size` stay zero.
typedef struct __attribute__((packed)) {
    ToviHalCryptoKeyHeader header;
    uint16_t length;  // capacity of data: 996
    uint8_t* data;
    ToviHalCryptoPartition partition;
    uint32_t address;  // flash address last read from or written to; TOVI_HAL_CRYPTO_KEY_ADDRESS_NONE
} ToviHalCryptoKey;

ToviHalCryptoKey* tovi_hal_crypto_storage_alloc(ToviHalCryptoPartition partition);
void tovi_hal_crypto_storage_free(ToviHalCryptoKey* key);

// Appends the record (wrapping its data first, in the caller's record, when flags bit 0 is set).
// Duplicate when the partition holds its type and id; StorageFull when it does not fit; Fail when
// flash cannot be read or written, when the data would not fit the record once wrapped, or when the
// processor refuses the wrap; FailWrite when the read-back differs.
ToviHalCryptoStatus tovi_hal_crypto_storage_write(ToviHalCryptoKey* key);
// Reads the record of `type` and `id` of the key's partition. ErrorCrc keeps what was read; Fail for
// a damaged partition or a record larger than the data buffer.
ToviHalCryptoStatus tovi_hal_crypto_storage_read(ToviHalCryptoKey* key, ToviHalCryptoKeyType type,
                                                 uint32_t id);
// Reads the record after the one last read into `key` (the first for a fresh record), without a CRC
// check. NotFound at the end of the records, StorageFull at the partition's end.
ToviHalCryptoStatus tovi_hal_crypto_storage_get_next_key(ToviHalCryptoKey* key);

// Whether the partition holds a record of `type` and `id`: Duplicate when it does, NotFound when it
// does not (StorageFull when the partition has no room left after its records), Fail when the walk
// cannot tell.
ToviHalCryptoStatus tovi_hal_crypto_storage_find(ToviHalCryptoPartition partition, ToviHalCryptoKeyType type,
                                                 uint32_t id);
// Ok when records of the given data sizes (as stored, after any wrapping) all fit, in this order,
// after the partition's records; StorageFull when they do not; Fail when flash cannot be read.
ToviHalCryptoStatus tovi_hal_crypto_storage_fits(ToviHalCryptoPartition partition, const uint16_t* sizes,
                                                 size_t count);
// The size a record's data will have in flash: `size`, or its wrapped size when flags bit 0 is set.
uint32_t tovi_hal_crypto_storage_stored_size(ToviHalCryptoKeyType type, uint32_t flags, uint32_t size);

// 1 to 1024 bytes from the processor's true random-number generator.
ToviHalCryptoStatus tovi_hal_crypto_storage_gen_random_buf(uint8_t* buf, size_t size);

// Stores the public key (EcdsaPub224 or EcdsaPub256, the same id) of a plain ECDSA private key record.
ToviHalCryptoStatus tovi_hal_crypto_storage_gen_asymmetric_pub_key(ToviHalCryptoKey* key);
// Stores a certificate signing request (CsrDerEcdsa256, DER, the same id, flags 0) for a plain P-256
// private key record, with `subject_name` ("CN=..., O=..., C=...").
ToviHalCryptoStatus tovi_hal_crypto_storage_gen_csr_der_ecdsa256(ToviHalCryptoKey* key,
                                                                 const char* subject_name);

#ifdef __cplusplus
}
#endif
