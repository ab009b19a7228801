// The key store over the simulated network processor's common flash. What the store writes is read
// back from the flash image by a decoder of this test's own (the record layout and a bitwise CRC-32),
// public keys are checked against RFC 6979's key pairs, and the stored certificate request against
// OpenSSL's `openssl req -verify`.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fw_test.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <command_output.h>
#include <test_bytes.h>
#include <tovi_fixture.h>
#include <unistd.h>

#include "fresh_processor.h"
#include "keystore_flash.h"
#include <tovi_hal/tovi_hal_crypto.h>
#include <tovi_hal/tovi_hal_crypto_storage.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

using ::testing::HasSubstr;

namespace {

using test_bytes::Bytes;
using test_bytes::hex;
using test_bytes::to_hex;
using test_command::run_command;

// Drives the key store through its HAL calls and judges the result by reading the simulated flash
// directly. The bounds are the inclusive addresses of two partitions that the store walks
// separately. in_firmware() gives a test erased flash and the processor's crypto hold; inside it
// write_key(), read_key() and list() wrap the HAL's alloc, use and free of a key. decode() reads
// an unbroken chain of records, while whole_records() also finds its way past torn bytes, which
// the power-cut tests need. Tests of damage build header bytes by hand and poke them into flash,
// past the store's own checks.
constexpr uint32_t kMainFirst = 0x0000, kMainLast = 0x3FFF, kUserFirst = 0x4000, kUserLast = 0x4FFF;

// ---- The test's own decoder of the record layout ----

uint32_t crc32_bitwise(const Bytes& bytes) {
    // Works on the reflected polynomial one bit at a time. 0u - (crc & 1u) is a mask: a low bit of
    // 1 gives 0xFFFFFFFF and lets the polynomial through, a low bit of 0 gives 0 and leaves only
    // the shift. The register starts as all ones, so leading zero bytes still change the result.
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint32_t le32(const Bytes& b, size_t at) {
    // The casts come before the shifts so that a high byte of 0x80 or more is not shifted into the
    // sign of an int. The bytes 52 56 41 5A give 0x5A415652, the magic that decode() looks for.
    // The caller has to keep at + 3 inside the bytes.
    return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}
uint16_t le16(const Bytes& b, size_t at) {
    return (uint16_t)(b[at] | b[at + 1] << 8);
}

// One record as parsed from flash. The header takes 28 bytes: magic at 0, reserved at 4, size at
// 6, then type, flags, id, reserved1 and crc as 32-bit words from 8 to 24, with the data right
// after it. address is where the magic stands, and crc_ok is this decoder's own verdict, not a
// stored field.
struct Record {
    uint32_t address;
    uint32_t magic;
    uint16_t reserved;
    uint16_t size;
    uint32_t type;
    uint32_t flags;
    uint32_t id;
    uint32_t reserved1;
    uint32_t crc;
    Bytes data;
    bool crc_ok;
};

// The records of one partition, in flash order, as the flash image holds them.
std::vector<Record> decode(uint32_t first, uint32_t last) {
    const Bytes image = keystore_flash_bytes(first, last - first + 1);
    std::vector<Record> out;
    size_t p = 0;
    // A header is read only where it ends before the partition's last address. The chain has no
    // count or end marker: the first position without the magic, such as erased flash, ends it, so
    // nothing behind a gap is returned.
    while (first + p + 28 <= last) {
        Record r{};
        r.address = first + (uint32_t)p;
        r.magic = le32(image, p);
        if (r.magic != 0x5A415652u) break;
        EXPECT_EQ(Bytes(image.begin() + p, image.begin() + p + 4), (Bytes{'R', 'V', 'A', 'Z'}));
        r.reserved = le16(image, p + 4);
        r.size = le16(image, p + 6);
        r.type = le32(image, p + 8);
        r.flags = le32(image, p + 12);
        r.id = le32(image, p + 16);
        r.reserved1 = le32(image, p + 20);
        r.crc = le32(image, p + 24);
        r.data.assign(image.begin() + p + 28, image.begin() + p + 28 + r.size);
        // The CRC covers the 24 header bytes in front of the crc field, then the data, then zeros
        // up to the full 996-byte data buffer. A 16-byte key is thus checked over 24 + 16 + 980 =
        // 1020 bytes. The reserved field goes in as it stands in flash, so the commit mark is part
        // of the sum.
        Bytes covered(image.begin() + p, image.begin() + p + 24);
        covered.insert(covered.end(), r.data.begin(), r.data.end());
        covered.resize(24 + 996, 0);
        r.crc_ok = crc32_bitwise(covered) == r.crc;
        out.push_back(r);
        p += 28 + r.size;
    }
    return out;
}

// ---- Helpers in firmware ----

void in_firmware(std::function<void()> body) {
    // The erase comes after the fresh processor is up, so a test begins with both partitions
    // empty. If the hold is refused, the ASSERT leaves before the body runs. An ASSERT that fails
    // inside the body returns from the body alone, and the hold is still released.
    tovi_test::run_in_thread([&] {
        test_nwp::FreshProcessor nwp("keystore");
        keystore_flash_erase_all();
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand), 0u);
        body();
        tovi_hal_nwp_release(ToviHalNwpUserCryptoCommand);
    });
}

ToviHalCryptoStatus write_key(ToviHalCryptoPartition partition, uint32_t type, uint32_t id, uint32_t flags,
                              const Bytes& data, uint32_t* address = nullptr) {
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    key->header.type = type;
    key->header.id = id;
    key->header.flags = flags;
    key->header.size = (uint16_t)data.size();
    if (!data.empty()) memcpy(key->data, data.data(), data.size());
    const ToviHalCryptoStatus status = tovi_hal_crypto_storage_write(key);
    if (address) *address = key->address;
    tovi_hal_crypto_storage_free(key);
    return status;
}

struct ReadResult {
    ToviHalCryptoStatus status;
    ToviHalCryptoKeyHeader header;
    Bytes data;
    uint32_t address;
};

ReadResult read_key(ToviHalCryptoPartition partition, uint32_t type, uint32_t id) {
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    ReadResult r;
    r.status = tovi_hal_crypto_storage_read(key, (ToviHalCryptoKeyType)type, id);
    r.header = key->header;
    // The amount comes from key->length and not from header.size, so callers cut data down to
    // header.size before they compare. The fields are copied whatever the status is, which lets a
    // test look at what a read with a CRC error left in them.
    r.data.assign(key->data, key->data + key->length);
    r.address = key->address;
    tovi_hal_crypto_storage_free(key);
    return r;
}

