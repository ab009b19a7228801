// The "crypto" command as a script driving the shell sees it: its exact texts and result lines, and
// what it leaves in the key store's flash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <fresh_processor.h>
#include <keystore_flash.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>

#include "crypto_call.h"
#include <crypto_command/crypto_command.h>
#include <tovi_hal/tovi_hal_crypto_storage.h>
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kNotUp =
    "\x1b[31mError: NWP is not initialized, please run 'crypto init' first\r\n\x1b[0mRET: 1\r\n";

// Gives each test a new processor and an erased key store. The command's hold is released after
// the body, while the processor object still exists, so a test that ran init may end without
// deinit; bodies that never took the hold pass through the same call.
void in_firmware(std::function<void()> body) {
    tovi_test::run_in_thread([&] {
        test_nwp::FreshProcessor nwp("crypto_cmd");
        keystore_flash_erase_all();
        body();
        tovi_hal_nwp_release(ToviHalNwpUserCryptoCommand);
    });
}

// Checks just the result line. A failed ASSERT returns from this helper and not from the test,
// which then goes on with the processor down.
void up() {
    ASSERT_THAT(crypto("init"), EndsWith("RET: 0\r\n"));
}

struct Rec {
    uint32_t type, id, flags;
    uint16_t size;
};

// The records of a partition, walked over the raw image.
std::vector<Rec> records(uint32_t first, uint32_t last) {
    // `last` is inclusive, hence the +1, and positions in `image` count from `first`. A record is
    // a 28-byte header followed by its data without padding: a 16-byte key takes 44 bytes and the
    // next header starts at 44.
    const Bytes image = keystore_flash_bytes(first, last - first + 1);
    std::vector<Rec> out;
    for (size_t p = 0; first + p + 28 <= last;) {
        uint32_t magic, type, flags, id;
        uint16_t size;
        // memcpy because a record's size can be odd, which leaves the next header unaligned: after
        // a 1-byte key it starts at 29.
        memcpy(&magic, &image[p], 4);
        // The walk ends at the first place without the magic number, which in an append-only store
        // is the erased space behind the last record. A damaged header would hide the records
        // after it.
        if (magic != 0x5A415652u) break;
        memcpy(&size, &image[p + 6], 2);
        memcpy(&type, &image[p + 8], 4);
        memcpy(&flags, &image[p + 12], 4);
        memcpy(&id, &image[p + 16], 4);
        out.push_back({type, id, flags, size});
        p += 28 + size;
    }
    return out;
}

std::string hex_of(size_t n, uint8_t byte) {
    char h[3];
    snprintf(h, sizeof(h), "%02x", byte);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += h;
    return s;
}

TEST(CryptoCommand, NoOrAnUnknownSubCommandPrintsTheUsageWithoutAResultLine) {
    in_firmware([] {
        // Compared whole, so the absence of a result line is part of the check: a script that
        // waits for RET gets none here. The processor is left down, which shows that the usage
        // does not depend on init.
        const std::string usage =
            "Usage:\r\ncrypto <cmd> <args>\r\nCmd list:\r\n\tcrypto init Initialize NWP.\r\n"
            "\tcrypto wipe <partition> Clear crypto storage.\r\n\tcrypto dump Dump crypto storage.\r\n"
            "\tcrypto read <partition> <type> <id: in HEX> Read key from NWP flash.\r\n"
            "\tcrypto write <partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in Byte> Write key "
            "from "
            "NWP flash\r\n"
            "\tcrypto gen <partition> <type> <id: in HEX> <flags: in HEX> Generate key from NWP flash\r\n"
            "\tcrypto gen_csr <partition> <id: in HEX> <flags: in HEX> <subject_name> Generate CSR from NWP "
            "flash\r\n"
            "\tcrypto list <partition> List keys from NWP flash\r\n\tcrypto deinit Deinitialize NWP.\r\n"
            "\t\t<partition> 0-partition_main, 1-partition_user.\r\n";
        EXPECT_EQ(crypto(""), usage);
        EXPECT_EQ(crypto("foo"), usage);
        EXPECT_EQ(crypto("foo bar"), usage);
    });
}

