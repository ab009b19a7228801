// The key-backup server on the link's channel 6, driven by the main controller's library attached
// in-process, in virtual time: its answers and pacing, what it does to the key area, and a backup,
// wipe and restore that give the key area back byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <intercom/intercom.h>
#include <keys.h>
#include <fresh_processor.h>
#include <keystore_flash.h>
#include <sim_nwp.h>
#include <sim_nwp_crypto.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>

#include <crypto_backup/crypto_backup_server.h>
#include "crypto_call.h"
#include <crypto_command/crypto_command.h>
#include "intercom_i.h"
#include <intercom/intercom_sender.h>
#include "intercom_rig.h"
#include <tovi_hal/tovi_hal_nwp.h>
#include <tovi_hal/tovi_hal_random.h>

using ::testing::HasSubstr;

namespace {

using Bytes = std::vector<uint8_t>;
namespace keys = mainctl::keys;

void with_server(std::function<void(mainctl::Link&)> body) {
    intercom_test::with_link([&](Intercom*, mainctl::Link& link) {
        test_nwp::FreshProcessor nwp("backup");
        keystore_flash_erase_all();
        crypto_backup_server_init(nullptr);
        body(link);
        tovi_hal_nwp_release(ToviHalNwpUserKeyBackup);
        tovi_hal_nwp_release(ToviHalNwpUserCryptoCommand);
    });
}

void request(mainctl::Link& link, uint32_t cmd, uint32_t address = 0, const Bytes& data = {}) {
    const Bytes r = keys::encode(cmd, address, data.data(), data.size());
    ASSERT_TRUE(link.send(keys::kChannel, r.data(), r.size(), 5000));
}

void raw_request(mainctl::Link& link, const Bytes& bytes) {
    ASSERT_TRUE(link.send(keys::kChannel, bytes.data(), bytes.size(), 1000));
}

// Replies until none comes for `quiet_ms`.
std::vector<keys::Record> replies(mainctl::Link& link, uint32_t quiet_ms = 200) {
    std::vector<keys::Record> out;
    while (auto frame = link.receive(keys::kChannel, quiet_ms)) {
        auto r = keys::decode(*frame);
        EXPECT_TRUE(r.has_value()) << "a reply of " << frame->size() << " bytes";
        if (r) out.push_back(*r);
    }
    return out;
}

std::vector<uint32_t> cmds(const std::vector<keys::Record>& rs) {
    std::vector<uint32_t> out;
    for (const auto& r : rs) out.push_back(r.cmd);
    return out;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (uint8_t)(seed + i * 7);
    return b;
}

TEST(CryptoBackup, ReadWithTheProcessorDownIsOneNack) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kRead);
        EXPECT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kNack});
    });
}

TEST(CryptoBackup, ReadStreamsTheKeyAreaInFortyPacedBlocksAfterItsAsk) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpInit);
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        keystore_flash_poke(0, pattern(0x5000, 3));
        const uint64_t start = intercom_test::ms_now();
        request(link, keys::kRead);
        const std::vector<keys::Record> rs = replies(link);
        const uint64_t took = intercom_test::ms_now() - start;
        ASSERT_EQ(rs.size(), 41u);
        EXPECT_EQ(rs[0].cmd, (uint32_t)keys::kAsk);
        EXPECT_EQ(rs[0].data_size, 0u);
        Bytes area;
        for (size_t i = 1; i < rs.size(); ++i) {
            EXPECT_EQ(rs[i].cmd, (uint32_t)keys::kRead);
            EXPECT_EQ(rs[i].address, 0u);
            EXPECT_EQ(rs[i].data_size, 512u);
            area.insert(area.end(), rs[i].data.begin(), rs[i].data.end());
        }
        EXPECT_EQ(area, pattern(0x5000, 3));
        // 10 ms after the Ask and after every block: about 0.4 s in all (plus the quiet wait).
        EXPECT_GE(took, 400u);
        EXPECT_LT(took, 1000u);
    });
}

TEST(CryptoBackup, WipeAndWriteChangeTheKeyArea) {
    with_server([](mainctl::Link& link) {
        keystore_flash_poke(0, Bytes(0x5000, 0x00));
        // No check that the processor is up: while it is down, the kit's refusal gives the Nack.
        request(link, keys::kUserDataWipe);
        request(link, keys::kNwpInit);
        request(link, keys::kUserDataWipe);
        request(link, keys::kWrite, 0x0200, pattern(512, 9));
        EXPECT_EQ(cmds(replies(link)),
                  (std::vector<uint32_t>{keys::kNack, keys::kAsk, keys::kAsk, keys::kAsk}));
        Bytes expected(0x5000, 0xFF);
        const Bytes written = pattern(512, 9);
        std::copy(written.begin(), written.end(), expected.begin() + 0x200);
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), expected);
    });
}