std::vector<std::pair<uint32_t, uint32_t>> list(ToviHalCryptoPartition partition, ToviHalCryptoStatus* end) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(partition);
    // The same key object goes into each call, starting as alloc left it, and each Ok moves on to
    // the next record in flash order. The status that stops the walk is kept for the caller
    // because it tells the endings apart: NotFound at free space, StorageFull when no further
    // header fits, Fail at damage.
    while ((*end = tovi_hal_crypto_storage_get_next_key(key)) == ToviHalCryptoStatusOk) {
        out.emplace_back((uint32_t)key->header.type, (uint32_t)key->header.id);
    }
    tovi_hal_crypto_storage_free(key);
    return out;
}

// ---- Layout, placement, lookups ----

TEST(KeyStore, RecordsLandBackToBackFromThePartitionsStartWithTheirLayoutAndCrc) {
    in_firmware([] {
        for (auto [partition, first, last] :
             {std::tuple{ToviHalCryptoPartitionMain, kMainFirst, kMainLast},
              std::tuple{ToviHalCryptoPartitionUser, kUserFirst, kUserLast}}) {
            SCOPED_TRACE((int)partition);
            EXPECT_EQ(read_key(partition, 0, 1).status, ToviHalCryptoStatusNotFound);
            ToviHalCryptoStatus end;
            EXPECT_TRUE(list(partition, &end).empty());
            EXPECT_EQ(end, ToviHalCryptoStatusNotFound);

            uint32_t at = 0;
            const Bytes aes = hex("000102030405060708090a0b0c0d0e0f");
            ASSERT_EQ(write_key(partition, ToviHalCryptoKeyTypeAes128, 1, 0, aes, &at),
                      ToviHalCryptoStatusOk);
            EXPECT_EQ(at, first);
            const Bytes cert(700, 0xC3);
            ASSERT_EQ(write_key(partition, ToviHalCryptoKeyTypeCrtDerEcdsa256, 0xDEADBEEF, 0x40, cert, &at),
                      ToviHalCryptoStatusOk);
            // The second header follows the first record without a gap: 28 header bytes and 16
            // data bytes put it at offset 44, which is 0x002C in the main partition and 0x402C in
            // the user one.
            EXPECT_EQ(at, first + 28 + 16);

            const std::vector<Record> records = decode(first, last);
            ASSERT_EQ(records.size(), 2u);
            const Record& r = records[1];
            EXPECT_EQ(r.reserved, 0x0000);  // the commit mark, programmed last
            EXPECT_EQ(r.size, 700);
            EXPECT_EQ(r.type, (uint32_t)ToviHalCryptoKeyTypeCrtDerEcdsa256);
            EXPECT_EQ(r.flags, 0x40u);
            EXPECT_EQ(r.id, 0xDEADBEEFu);
            EXPECT_EQ(r.reserved1, 0xFFFFFFFFu);
            EXPECT_EQ(r.data, cert);
            EXPECT_TRUE(records[0].crc_ok);
            EXPECT_TRUE(r.crc_ok);
            EXPECT_EQ(records[0].data, aes);

            const ReadResult back = read_key(partition, ToviHalCryptoKeyTypeCrtDerEcdsa256, 0xDEADBEEF);
            EXPECT_EQ(back.status, ToviHalCryptoStatusOk);
            EXPECT_EQ(back.address, first + 44);
            EXPECT_EQ(Bytes(back.data.begin(), back.data.begin() + 700), cert);
            EXPECT_EQ(back.header.crc32, r.crc);
            EXPECT_EQ(list(partition, &end),
                      (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {12, 0xDEADBEEF}}));
            EXPECT_EQ(end, ToviHalCryptoStatusNotFound);
        }
        // The check value of the CRC the decoder uses.
        EXPECT_EQ(crc32_bitwise(Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
    });
}

// Flash is the store's only state: what a firmware wrote is read back after a restart, from the
// flash file.
TEST(KeyStore, KeysSurviveARestartOfTheFirmware) {
    in_firmware([] {
        ASSERT_EQ(
            write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeHmacSha256, 0x77, 1, Bytes(32, 0x5C)),
            ToviHalCryptoStatusOk);
        const Bytes before = keystore_flash_bytes(0, 0x5000);
        // Stands in for the restart by taking the flash from its file again, so a write that had
        // not reached the file would show as a difference. The 0x5000 bytes compared span both
        // partitions.
        sim_nwp_flash_reload();
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), before);
        const ReadResult r = read_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeHmacSha256, 0x77);
        EXPECT_EQ(r.status, ToviHalCryptoStatusOk);
        EXPECT_EQ(r.header.size, 32);
        EXPECT_EQ(r.address, kUserFirst);
    });
}

TEST(KeyStore, ADuplicateIsRefusedAndLeavesFlashUnchangedAnotherIdIsStoredAfterIt) {
    in_firmware([] {
        const Bytes key(32, 0x11);
        ASSERT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes256, 7, 0, key),
                  ToviHalCryptoStatusOk);
        const Bytes before = keystore_flash_bytes(0, 0x5000);
        // The second write differs in data and length, 16 bytes against 32, and is still refused:
        // within a partition, type and id alone identify a record. The unchanged image shows that
        // the search comes before any programming.
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes256, 7, 0, Bytes(16, 2)),
                  ToviHalCryptoStatusDuplicate);
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), before);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Key with type 2 and id 0x00000007 already exists"));
        uint32_t at = 0;
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes256, 8, 0, key, &at),
                  ToviHalCryptoStatusOk);
        EXPECT_EQ(at, 28u + 32u);
        // The same type and id in the other partition is another record.
        EXPECT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes256, 7, 0, key),
                  ToviHalCryptoStatusOk);
    });
}

// A 24-byte AES key stored with the Wrap flag takes 32 bytes, and a flags value of all ones wraps too;
// the stored bytes are the processor's wrapped form of the key.
TEST(KeyStore, WrappedKeysAreStoredInTheirWrappedSize) {
    in_firmware([] {
        const Bytes key = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
        ASSERT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes192, 1, 1, key),
                  ToviHalCryptoStatusOk);
        ASSERT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes192, 2, 0xFFFFFFFF, key),
                  ToviHalCryptoStatusOk);
        ASSERT_EQ(
            write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeHmacSha256, 3, 1, Bytes(65, 0x33)),
            ToviHalCryptoStatusOk);
        const std::vector<Record> records = decode(kMainFirst, kMainLast);
        ASSERT_EQ(records.size(), 3u);
        Bytes padded = key;
        padded.resize(32, 0);
        // This is the configuration of the last wrap, the HMAC key's, and its IV is used below to
        // unwrap the first two records, so the check counts on these wraps sharing one IV. iv
        // points into this local copy, which therefore has to outlive the loop.
        const sl_si91x_wrap_config_t wrap = sim_nwp_crypto_last_wrap();
        const uint8_t* iv = wrap.wrap_iv;
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(records[i].size, 32);
            EXPECT_TRUE(records[i].crc_ok);
            EXPECT_EQ(sim_nwp_crypto_unwrap(records[i].data.data(), 32, iv), padded);
        }
        EXPECT_EQ(records[2].size, 128) << "HMAC-SHA-256 pads above 64 bytes to a multiple of 64";
    });
}