TEST(CryptoCommand, EverySubCommandButInitAndDeinitNeedsTheProcessorUp) {
    in_firmware([] {
        // Each line is well formed and would be acted on after init, so the refusal comes from the
        // processor's state and not from the arguments.
        for (const char* line : {"read 0 0 1", "dump", "wipe 0", "write 0 0 1 0 1 00", "gen 0 0 1 0",
                                 "gen_csr 0 1 0", "list 0"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(crypto(line), kNotUp);
        }
    });
}

// init and deinit take part in the one hold count with the command's own hold.
TEST(CryptoCommand, InitAndDeinitHoldOnceAndReleaseOnlyTheirOwnHold) {
    in_firmware([] {
        const std::string inited = "\x1b[32mNWP initialized\r\n\x1b[0mRET: 0\r\n";
        const std::string deinited = "\x1b[32mNWP deinitialized\r\n\x1b[0mRET: 0\r\n";
        EXPECT_EQ(crypto("deinit"), deinited) << "a deinit without init releases nothing";
        EXPECT_FALSE(tovi_hal_nwp_is_initialized());
        // The Wi-Fi hold keeps the processor up during the steps below, so a deinit that released
        // more than the command's own hold would show in the last check.
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), 0u);
        EXPECT_EQ(crypto("init"), inited);
        EXPECT_EQ(crypto("init"), inited) << "a second init holds nothing more";
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoCommand));
        EXPECT_EQ(crypto("deinit"), deinited);
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoCommand));
        EXPECT_EQ(crypto("deinit"), deinited);
        EXPECT_TRUE(tovi_hal_nwp_is_initialized()) << "the Wi-Fi service's hold stays";
        tovi_hal_nwp_release(ToviHalNwpUserWifi);
    });
}

TEST(CryptoCommand, WriteStoresARecordAndReportsADuplicateAndReadPrintsIt) {
    in_firmware([] {
        up();
        const std::string line = "write 0 0 1 0 16 000102030405060708090a0b0c0d0e0f";
        EXPECT_EQ(crypto(line), "\x1b[32mKey write successfully\r\n\x1b[0mRET: 0\r\n");
        // 0x5000 bytes take in both partitions, main from 0 and user from 0x4000. The comparison
        // after the repeated write shows that a refused duplicate leaves the flash as it was.
        const Bytes before = keystore_flash_bytes(0, 0x5000);
        EXPECT_EQ(crypto(line), "\x1b[31mError: Failed to write key \x1b[0mDuplicate key\r\nRET: 1\r\n");
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), before);

        const std::string read = crypto("read 0 0 1");
        EXPECT_THAT(read,
                    StartsWith("partition: 0\r\nmagic_number: 0x5a415652\r\nkey_reserved: 0x0000\r\n"
                               "key_size: 16\r\nkey_type: 0\r\nkey_type_name: ToviHalCryptoKeyTypeAes128\r\n"
                               "key_flags: 0x00000000\r\nkey_id: 0x00000001\r\nkey_reserved1: 0xFFFFFFFF\r\n"
                               "key_crc32: 0x"));
        EXPECT_THAT(read,
                    EndsWith("key_data:\r\n00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\n\r\n"
                             "\x1b[32mKey read successfully\r\n\x1b[0mRET: 0\r\n"));
        EXPECT_EQ(crypto("read 0 0 2"),
                  "\x1b[31mError: Failed to read key \x1b[0mKey not found\r\nRET: 1\r\n");
        // 28 header bytes plus 5 is the sixth data byte, 0x05 becoming 0xEE. The header stays
        // whole, so the record is still found and the checksum is what rejects it.
        keystore_flash_poke(28 + 5, Bytes{0xEE});
        EXPECT_EQ(crypto("read 0 0 1"), "\x1b[31mError: Failed to read key \x1b[0mCRC error\r\nRET: 1\r\n");
    });
}