// Holds: the server's own flag in the one hold count.
TEST(CryptoBackup, NwpInitAndDeinitTakeAndReleaseOnlyTheServersOwnHold) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpDeinit);  // nothing held: Ask, nothing released
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserCryptoCommand), 0u);
        request(link, keys::kNwpInit);
        request(link, keys::kNwpInit);
        EXPECT_EQ(cmds(replies(link)), (std::vector<uint32_t>{keys::kAsk, keys::kAsk}));
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserKeyBackup));
        request(link, keys::kNwpDeinit);
        request(link, keys::kNwpDeinit);
        EXPECT_EQ(cmds(replies(link)), (std::vector<uint32_t>{keys::kAsk, keys::kAsk}));
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserKeyBackup));
        EXPECT_TRUE(tovi_hal_nwp_is_initialized()) << "the command's hold stays";
    });
}

TEST(CryptoBackup, AnUnknownCommandIsAnsweredWithError) {
    with_server([](mainctl::Link& link) {
        request(link, 9);
        const std::vector<keys::Record> rs = replies(link);
        ASSERT_EQ(rs.size(), 1u);
        EXPECT_EQ(rs[0].cmd, 0xFFFFFFFFu);
        EXPECT_EQ(rs[0].data_size, 0u);
    });
}

// Frames too short to be a request, and Writes past what they carry or past the key area, are
// refused with Nack; the key area stays as it was and the server goes on.
TEST(CryptoBackup, ShortFramesAndOutOfBoundsWritesAreNackedWithoutTouchingFlash) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpInit);
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        const Bytes before = keystore_flash_bytes(0, 0x5000);
        struct Case {
            const char* name;
            Bytes frame;
        };
        Bytes big = keys::encode(keys::kWrite, 0, pattern(512, 1).data(), 512);
        big[8] = 0x01, big[9] = 0x02;  // data_size 513
        Bytes partial = keys::encode(keys::kWrite, 0, pattern(512, 1).data(), 512);
        partial.resize(12 + 100);  // says 512, carries 100
        const Case cases[] = {
            {"empty frame", {}},
            {"11 bytes", Bytes(11, 0)},
            {"data_size 513", big},
            {"more than it carries", partial},
            {"past the key area", keys::encode(keys::kWrite, 0x4F00, pattern(512, 1).data(), 512)},
            {"address past the area", keys::encode(keys::kWrite, 0xFFFFFF00, pattern(256, 1).data(), 256)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            raw_request(link, c.frame);
            EXPECT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kNack});
        }
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), before);
        // The last block of the area is still writable.
        request(link, keys::kWrite, 0x4E00, pattern(512, 1));
        EXPECT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
    });
}

TEST(CryptoBackup, AReadThatFailsPartWayEndsWithANack) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpInit);
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        sim_nwp_inject_status("sl_si91x_command_to_read_common_flash", SL_STATUS_TIMEOUT, 1);
        request(link, keys::kRead);
        EXPECT_EQ(cmds(replies(link)), (std::vector<uint32_t>{keys::kAsk, keys::kNack}));
    });
}

// Delivers a request to the server's receiver as the link's receive thread does; returns the
// simulated time (ns) the receiver took.
uint64_t deliver(const Bytes& frame) {
    Intercom* intercom = static_cast<Intercom*>(tovi_record_open("intercom"));
    const IntercomChannelData ch = intercom->channels[IntercomChannelCryptoBackup];
    const uint64_t before = sim_time_now_ns();
    ch.rx_callback(frame.data(), frame.size(), ch.callback_context);
    return sim_time_now_ns() - before;
}

// The receiver only queues, and never waits: requests that arrive while a Read streams are served
// after the stream, in order.
TEST(CryptoBackup, RequestsDuringAStreamAreQueuedAndServedAfterItInOrder) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpInit);
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        request(link, keys::kRead);
        auto first = link.receive(keys::kChannel, 1000);  // the stream's Ask: the stream runs now
        ASSERT_TRUE(first.has_value());
        EXPECT_LT(deliver(keys::encode(9)), 1000000u);
        EXPECT_LT(deliver(keys::encode(keys::kNwpDeinit)), 1000000u);
        const std::vector<keys::Record> rs = replies(link);
        ASSERT_EQ(rs.size(), 42u);
        EXPECT_EQ(rs[39].cmd, (uint32_t)keys::kRead);
        EXPECT_EQ(rs[40].cmd, 0xFFFFFFFFu);
        EXPECT_EQ(rs[41].cmd, (uint32_t)keys::kAsk);
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserKeyBackup));
    });
}