TEST(KeyStore, AnAlteredDataByteReadsAsACrcErrorWithTheFieldsFilled) {
    in_firmware([] {
        ASSERT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes128, 5, 0, Bytes(16, 0xA5)),
                  ToviHalCryptoStatusOk);
        // Offset 28 skips the header and 3 picks a data byte. The header stays intact, so the walk
        // still finds the record by type and id, and the mismatch shows only once the data is
        // checked. The read then reports the CRC error but leaves the altered bytes and the
        // address in the key.
        keystore_flash_poke(kUserFirst + 28 + 3, Bytes{0x00});
        const ReadResult r = read_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes128, 5);
        EXPECT_EQ(r.status, ToviHalCryptoStatusErrorCrc);
        EXPECT_EQ(r.header.id, 5u);
        EXPECT_EQ(r.header.size, 16);
        EXPECT_EQ(r.data[3], 0x00);
        EXPECT_EQ(r.address, kUserFirst);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Error: Key CRC32 mismatch for read key\r\n"));
    });
}

// The user partition ends at 0x4FFF, never used: a record may end at 0x4FFE at most, and then the
// partition has no room for another header.
TEST(KeyStore, ARecordThatWouldReachTheLastAddressIsRefused) {
    in_firmware([] {
        // 4 records of 28 + 996 bytes fill 0x4000-0x4FFF; three and a smaller one end just before the end.
        for (uint32_t id = 0; id < 3; ++id) {
            ASSERT_EQ(
                write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, id, 0, Bytes(996, 1)),
                ToviHalCryptoStatusOk);
        }
        const uint32_t used = 3 * 1024;
        // Three records take 3072 bytes, so room is 4095 - 3072 - 28 = 995. A record of 996 data
        // bytes would end on 0x4FFF and is refused; 995 bytes end on 0x4FFE and fit. The refusal
        // has to leave flash alone, or the smaller record could not take the same place and the
        // same id.
        const uint32_t room = 0x0FFF - used - 28;  // data bytes up to 0x4FFF, exclusive
        EXPECT_EQ(
            write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, 9, 0, Bytes(room + 1, 2)),
            ToviHalCryptoStatusStorageFull);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Key exceeds storage limits"));
        EXPECT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, 9, 0, Bytes(room, 2)),
                  ToviHalCryptoStatusOk);
        EXPECT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes(16, 2)),
                  ToviHalCryptoStatusStorageFull);
        ToviHalCryptoStatus end;
        EXPECT_EQ(list(ToviHalCryptoPartitionUser, &end).size(), 4u);
        EXPECT_EQ(end, ToviHalCryptoStatusStorageFull);
    });
}

TEST(KeyStore, FlashFailuresAreReturnedAndTheAddressIsKept) {
    in_firmware([] {
        const Bytes key(16, 3);
        struct Case {
            const char* name;
            std::function<void()> fault;
            const char* line;
        };
        // Each fault hits a later step of one write: the search for a duplicate, the header, then
        // the data. The last one cuts the power after one completed flash operation, so the header
        // is written and the data write is the first to fail.
        const Case cases[] = {
            {"walk read", [] { keystore_flash_fail(KeystoreFlashOp::Read, SL_STATUS_TIMEOUT); },
             "Failed to read from NWP flash: 0x00000007\r\n"},
            {"header write", [] { keystore_flash_fail(KeystoreFlashOp::Write, SL_STATUS_TIMEOUT); },
             "Failed to write to NWP flash: 0x00000007\r\n"},
            {"data write", [] { sim_nwp_flash_cut_power_after(1); },
             "Failed to write to NWP flash: 0x00000001\r\n"},
        };
        uint32_t id = 100;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            c.fault();
            ToviHalCryptoKey* k = tovi_hal_crypto_storage_alloc(ToviHalCryptoPartitionMain);
            k->header.type = ToviHalCryptoKeyTypeAes128;
            k->header.id = id++;
            k->header.size = 16;
            EXPECT_EQ(tovi_hal_crypto_storage_write(k), ToviHalCryptoStatusFail);
            EXPECT_EQ(k->address, TOVI_HAL_CRYPTO_KEY_ADDRESS_NONE);
            tovi_hal_crypto_storage_free(k);
            EXPECT_THAT(tovi_test::log_text(), HasSubstr(c.line));
            // -1 brings the power back. The erase then removes the header that the data case
            // leaves without its data, so the next case starts on empty flash.
            sim_nwp_flash_cut_power_after(-1);
            keystore_flash_erase_all();
        }
    });
}

// ---- Damaged partitions give statuses, not halts or overruns ----

TEST(KeyStore, DamagedHeadersAndOversizedRecordsAreFailNotACrashOrAnOverrun) {
    in_firmware([] {
        ASSERT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes(16, 1)),
                  ToviHalCryptoStatusOk);
        // A record raw-restored with a size past the data buffer, then a header that is no record.
        Bytes huge = keystore_flash_bytes(0, 28);
        huge[16] = 2;                    // id 2
        huge[6] = 0xE5, huge[7] = 0x03;  // size 997
        keystore_flash_poke(44, huge);
        keystore_flash_poke(44 + 28 + 997, Bytes{0x12, 0x34, 0x56, 0x78});

        EXPECT_EQ(read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 2).status,
                  ToviHalCryptoStatusFail);
        ToviHalCryptoStatus end;
        EXPECT_EQ(list(ToviHalCryptoPartitionMain, &end).size(), 1u);
        EXPECT_EQ(end, ToviHalCryptoStatusFail);
        // Past the oversized record the walk meets the damaged header.
        EXPECT_EQ(read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 3).status,
                  ToviHalCryptoStatusFail);
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 3, 0, Bytes(16, 1)),
                  ToviHalCryptoStatusFail);
        // A read stops at the record it looks for. Key 1 lies in front of the damage and stays
        // readable, although a write, which has to search the chain for a duplicate and for free
        // space, is refused.
        EXPECT_EQ(read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1).status,
                  ToviHalCryptoStatusOk);
    });
}