TEST(CryptoCommand, UsageErrorsNameTheSubCommandAndWhatIsWrong) {
    in_firmware([] {
        up();
        struct Case {
            std::string line;
            std::string out;
        };
        const std::string part = "<partition> 0-partition_main, 1-partition_user\r\n";
        const std::string write =
            "<partition> <type> <id: in HEX> <flags: in HEX> <size> <data: in byte>\r\n";
        // The option text repeats the arguments the check was looking at: the whole list for a bad
        // partition or size, just the data where 15 bytes were given for a size of 16. A size of
        // 997 is one too many, as 996 is accepted further down. An unknown key type for gen gets
        // an error line of its own instead of the usage.
        const Case cases[] = {
            {"write", "crypto write: illegal option -- \r\nusage: crypto write " + write + "RET: 1\r\n"},
            {"write 2 0 1 0 1 00",
             "crypto write: illegal option -- 2 0 1 0 1 00\r\nusage: crypto write " + part + "RET: 1\r\n"},
            {"write 0 0 2 0 997 00",
             "crypto write: illegal option -- 0 0 2 0 997 00\r\nusage: crypto write <size> of range\r\nRET: "
             "1\r\n"},
            {"write 0 0 2 0 16 " + hex_of(15, 0xAB), "crypto write: illegal option -- " + hex_of(15, 0xAB) +
                                                         "\r\nusage: crypto write " + write + "RET: 1\r\n"},
            {"wipe 256", "crypto wipe: illegal option -- 256\r\nusage: crypto wipe " + part + "RET: 1\r\n"},
            {"wipe x", "crypto wipe: illegal option -- x\r\nusage: crypto wipe " + part + "RET: 1\r\n"},
            {"read 0 q",
             "crypto read: illegal option -- 0 q\r\nusage: crypto read <partition> <type> <id: in HEX> "
             "Read key from NWP flash.\r\nRET: 1\r\n"},
            {"list",
             "crypto list: illegal option -- \r\nusage: crypto list <partition> List keys from NWP "
             "flash.\r\nRET: 1\r\n"},
            {"gen 0 99 1 0", "\x1b[31mError: Unsupported key type: 99\r\n\x1b[0mRET: 1\r\n"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.line);
            EXPECT_EQ(crypto(c.line), c.out);
        }
        EXPECT_TRUE(records(0, 0x3FFF).empty());
    });
}

// The partition argument of write, read, gen, gen_csr and list counts only its low eight bits.
// A type past the key types names no record: the read finds nothing, and the number is never
// handed on as a key type (undefined for the enumeration: a sanitizer stops on it).
TEST(CryptoCommand, AReadOfANumberPastTheKeyTypesFindsNothing) {
    in_firmware([] {
        up();
        for (const char* line : {"read 0 18 1", "read 1 357 1", "read 0 4294967295 1"}) {
            SCOPED_TRACE(line);
            EXPECT_EQ(crypto(line), "\x1b[31mError: Failed to read key \x1b[0mKey not found\r\nRET: 1\r\n");
        }
    });
}