TEST(CryptoBackup, ARequestThatFindsTheQueueFullIsDroppedWithALogLine) {
    with_server([](mainctl::Link& link) {
        request(link, keys::kNwpInit);
        ASSERT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kAsk});
        request(link, keys::kRead);
        ASSERT_TRUE(link.receive(keys::kChannel, 1000).has_value());
        for (int i = 0; i < 6; ++i) EXPECT_LT(deliver(keys::encode(9)), 1000000u);
        // The stream's 40 blocks, then the four requests the queue holds.
        EXPECT_EQ(replies(link).size(), 40u + 4u);
        EXPECT_THAT(tovi_test::log_text(), HasSubstr("[CryptoBackupServer] \x1b[0mBusy: request dropped"));
    });
}

// A refused block names its address in hex: the second block is 0x0200.
TEST(CryptoBackup, ARestoreThatIsRefusedPartWayNamesTheBlocksAddress) {
    with_server([](mainctl::Link& link) {
        // The erase and the first block pass untouched, the second block is refused.
        sim_nwp_inject_status("sl_si91x_command_to_write_common_flash", SL_STATUS_OK, 2);
        sim_nwp_inject_status("sl_si91x_command_to_write_common_flash", SL_STATUS_TIMEOUT, 1);
        std::string error;
        EXPECT_FALSE(keys::restore(link, Bytes(0x5000, 0xFF), &error));
        EXPECT_THAT(error, HasSubstr(" at 0x0200")) << error;
    });
}

// The main controller's backup, a wipe and its restore give back the key area byte for byte, and
// the key store reads its records again.
TEST(CryptoBackup, BackupWipeRestoreGivesBackTheSameKeyArea) {
    with_server([](mainctl::Link& link) {
        ASSERT_THAT(crypto("init"), HasSubstr("RET: 0"));
        ASSERT_THAT(crypto("gen_csr 0 5 0 CN=Plug"), HasSubstr("RET: 0"));
        ASSERT_THAT(crypto("write 1 0 1 0 16 000102030405060708090a0b0c0d0e0f"), HasSubstr("RET: 0"));
        const Bytes original = keystore_flash_bytes(0, 0x5000);
        const std::string listed = crypto("list 0");

        Bytes area;
        std::string error;
        ASSERT_TRUE(keys::backup(link, &area, &error)) << error;
        EXPECT_EQ(area, original);
        ASSERT_TRUE(keys::wipe(link, &error)) << error;
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), Bytes(0x5000, 0xFF));
        EXPECT_FALSE(keys::restore(link, Bytes(area.begin(), area.end() - 1), &error));
        EXPECT_THAT(error, HasSubstr("20480"));
        ASSERT_TRUE(keys::restore(link, area, &error)) << error;
        EXPECT_EQ(keystore_flash_bytes(0, 0x5000), original);
        EXPECT_EQ(crypto("list 0"), listed);
        EXPECT_THAT(crypto("read 1 0 1"), HasSubstr("Key read successfully"));
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserCryptoCommand));
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserKeyBackup));
    });
}

// The main controller holds its flow control past the link's watchdog: the server's reply is lost
// with one line for the outage, never a crash, and after the resync the next request is answered.
TEST(CryptoBackup, AReplyToAStalledMainControllerIsLostAndTheNextRequestIsAnswered) {
    with_server([](mainctl::Link& link) {
        link.set_cts(false);
        request(link, keys::kRead);  // the processor is down: one Nack
        request(link, keys::kRead);
        tovi_delay_ms(2 * INTERCOM_SENDER_WAIT_MS + 500);
        link.set_cts(true);
        ASSERT_TRUE(link.handshake(3000));
        replies(link);  // whatever the link still held
        request(link, keys::kRead);
        EXPECT_EQ(cmds(replies(link)), std::vector<uint32_t>{keys::kNack});
        const std::string log = tovi_test::log_text();
        size_t lines = 0;
        for (size_t at = log.find("Reply for the main controller lost"); at != std::string::npos;
             at = log.find("Reply for the main controller lost", at + 1))
            lines++;
        EXPECT_EQ(lines, 1u) << log;
    });
}

}  // namespace