// ---- Sizes are settled before anything is wrapped or written ----

TEST(KeyStore, KeysThatPassTheRecordOnceWrappedAreFailNotACrash) {
    struct Case {
        uint32_t type;
        uint16_t size;
    };
    // These sizes fit plain but not once padded. 993 and 996 rise to at least 1008 in 16-byte AES
    // blocks, and 961 rises to 1024 in steps of 64. For HMAC-SHA-512, 897 would become 960 in
    // steps of 64 and still fit; it is refused because its step is 128, which gives 1024.
    static const Case cases[] = {
        {ToviHalCryptoKeyTypeMatterSPAKE2, 993},
        {ToviHalCryptoKeyTypeMatterSPAKE2, 996},
        {ToviHalCryptoKeyTypeHmacSha256, 961},
        {ToviHalCryptoKeyTypeHmacSha512, 897},
    };
    in_firmware([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.size);
            EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, c.type, c.size, 1, Bytes(c.size, 9)),
                      ToviHalCryptoStatusFail);
        }
        // Checked before the write of 992 bytes, which does wrap. A count of zero shows that the
        // padded size is settled before the processor is asked. 992 is a multiple of 16 already
        // and does not grow.
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::Wrap), 0u);
        EXPECT_TRUE(decode(kMainFirst, kMainLast).empty());
        // The largest that fits.
        EXPECT_EQ(
            write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterSPAKE2, 1, 1, Bytes(992, 9)),
            ToviHalCryptoStatusOk);
    });
}

TEST(KeyStore, AWrapTheProcessorRefusesIsFailAndWritesNothing) {
    in_firmware([] {
        // The fault is used up by one call. The second write of the same type and id then
        // succeeds, which shows that the first left no record behind, not even one that would
        // count as a duplicate.
        sim_nwp_inject_status("sl_si91x_wrap", SL_STATUS_TIMEOUT, 1);
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 1, Bytes(16, 4)),
                  ToviHalCryptoStatusFail);
        EXPECT_TRUE(decode(kMainFirst, kMainLast).empty());
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 1, Bytes(16, 4)),
                  ToviHalCryptoStatusOk);
    });
}

// ---- Random bytes ----

TEST(KeyStore, RandomBytesRetryOnlyWhileTheGeneratorAsksToReadAgainTenTimesAtMost) {
    in_firmware([] {
        uint8_t buf[64] = {};
        // Nine refusals leave the tenth and last attempt to succeed, so Ok comes with 10 calls.
        // Ten refusals below give Fail after the same 10 calls: no eleventh attempt is made.
        sim_nwp_inject_status("sl_si91x_trng_get_random_num", SL_STATUS_TRNG_DUPLICATE_ENTROPY, 9);
        EXPECT_EQ(tovi_hal_crypto_storage_gen_random_buf(buf, sizeof(buf)), ToviHalCryptoStatusOk);
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::TrngGetRandom), 10u);
        EXPECT_EQ(sim_nwp_trng_key().size(), 4u);

        sim_nwp_crypto_reset();
        sim_nwp_inject_status("sl_si91x_trng_get_random_num", SL_STATUS_TRNG_DUPLICATE_ENTROPY, 10);
        EXPECT_EQ(tovi_hal_crypto_storage_gen_random_buf(buf, sizeof(buf)), ToviHalCryptoStatusFail);
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::TrngGetRandom), 10u);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Failed to get random numbers: 0x00000b62\r\n"));

        sim_nwp_crypto_reset();
        // Status 7 is not a request to read again, so it ends the attempt after one call. The
        // reset before it puts the call counter back to zero; without it the ten calls above would
        // be counted in.
        sim_nwp_inject_status("sl_si91x_trng_get_random_num", 7, 1);
        EXPECT_EQ(tovi_hal_crypto_storage_gen_random_buf(buf, 1), ToviHalCryptoStatusFail);
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::TrngGetRandom), 1u);

        // The entropy check and the key programming run again for these calls, although earlier
        // calls in the test had passed them; otherwise the injected faults would not be met. Each
        // failure has a log line of its own that carries the status.
        sim_nwp_inject_status("sl_si91x_trng_entropy", 7, 1);
        EXPECT_EQ(tovi_hal_crypto_storage_gen_random_buf(buf, 1), ToviHalCryptoStatusFail);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Failed to check TRNG entropy: 0x00000007\r\n"));
        sim_nwp_inject_status("sl_si91x_trng_program_key", 7, 1);
        EXPECT_EQ(tovi_hal_crypto_storage_gen_random_buf(buf, 1), ToviHalCryptoStatusFail);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("Failed to program TRNG key: 0x00000007\r\n"));
    });
}

TEST(KeyStoreDeathTest, RandomBufferSizesOutsideOneTo1024Crash) {
    static uint8_t buf[1025];
    for (size_t size : {0u, 1025u}) {
        SCOPED_TRACE(size);
        EXPECT_FW_CRASH(in_firmware([&] { tovi_hal_crypto_storage_gen_random_buf(buf, size); }),
                        "tovi_check failed");
    }
}

// ---- Derivations ----

TEST(KeyStore, PublicKeysMatchTheRfc6979KeyPairs) {
    struct Case {
        uint32_t type;
        const char* x;
        const char* point;
    };
    // Each point is in uncompressed form: a byte 04, then both coordinates. The 224-bit curve
    // gives 1 + 28 + 28 = 57 bytes, the 256-bit one 1 + 32 + 32 = 65.
    static const Case cases[] = {
        {ToviHalCryptoKeyTypeEcdsaPriv224, "F220266E1105BFE3083E03EC7A3A654651F45E37167E88600BF257C1",
         "0400CF08DA5AD719E42707FA431292DEA11244D64FC51610D94B130D6CEEAB6F3DEBE455E3DBF85416F7030CBD94F34F2D6"
         "F232C"
         "69F3C1385A"},
        {ToviHalCryptoKeyTypeEcdsaPriv256, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
         "0460FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB67903FE1008B8BC99A41AE9E95628BC64F"
         "2F1B2"
         "0C2D7E9F5177A3C294D4462299"},
    };
    in_firmware([] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.type);
            ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(ToviHalCryptoPartitionUser);
            const Bytes x = hex(c.x);
            key->header.type = c.type;
            key->header.id = 0x51;
            // Bit 0 asks for wrapping. The public key is expected with 0x0000FF00: that bit is
            // cleared, as the point is stored plain, and the other bits carry over from the
            // private key.
            key->header.flags = 0x0000FF01;
            key->header.size = (uint16_t)x.size();
            memcpy(key->data, x.data(), x.size());
            EXPECT_EQ(tovi_hal_crypto_storage_gen_asymmetric_pub_key(key), ToviHalCryptoStatusOk);
            tovi_hal_crypto_storage_free(key);
            // The public type is the private type plus 2, under the same id. The private key
            // itself is not written to flash here, and both cases can share id 0x51 because their
            // types differ.
            const ReadResult pub = read_key(ToviHalCryptoPartitionUser, c.type + 2, 0x51);
            ASSERT_EQ(pub.status, ToviHalCryptoStatusOk);
            const Bytes point = hex(c.point);
            EXPECT_EQ(Bytes(pub.data.begin(), pub.data.begin() + pub.header.size), point);
            EXPECT_EQ(pub.header.flags, 0x0000FF00u);
        }
    });
}