TEST(CryptoCommand, APartitionOf256IsReadAsTheMainPartition) {
    in_firmware([] {
        up();
        // 256 & 0xFF is 0, so the record lands in the main partition; 257 gives 1, the user
        // partition, which is listed empty. wipe does not do this: the usage test has "wipe 256"
        // refused.
        EXPECT_THAT(crypto("write 256 0 3 0 1 aa"), EndsWith("RET: 0\r\n"));
        EXPECT_EQ(records(0, 0x3FFF).size(), 1u);
        EXPECT_THAT(crypto("read 256 0 3"), EndsWith("RET: 0\r\n"));
        EXPECT_EQ(crypto("list 257"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
    });
}

TEST(CryptoCommand, ListPrintsEveryRecordOfThePartition) {
    in_firmware([] {
        up();
        EXPECT_EQ(crypto("list 1"), "\t<part>\t<type>\t<id>\r\nRET: 0\r\n");
        // Types are given and listed in decimal, ids in hexadecimal and without a prefix on input:
        // "a" is listed as 0x0000000A and "bc" as 0x000000BC, in the order they were written.
        crypto("write 1 4 a 0 2 abcd");
        crypto("write 1 12 bc 0 1 01");
        EXPECT_EQ(
            crypto("list 1"),
            "\t<part>\t<type>\t<id>\r\nkey:\t1\t4\t0x0000000A\r\nkey:\t1\t12\t0x000000BC\r\nRET: 0\r\n");
    });
}

TEST(CryptoCommand, WipeErasesOnePartitionAndDumpPrintsTheWholeArea) {
    in_firmware([] {
        up();
        crypto("write 0 0 1 0 1 11");
        crypto("write 1 0 1 0 1 22");
        EXPECT_EQ(crypto("wipe 1"), "\x1b[32mWipe NWP flash partition_user\r\n\x1b[0mRET: 0\r\n");
        EXPECT_TRUE(records(0x4000, 0x4FFF).empty());
        EXPECT_EQ(records(0, 0x3FFF).size(), 1u);

        const std::string dump = crypto("dump");
        const Bytes image = keystore_flash_bytes(0, 0x5000);
        std::string expected;
        char line[16];
        // The dump is rebuilt from the raw flash: 0x5000 bytes make 20 blocks of 1024, each with
        // an address line and 32 rows of 32 bytes. It takes in the record left in main as well as
        // the wiped user partition.
        for (uint32_t block = 0; block < 0x5000; block += 1024) {
            snprintf(line, sizeof(line), "0x%08x", block);
            expected += std::string("\x1b[32mRead data from NWP flash address: \x1b[0m") + line + "\r\n";
            for (uint32_t at = block; at < block + 1024; at += 32) {
                snprintf(line, sizeof(line), "%08x: ", at);
                expected += line;
                for (uint32_t i = 0; i < 32; ++i) {
                    snprintf(line, sizeof(line), "%02x ", image[at + i]);
                    expected += line;
                }
                expected += "\r\n";
            }
        }
        EXPECT_EQ(dump, expected + "RET: 0\r\n");

        // The failure hits one wipe: the repeat right after it succeeds with nothing reset in
        // between and empties the partition, so a failed wipe can be run again.
        keystore_flash_fail(KeystoreFlashOp::Write, 0x21);
        EXPECT_EQ(crypto("wipe 0"),
                  "\x1b[31mError: Failed to wipe NWP flash partition_main: \x1b[0m0x00000021\r\nRET: 1\r\n");
        EXPECT_EQ(crypto("wipe 0"), "\x1b[32mWipe NWP flash partition_main\r\n\x1b[0mRET: 0\r\n");
        EXPECT_TRUE(records(0, 0x3FFF).empty());
    });
}

TEST(CryptoCommand, GenStoresTheKeyAndForEcdsaItsPublicKeyFirst) {
    in_firmware([] {
        up();
        EXPECT_EQ(crypto("gen 0 2 1 0"),
                  "\x1b[32mGenerated private key successfully\r\n\x1b[0m"
                  "\x1b[32mKey write successfully\r\n\x1b[0mRET: 0\r\n");
        // Type 8 is stored as a pair under the one id: first the public key as type 10, then the
        // private key. The requested flag 1 does not carry over to the public key, whose bit 0
        // stays clear. With the type 2 key before them that makes three records.
        EXPECT_EQ(crypto("gen 0 8 7 1"),
                  "\x1b[32mGenerated public key successfully\r\n\x1b[0m"
                  "\x1b[32mGenerated private key successfully\r\n\x1b[0m"
                  "\x1b[32mKey write successfully\r\n\x1b[0mRET: 0\r\n");
        const std::vector<Rec> r = records(0, 0x3FFF);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[1].type, 10u);
        EXPECT_EQ(r[1].flags & 1, 0u);
        EXPECT_EQ(r[1].size, 65);
        EXPECT_EQ(r[2].type, 8u);
        EXPECT_EQ(r[2].id, 7u);
        EXPECT_EQ(r[2].size, 32);
    });
}

// A key pair whose records exist already, or would not all fit, is not generated at all: the
// append-only store keeps no public key without its private key.
TEST(CryptoCommand, EcdsaGenLeavesNoOrphanRecords) {
    in_firmware([] {
        up();
        crypto("write 0 8 7 0 1 01");  // a private key of that type and id
        EXPECT_EQ(crypto("gen 0 8 7 0"),
                  "\x1b[31mError: Failed to write key \x1b[0mDuplicate key\r\nRET: 1\r\n");
        crypto("write 0 10 9 0 1 01");  // a public key of that id
        EXPECT_EQ(crypto("gen 0 8 9 0"),
                  "\x1b[31mError: Failed to write key \x1b[0mDuplicate key\r\nRET: 1\r\n");
        // gen_csr applies the same check to id 9, so the existing public key stops it before any
        // record is added; the count below is still the two written by hand.
        EXPECT_EQ(crypto("gen_csr 0 9 0 CN=x"),
                  "\x1b[31mError: Failed to write key \x1b[0mDuplicate key\r\nRET: 1\r\n");
        EXPECT_EQ(records(0, 0x3FFF).size(), 2u);

        // The user partition with room for a public key but not for the private key after it.
        for (int id = 0; id < 3; ++id)
            crypto("write 1 15 " + std::to_string(id) + " 0 996 " + hex_of(996, 1));
        // Three records of 996 + 28 fill 3072 bytes. This one holds 4095 - 3072 - 28 - 110 = 885
        // bytes, which leaves 110 up to the limit of 0xFFF. A public key needs 28 + 65 = 93 of
        // them, and the private key's 28 + 32 = 60 no longer fit in the 17 that remain.
        crypto("write 1 15 3 0 " + std::to_string(0xFFF - 3 * 1024 - 28 - 110) + " " +
               hex_of(0xFFF - 3 * 1024 - 28 - 110, 2));
        const size_t before = records(0x4000, 0x4FFF).size();
        EXPECT_EQ(crypto("gen 1 8 1 0"),
                  "\x1b[31mError: Failed to write key \x1b[0mStorage full\r\nRET: 1\r\n");
        EXPECT_EQ(records(0x4000, 0x4FFF).size(), before);
    });
}

TEST(CryptoCommand, GenCsrWithoutASubjectStoresPublicKeyRequestAndWrappedPrivateKey) {
    in_firmware([] {
        up();
        EXPECT_EQ(crypto("gen_csr 0 5 0"),
                  "\x1b[33mWarning: Subject name is required for CSR generation\r\n\x1b[0m"
                  "Using default subject name: CN=Default Subject, O=Default Org, C=Default Country\r\n"
                  "\x1b[32mGenerated public key successfully\r\n\x1b[0m"
                  "\x1b[32mGenerated CSR successfully\r\n\x1b[0m"
                  "\x1b[32mGenerated private key successfully\r\n\x1b[0m"
                  "\x1b[32mKey write successfully\r\n\x1b[0mRET: 0\r\n");
        const std::vector<Rec> r = records(0, 0x3FFF);
        ASSERT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].type, 10u);
        EXPECT_EQ(r[1].type, 11u);
        EXPECT_EQ(r[1].flags, 0u);
        EXPECT_EQ(r[2].type, 8u);
        // Flags 0 were asked for, yet the private key is stored with bit 0 set: gen_csr stores it
        // wrapped even so, while the request's own record keeps flags 0.
        EXPECT_EQ(r[2].flags & 1, 1u);
        for (const Rec& x : r) EXPECT_EQ(x.id, 5u);
        // Flags with bit 0 set: the request is still made from the plain key.
        EXPECT_THAT(crypto("gen_csr 1 6 1 CN=Plug"),
                    EndsWith("\x1b[32mKey write successfully\r\n\x1b[0mRET: 0\r\n"));
        EXPECT_EQ(records(0x4000, 0x4FFF).size(), 3u);
    });
}