// The request made from a stored key is accepted by OpenSSL, carries the subject, and holds the
// public key stored beside it.
TEST(KeyStore, TheStoredCertificateRequestVerifiesWithOpenSsl) {
    static Bytes der, pub;
    in_firmware([] {
        ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(ToviHalCryptoPartitionMain);
        const Bytes x = hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721");
        key->header.type = ToviHalCryptoKeyTypeEcdsaPriv256;
        key->header.id = 5;
        key->header.size = 32;
        memcpy(key->data, x.data(), 32);
        ASSERT_EQ(tovi_hal_crypto_storage_gen_asymmetric_pub_key(key), ToviHalCryptoStatusOk);
        ASSERT_EQ(tovi_hal_crypto_storage_gen_csr_der_ecdsa256(key, "CN=Plug 0042, O=Zavrine Test, C=SI"),
                  ToviHalCryptoStatusOk);
        tovi_hal_crypto_storage_free(key);
        const ReadResult csr = read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeCsrDerEcdsa256, 5);
        ASSERT_EQ(csr.status, ToviHalCryptoStatusOk);
        EXPECT_EQ(csr.header.flags, 0u);
        der.assign(csr.data.begin(), csr.data.begin() + csr.header.size);
        const ReadResult p = read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeEcdsaPub256, 5);
        pub.assign(p.data.begin(), p.data.begin() + p.header.size);
    });
    const std::string path = ::testing::TempDir() + "keystore_csr.der";
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(der.data(), 1, der.size(), f);
    fclose(f);
    // openssl reports the verification on stderr, so 2>&1 is needed for the text check to see it.
    // The subject is expected with spaces around the equals signs, which is how the tool prints
    // it, not how it was passed in.
    const auto verify = run_command("openssl req -inform DER -in " + path + " -noout -verify -subject 2>&1");
    EXPECT_THAT(verify.text, HasSubstr("verify OK"));
    EXPECT_THAT(verify.text, HasSubstr("CN = Plug 0042, O = Zavrine Test, C = SI"));
    EXPECT_EQ(verify.status, 0) << verify.text;
    // The request's public key, as OpenSSL prints it, is the stored one.
    const std::string text = run_command("openssl req -inform DER -in " + path + " -noout -text 2>&1").text;
    std::string digits;
    // The key is printed as colon-separated bytes over several indented lines, so only the hex
    // digits are kept. The stop at 130 digits, two for each of the 65 bytes of the point, keeps
    // letters of the text behind the key from being taken as digits.
    for (char c : text.substr(text.find("pub:") + 4, 300)) {
        if (isxdigit((unsigned char)c)) digits += (char)tolower(c);
        if (digits.size() == 130) break;
    }
    EXPECT_EQ(digits, to_hex(pub));
}

// A long subject makes a request longer than a record holds: refused, nothing stored, no overrun.
TEST(KeyStore, ACertificateRequestPastTheRecordIsFail) {
    in_firmware([] {
        ToviHalCryptoKey* key = tovi_hal_crypto_storage_alloc(ToviHalCryptoPartitionMain);
        key->header.type = ToviHalCryptoKeyTypeEcdsaPriv256;
        key->header.size = 32;
        memcpy(key->data, hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721").data(), 32);
        // Five names of 200 characters are 1000 bytes before any DER framing, already more than
        // the 996 a record can hold.
        const std::string part(200, 'q');
        const std::string subject =
            "CN=" + part + ", O=" + part + ", OU=" + part + ", L=" + part + ", ST=" + part;
        EXPECT_EQ(tovi_hal_crypto_storage_gen_csr_der_ecdsa256(key, subject.c_str()),
                  ToviHalCryptoStatusFail);
        tovi_hal_crypto_storage_free(key);
        EXPECT_TRUE(decode(kMainFirst, kMainLast).empty());
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("does not fit a key record"));
    });
}

}  // namespace

// ---- Power cuts inside a key's write ----

namespace {

// The whole records of a partition as this test reads the layout: a record is whole where its magic
// stands, its commit mark (0x0000 in `reserved`) is programmed or, for a record of an earlier build,
// `reserved` is erased, and its CRC holds. Anything else is skipped byte by byte.
std::map<std::pair<uint32_t, uint32_t>, Bytes> whole_records(uint32_t first, uint32_t last) {
    const Bytes image = keystore_flash_bytes(first, last - first + 1);
    std::map<std::pair<uint32_t, uint32_t>, Bytes> out;
    const size_t end = last - first;  // the last byte is never used
    // Unlike decode(), this scan goes on after a position without a record. After a cut the store
    // places the next record behind the torn bytes, at an address that no header gives.
    for (size_t p = 0; p + 28 <= end;) {
        const uint16_t size = le16(image, p + 6), reserved = le16(image, p + 4);
        // The size is checked against the buffer and the partition before any data byte is copied,
        // since in a torn header it can hold any mix of bits. p + 28 + size may equal end, so the
        // last byte a record can use is the one before the partition's last.
        if (le32(image, p) != 0x5A415652u || size > 996 || p + 28 + size > end ||
            (reserved != 0x0000 && reserved != 0xFFFF)) {
            p++;
            continue;
        }
        // reserved goes into the sum as it stands. A new record's CRC is worked out with the mark
        // already at 0x0000, so while the mark is still erased (0xFFFF) the CRC fails and the
        // record does not count. A record of an earlier build has its CRC over 0xFFFF and passes.
        Bytes covered(image.begin() + p, image.begin() + p + 24);
        covered.insert(covered.end(), image.begin() + p + 28, image.begin() + p + 28 + size);
        covered.resize(24 + 996, 0);
        if (crc32_bitwise(covered) != le32(image, p + 24)) {
            // The step is one byte and not the record's size, because the size in a torn header
            // would lead to a wrong place and could jump over a good record.
            p++;
            continue;
        }
        EXPECT_FALSE(out.count({le32(image, p + 8), le32(image, p + 16)})) << "a record twice at " << p;
        out[{le32(image, p + 8), le32(image, p + 16)}] =
            Bytes(image.begin() + p + 28, image.begin() + p + 28 + size);
        p += 28 + size;
    }
    return out;
}

struct Key {
    ToviHalCryptoPartition partition;
    uint32_t type, id, flags;
    Bytes data;
};

// Data that programs every kind of byte, 0xFF (nothing to program) among them.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes out(n);
    // 37 is odd, so the products run through all 256 byte values before any repeats. With seed 1
    // the bytes are 1, 38, 75 and so on, and at i = 7 the cast wraps 260 to 4. Different seeds
    // keep the data of the keys apart.
    for (size_t i = 0; i < n; ++i) out[i] = (uint8_t)(seed + i * 37);
    return out;
}

// What a key reads back as through the HAL: its data (as stored, wrapped or not), or the status.
std::pair<ToviHalCryptoStatus, Bytes> stored(const Key& k) {
    const ReadResult r = read_key(k.partition, k.type, k.id);
    return {r.status, Bytes(r.data.begin(), r.data.begin() + r.header.size)};
}

}  // namespace

// A cut at every byte of each flash operation of a key's write (header, data, commit mark), the byte
// at the cut with a random part of its bits programmed (the seed is printed). After the restart the
// earlier keys read back, the cut key is whole or absent (never a Duplicate that cannot be read, nor
// a phantom in the list), and the store takes the cut key again and a new one; this test's own
// decoder of the flash image agrees.
TEST(KeyStorePowerCut, ACutAtAnyByteOfAKeysWriteLosesAtMostThatKey) {
    in_firmware([] {
        const std::vector<Key> earlier = {
            {ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 0, pattern(16, 1)},
            {ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 2, 0, pattern(300, 2)},
            {ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes256, 3, 1, pattern(32, 3)},
        };
        const std::vector<Key> cut_keys = {
            {ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterDAC, 7, 0, pattern(90, 7)},
            {ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeHmacSha256, 7, 1, pattern(20, 8)},
        };
        const Key fresh{ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterPAI, 9, 0, pattern(500, 9)};

        std::map<std::pair<uint32_t, uint32_t>, Bytes> before;
        for (const Key& k : earlier)
            ASSERT_EQ(write_key(k.partition, k.type, k.id, k.flags, k.data), ToviHalCryptoStatusOk);
        for (const Key& k : earlier) before[{k.type, k.id}] = stored(k).second;
        // Holds the flash with just the earlier keys on it, and each cut starts from this image.
        // The values in before were read through the HAL because the third key is stored wrapped,
        // so its flash bytes differ from k.data.
        const Bytes base = keystore_flash_bytes(0, SIM_NWP_COMMON_FLASH_SIZE);
        ASSERT_EQ(whole_records(kMainFirst, kMainLast), before);

        const uint32_t seed = (uint32_t)time(nullptr);
        printf("key store byte sweep: seed %u\n", seed);
        std::mt19937 random(seed);
        size_t cuts = 0;
        for (const Key& cut_key : cut_keys) {
            // The operations of this write, from a run without a cut.
            keystore_flash_poke(0, base);
            sim_nwp_flash_reload();
            ASSERT_EQ(write_key(cut_key.partition, cut_key.type, cut_key.id, cut_key.flags, cut_key.data),
                      ToviHalCryptoStatusOk);
            const Bytes whole_value = stored(cut_key).second;
            std::vector<uint32_t> lengths;
            for (uint64_t i = 0; i < sim_nwp_flash_operations(); ++i)
                lengths.push_back(sim_nwp_flash_operation(i, nullptr));
            ASSERT_EQ(lengths.size(), 3u);  // header, data, commit mark

            for (size_t op = 0; op < lengths.size(); ++op) {
                for (uint32_t byte = 0; byte < lengths[op]; ++byte) {
                    const uint8_t bits = (uint8_t)random();
                    SCOPED_TRACE(testing::Message() << "key " << cut_key.type << ", cut in operation " << op
                                                    << " at byte " << byte << " bits 0x" << std::hex
                                                    << (int)bits << ", seed " << std::dec << seed);
                    cuts++;
                    // The image undoes what the round before wrote, the cut key and the fresh one
                    // included. Without it the next write would be a Duplicate and would not reach
                    // the cut.
                    keystore_flash_poke(0, base);
                    sim_nwp_flash_reload();
                    sim_nwp_flash_cut_power_at((int64_t)op, byte, bits);
                    EXPECT_EQ(
                        write_key(cut_key.partition, cut_key.type, cut_key.id, cut_key.flags, cut_key.data),
                        ToviHalCryptoStatusFail);
                    // The power comes back: the firmware starts again on the flash file.
                    sim_nwp_flash_cut_power_after(-1);
                    sim_nwp_flash_reload();

                    auto found = whole_records(kMainFirst, kMainLast);
                    // The status of the write cannot settle this. When the cut falls in the last
                    // byte of the commit mark and all the bits that byte needs got programmed, the
                    // record is whole although the caller was told Fail. So the flash decides, and
                    // the HAL's answers below have to agree with it.
                    const bool cut_whole = found.count({cut_key.type, cut_key.id}) != 0;
                    auto expected = before;
                    if (cut_whole) expected[{cut_key.type, cut_key.id}] = whole_value;
                    ASSERT_EQ(found, expected);
                    for (const Key& k : earlier)
                        ASSERT_EQ(stored(k), std::make_pair(ToviHalCryptoStatusOk, before[{k.type, k.id}]));
                    // An unfinished record has to read as absent, not as a CRC error or Fail, or
                    // one lost write would look like damage to the partition.
                    ASSERT_EQ(stored(cut_key).first,
                              cut_whole ? ToviHalCryptoStatusOk : ToviHalCryptoStatusNotFound);
                    ToviHalCryptoStatus end;
                    std::vector<std::pair<uint32_t, uint32_t>> listed;
                    for (const Key& k : earlier) listed.emplace_back(k.type, k.id);
                    if (cut_whole) listed.emplace_back(cut_key.type, cut_key.id);
                    ASSERT_EQ(list(ToviHalCryptoPartitionMain, &end), listed);
                    ASSERT_EQ(end, ToviHalCryptoStatusNotFound);

                    // The store takes the cut key (again, or Duplicate when it is whole) and a new one.
                    ASSERT_EQ(
                        write_key(cut_key.partition, cut_key.type, cut_key.id, cut_key.flags, cut_key.data),
                        cut_whole ? ToviHalCryptoStatusDuplicate : ToviHalCryptoStatusOk);
                    // The fresh key lands behind whatever the cut left and behind the cut key, so
                    // it shows that the walk gets past both. Its flags are 0, which is why its
                    // plain data can be compared directly further down.
                    ASSERT_EQ(write_key(fresh.partition, fresh.type, fresh.id, fresh.flags, fresh.data),
                              ToviHalCryptoStatusOk);
                    sim_nwp_flash_reload();
                    // Set whether or not the cut key survived: it was either whole already or has
                    // just been written again. For the wrapped key this relies on the wrap giving
                    // the same bytes each time, as whole_value comes from the run without a cut.
                    expected[{cut_key.type, cut_key.id}] = whole_value;
                    expected[{fresh.type, fresh.id}] = fresh.data;
                    ASSERT_EQ(whole_records(kMainFirst, kMainLast), expected);
                    ASSERT_EQ(stored(cut_key), std::make_pair(ToviHalCryptoStatusOk, whole_value));
                    ASSERT_EQ(stored(fresh), std::make_pair(ToviHalCryptoStatusOk, fresh.data));
                    for (const Key& k : earlier) ASSERT_EQ(stored(k).first, ToviHalCryptoStatusOk);
                    ASSERT_EQ(list(ToviHalCryptoPartitionMain, &end).size(), earlier.size() + 2);
                }
            }
        }
        printf("key store byte sweep: %zu cuts\n", cuts);
    });
}