// A wrap the processor refuses ends gen_csr with its failure line; the system keeps running.
TEST(CryptoCommand, GenCsrWithARefusedWrapPrintsItsFailure) {
    in_firmware([] {
        up();
        // The wrap comes after the request has been made, so the request's success line is still
        // printed and the private key is the step that fails.
        sim_nwp_inject_status("sl_si91x_wrap", SL_STATUS_TIMEOUT, 1);
        EXPECT_THAT(crypto("gen_csr 0 5 0 CN=x"),
                    EndsWith("\x1b[32mGenerated CSR successfully\r\n\x1b[0m"
                             "\x1b[31mError: Failed to generate private key\x1b[0m\r\n"
                             "\x1b[31mError: Failed to write key \x1b[0mFail\r\nRET: 1\r\n"));
        // 996 bytes pass the command's size check, which refuses 997, so this write with flag bit
        // 0 set is refused at a later step.
        EXPECT_THAT(crypto("write 0 0 1 1 996 " + hex_of(996, 7)),
                    "\x1b[31mError: Failed to write key \x1b[0mFail\r\nRET: 1\r\n");
        EXPECT_THAT(crypto("list 0"), EndsWith("RET: 0\r\n"));
    });
}

}  // namespace

// A wrapped key of no bytes passes every check of the command; the store refuses it.
TEST(CryptoCommand, AWrappedKeyOfNoBytesPrintsTheFailureLine) {
    in_firmware([] {
        up();
        EXPECT_EQ(crypto("write 0 0 1 1 0"), "\x1b[31mError: Failed to write key \x1b[0mFail\r\nRET: 1\r\n");
        EXPECT_TRUE(records(0x0000, 0x3FFF).empty());
        // The same empty key with flag bit 0 clear is accepted, so it is the wrapping and not the
        // size of 0 that is refused. With a size of 0 the data argument is left out.
        EXPECT_THAT(crypto("write 0 0 1 0 0"), EndsWith("RET: 0\r\n"));
    });
}