// A torn tail costs only its own bytes: the partition takes records up to its end after it.
TEST(KeyStorePowerCut, ATornTailLeavesTheRestOfThePartitionUsable) {
    in_firmware([] {
        // Operation 0 is the header. Bytes 0 to 13 are programmed and byte 14 only in its low four
        // bits, so 0x400E is the last address touched and the next record can start at 0x400F.
        sim_nwp_flash_cut_power_at(0, 14, 0x0F);  // the header cut after 14 bytes
        EXPECT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, 1, 0, Bytes(900, 1)),
                  ToviHalCryptoStatusFail);
        sim_nwp_flash_cut_power_after(-1);
        // The tail ends at the cut byte (0x400E): 4081 bytes are left up to 0x4FFF, exclusive.
        const uint32_t room = 0x4FFF - 0x400F - 3 * 1024 - 28;
        for (uint32_t id = 1; id <= 3; ++id) {
            ASSERT_EQ(
                write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, id, 0, Bytes(996, 2)),
                ToviHalCryptoStatusOk);
        }
        EXPECT_EQ(write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes(room + 1, 3)),
                  ToviHalCryptoStatusStorageFull);
        uint32_t at = 0;
        EXPECT_EQ(
            write_key(ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes(room, 3), &at),
            ToviHalCryptoStatusOk);
        EXPECT_EQ(at + 28 + room, 0x4FFFu);
        ToviHalCryptoStatus end;
        EXPECT_EQ(list(ToviHalCryptoPartitionUser, &end).size(), 4u);
        EXPECT_EQ(end, ToviHalCryptoStatusStorageFull);
    });
}

namespace {

// A record of an earlier build: `reserved` erased, its CRC over the header as stored.
Bytes earlier_build_record(uint32_t type, uint32_t id, const Bytes& data) {
    // These eight bytes and the four words below make up the 24 bytes in front of the crc field,
    // so covered has to be copied before the CRC is appended. The result is a complete record,
    // data included, ready to be poked into flash.
    Bytes r = {'R', 'V', 'A', 'Z', 0xFF, 0xFF, (uint8_t)data.size(), (uint8_t)(data.size() >> 8)};
    for (uint32_t v : {type, 0u, id, 0xFFFFFFFFu})
        for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(v >> (8 * i)));
    Bytes covered = r;
    covered.insert(covered.end(), data.begin(), data.end());
    covered.resize(24 + 996, 0);
    const uint32_t crc = crc32_bitwise(covered);
    for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(crc >> (8 * i)));
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

}  // namespace

TEST(KeyStore, RecordsOfAnEarlierBuildStayReadable) {
    in_firmware([] {
        Bytes image = earlier_build_record(ToviHalCryptoKeyTypeAes128, 1, pattern(16, 1));
        const Bytes second = earlier_build_record(ToviHalCryptoKeyTypeMatterCD, 2, pattern(200, 2));
        image.insert(image.end(), second.begin(), second.end());
        keystore_flash_poke(0, image);
        EXPECT_EQ(stored({ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 2, 0, {}}),
                  std::make_pair(ToviHalCryptoStatusOk, pattern(200, 2)));
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 2, 0, Bytes(4, 1)),
                  ToviHalCryptoStatusDuplicate);
        uint32_t at = 0;
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 3, 0, Bytes(4, 1), &at),
                  ToviHalCryptoStatusOk);
        // The two old records take 44 + 228 = 272 bytes. The new one, with its commit mark, goes
        // straight behind them, and the list shows both kinds in one chain.
        EXPECT_EQ(at, image.size());
        ToviHalCryptoStatus end;
        EXPECT_EQ(list(ToviHalCryptoPartitionMain, &end),
                  (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {15, 2}, {15, 3}}));
    });
}

// ---- Hand-made images: every access stays inside the record's partition ----

namespace {

// A marked header (commit mark programmed) of `size` data bytes, its CRC over the bytes that follow
// it in `data` (as many as fit the 996-byte buffer).
Bytes marked_header(uint32_t type, uint32_t id, uint16_t size, const Bytes& data = {}) {
    // Same layout as earlier_build_record() but with the mark at 0x0000, and only the 28 header
    // bytes come back. data goes into the CRC and is not appended, so poking the result leaves the
    // flash behind the header as it was.
    Bytes r = {'R', 'V', 'A', 'Z', 0x00, 0x00, (uint8_t)size, (uint8_t)(size >> 8)};
    for (uint32_t v : {type, 0u, id, 0xFFFFFFFFu})
        for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(v >> (8 * i)));
    Bytes covered = r;
    covered.insert(covered.end(), data.begin(), data.end());
    covered.resize(24 + 996, 0);
    const uint32_t crc = crc32_bitwise(covered);
    for (int i = 0; i < 4; ++i) r.push_back((uint8_t)(crc >> (8 * i)));
    return r;
}

}  // namespace

TEST(KeyStore, RecordsThatDoNotFitTheirPartitionOrHaveAnUnknownTypeAreDamaged) {
    struct Case {
        const char* what;
        uint32_t address;
        Bytes bytes;
        ToviHalCryptoPartition partition;
        uint32_t type, id;
    };
    // The first three end at 0x4F00 + 28 + 900 = 0x52A0, 0x3F00 + 28 + 600 = 0x4174 and 0x3F00 +
    // 28 + 228 = 0x4000, each one past the last data byte; the third thus ends on 0x3FFF. The
    // store refuses to write such records itself, so they are poked in.
    const Case cases[] = {
        // Its data would end past 0x4FFF, outside the key area.
        {"user record past the area", 0x4F00, marked_header(ToviHalCryptoKeyTypeMatterCD, 1, 900),
         ToviHalCryptoPartitionUser, ToviHalCryptoKeyTypeMatterCD, 1},
        // Its data would be read from the user partition.
        {"main record into the user partition", 0x3F00, marked_header(ToviHalCryptoKeyTypeMatterCD, 1, 600),
         ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 1},
        // Ends on the partition's last byte, which is never used.
        {"main record on the last byte", 0x3F00, marked_header(ToviHalCryptoKeyTypeAes128, 1, 0xFF - 28 + 1),
         ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1},
        {"size past the buffer", 0x0000, marked_header(ToviHalCryptoKeyTypeMatterCD, 1, 997),
         ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterCD, 1},
        {"unknown type", 0x0000, marked_header(18, 1, 4, Bytes(4, 0)), ToviHalCryptoPartitionMain, 18, 1},
        {"type far outside the enum", 0x4000, marked_header(0x80000000u, 1, 4, Bytes(4, 0)),
         ToviHalCryptoPartitionUser, 0x80000000u, 1},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            keystore_flash_erase_all();
            // The records before it, back to back from the partition's start to c.address.
            const uint32_t first = c.partition == ToviHalCryptoPartitionMain ? kMainFirst : kUserFirst;
            uint32_t p = first;
            uint32_t filler = 100;
            while (p < c.address) {
                // The walk reaches c.address only if records lead up to it without a gap. For
                // 0x3F00 these are fifteen records of 996 data bytes and one of 740. The
                // subtraction needs at least 28 bytes left, which holds for the addresses used
                // here; a case at the partition's start skips the loop.
                const uint32_t size = std::min<uint32_t>(c.address - p - 28, 996);
                ASSERT_EQ(write_key(c.partition, ToviHalCryptoKeyTypeMatterPAI, filler++, 0, Bytes(size, 5)),
                          ToviHalCryptoStatusOk);
                p += 28 + size;
            }
            ASSERT_EQ(p, c.address);
            keystore_flash_poke(c.address, c.bytes);
            EXPECT_EQ(read_key(c.partition, c.type, c.id).status, ToviHalCryptoStatusFail);
            // A key that is not there gives Fail too, not NotFound, since the walk meets the
            // damaged record before it reaches free space.
            EXPECT_EQ(read_key(c.partition, ToviHalCryptoKeyTypeAes192, 5).status, ToviHalCryptoStatusFail);
            EXPECT_EQ(tovi_hal_crypto_storage_find(c.partition, (ToviHalCryptoKeyType)c.type, c.id),
                      ToviHalCryptoStatusFail);
            ToviHalCryptoStatus end;
            EXPECT_EQ(list(c.partition, &end).size(), filler - 100);
            EXPECT_EQ(end, ToviHalCryptoStatusFail);
            EXPECT_EQ(write_key(c.partition, ToviHalCryptoKeyTypeAes128, 77, 0, Bytes(16, 1)),
                      ToviHalCryptoStatusFail);
            if (filler > 100)
                EXPECT_EQ(read_key(c.partition, ToviHalCryptoKeyTypeMatterPAI, 100).status,
                          ToviHalCryptoStatusOk);
        }
    });
}

// The walk takes a header position p as room only while p + 28 stays below the partition's last
// address: a record whose header ends one byte before it (only a raw write can put one there) is no
// room, for the read, the listing and a write of its type and id alike.
TEST(KeyStore, ARecordWhoseHeaderEndsOneByteBeforeTheLastIsNoRoom) {
    in_firmware([] {
        keystore_flash_erase_all();
        // at is 0x3FE3, and a header there covers 0x3FE3 to 0x3FFE. at + 28 equals the last
        // address instead of staying below it, so this is the lowest position that counts as no
        // room. Fifteen records of 996 data bytes and one of 967 lead up to it.
        const uint32_t at = kMainLast - 28;
        uint32_t p = kMainFirst;
        uint32_t filler = 100;
        while (p < at) {
            const uint32_t size = std::min<uint32_t>(at - p - 28, 996);
            ASSERT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeMatterPAI, filler++, 0,
                                Bytes(size, 5)),
                      ToviHalCryptoStatusOk);
            p += 28 + size;
        }
        ASSERT_EQ(p, at);
        keystore_flash_poke(at, marked_header(ToviHalCryptoKeyTypeAes128, 1, 0));
        EXPECT_EQ(read_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1).status,
                  ToviHalCryptoStatusNotFound);
        ToviHalCryptoStatus end;
        EXPECT_EQ(list(ToviHalCryptoPartitionMain, &end).size(), filler - 100);
        EXPECT_EQ(end, ToviHalCryptoStatusStorageFull);
        // The answer is StorageFull and not Duplicate: the walk ends before it takes this header
        // into account, so the record of the same type and id is not seen.
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes(16, 1)),
                  ToviHalCryptoStatusStorageFull);
    });
}

TEST(KeyStore, AWrappedKeyOfNoBytesOrAnUnknownTypeIsRefusedWithFail) {
    in_firmware([] {
        // An empty key gives the wrap nothing to work on, so it is refused before the processor is
        // called. Flags of all ones include the wrap bit, which makes the second write the same
        // case. Type 18 is refused even without wrapping.
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 1, Bytes{}),
                  ToviHalCryptoStatusFail);
        EXPECT_EQ(
            write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeHmacSha256, 1, 0xFFFFFFFF, Bytes{}),
            ToviHalCryptoStatusFail);
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, 18, 1, 0, Bytes(4, 1)), ToviHalCryptoStatusFail);
        EXPECT_EQ(sim_nwp_crypto_calls(SimNwpCryptoCall::Wrap), 0u);
        EXPECT_TRUE(decode(kMainFirst, kMainLast).empty());
        // A plain key of no bytes is a record of its own.
        EXPECT_EQ(write_key(ToviHalCryptoPartitionMain, ToviHalCryptoKeyTypeAes128, 1, 0, Bytes{}),
                  ToviHalCryptoStatusOk);
    });
}
