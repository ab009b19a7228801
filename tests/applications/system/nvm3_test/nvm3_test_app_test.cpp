// "nvm3_test" through its nested shell, on the store in a file of its own: the self-test, the
// listing and its edge cases, the erase with its notice, and what the command leaves to the store's
// and the network processor's other users.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <nvm3.h>
#include <nvm3_test/nvm3_test.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <sim_nvm3.h>
#include <sim_nwp.h>
#include <tovi_fixture.h>
#include <tovi_hal/tovi_hal_nwp.h>

#include "nested_shell.h"
#include "nvm3_test_i.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The prompt word is the one the command has always had.
const char kPrompt[] = "crypto_test";

const std::string& store_path() {
    static const std::string path = ::testing::TempDir() + "nvm3_app_" + std::to_string(getpid()) + ".bin";
    return path;
}

// A store that never held anything: every instance closed and its file gone.
void fresh_store() {
    sim_nvm3_restart();
    unlink(store_path().c_str());
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, store_path().c_str());
}

void in_firmware(const std::function<void()>& body) {
    tovi_test::run_in_thread([&] {
        fresh_store();
        sim_nwp_reset();
        body();
        sim_nvm3_restart();
        unlink(store_path().c_str());
    });
}

struct Nvm3Shell : NestedShell {
    Nvm3Shell() : NestedShell([](PipeSide* pipe) { nvm3_test_command(pipe, nullptr, nullptr); }) {
        start = read_until("Wi-Fi APSTA interface init");
        start += read();
    }
    std::string start;
};

// Lines between the command's echo and the next prompt.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = text.find("\r\n");
    for (size_t next; at != std::string::npos && (next = text.find("\r\n", at + 2)) != std::string::npos;
         at = next) {
        out.push_back(text.substr(at + 2, next - at - 2));
    }
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

TEST(Nvm3Test, BannerStartNotificationAndTheSelfTestLines) {
    in_firmware([] {
        Nvm3Shell sh;
        EXPECT_THAT(sh.start,
                    HasSubstr("\r\n+-----------------------------+\r\n| Welcome to nvm3 test shell! |\r\n"
                              "+-----------------------------+\r\n\r\nRead the manual: "));
        EXPECT_THAT(sh.start, HasSubstr("\x1b[96m[crypto_test]\x1b[0m Wi-Fi APSTA interface init"));
        EXPECT_EQ(nvm3_test_app_instance->state, NVM3TestStateInit);
        EXPECT_EQ(lines(sh.run("test", kPrompt)),
                  (std::vector<std::string>{"Wrire-Read key 1 OK", "Delete key 1 OK", "Counter 10 OK"}));
        EXPECT_EQ(lines(sh.run("print", kPrompt)),
                  (std::vector<std::string>{
                      "Keys of objects deleted from NVM3:", "> 1",
                      "Keys and contents of objects stored in NVM3:", "> 2: KVX NVM3 Test", "> 10: 7"}));
        sh.finish();
    });
}

TEST(Nvm3Test, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* command;
        std::vector<std::string> expected;
    };
    const std::string big(4092, 'x');
    const Case cases[] = {
        {"empty store", [] {}, "print", {"No deleted objects found", "No stored objects found"}},
        {"key 1 of another length",
         [] { nvm3_writeData(nvm3_defaultHandle, 1, "a longer object than before", 28); },
         "test",
         {"Wrire-Read key 1 OK", "Delete key 1 OK", "Counter 10 OK"}},
        {"key 1 a counter",
         [] { nvm3_writeCounter(nvm3_defaultHandle, 1, 3); },
         "test",
         {"Wrire-Read key 1 OK", "Delete key 1 OK", "Counter 10 OK"}},
        {"counter 10 a data object",
         [] { nvm3_writeData(nvm3_defaultHandle, 10, "data", 4); },
         "test",
         {"Wrire-Read key 1 OK", "Delete key 1 OK", "Counter 10 OK"}},
        {"largest object without a NUL",
         [&] { nvm3_writeData(nvm3_defaultHandle, 7, big.data(), big.size()); },
         "print",
         {"No deleted objects found", "Keys and contents of objects stored in NVM3:", "> 7: " + big}},
        {"NVM3 closed under the command",
         [] { nvm3_deinitDefault(); },
         "test",
         {"Failed to write data to key 2", "Failed to delete key 1", "Failed to write counter 10"}},
    };
    in_firmware([&] {
        for (const Case& c : cases) {
            fresh_store();
            Nvm3Shell sh;
            c.before();
            EXPECT_EQ(lines(sh.run(c.command, kPrompt)), c.expected) << c.name;
            sh.finish();
        }
    });
}

TEST(Nvm3Test, LeavingKeepsTheStoreOpenForItsOtherUsersAndASecondRunPasses) {
    in_firmware([] {
        for (int run = 0; run < 2; run++) {
            Nvm3Shell sh;
            EXPECT_EQ(lines(sh.run("test", kPrompt)),
                      (std::vector<std::string>{"Wrire-Read key 1 OK", "Delete key 1 OK", "Counter 10 OK"}))
                << "run " << run;
            sh.finish();
            // Another user of the store (the Matter platform) goes on working.
            const char value[] = "fabric";
            ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, 0x3000, value, sizeof(value)), ECODE_NVM3_OK);
            char back[sizeof(value)] = {};
            ASSERT_EQ(nvm3_readData(nvm3_defaultHandle, 0x3000, back, sizeof(back)), ECODE_NVM3_OK);
            EXPECT_STREQ(back, value);
        }
        // Nothing of its own stays held either.
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp));
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

TEST(Nvm3Test, WithTheProcessorUpForWifiTheCommandLeavesItUp) {
    in_firmware([] {
        ASSERT_EQ(tovi_hal_nwp_hold(ToviHalNwpUserWifi), 0u);
        {
            Nvm3Shell sh;
            // The kit's 0x12 counts as up: NVM3 is opened all the same.
            EXPECT_EQ(nvm3_test_app_instance->state, NVM3TestStateInit);
            EXPECT_THAT(sh.start, Not(HasSubstr("Failed")));
            EXPECT_THAT(lines(sh.run("test", kPrompt)).back(), "Counter 10 OK");
            sh.finish();
        }
        EXPECT_TRUE(sim_nwp_is_booted());
        EXPECT_EQ(sim_nwp_call_count("sl_net_deinit"), 0u);
        EXPECT_TRUE(tovi_hal_nwp_is_held_by(ToviHalNwpUserWifi));
        EXPECT_FALSE(tovi_hal_nwp_is_held_by(ToviHalNwpUserShellApp));
        tovi_hal_nwp_release(ToviHalNwpUserWifi);
    });
}

TEST(Nvm3Test, FailedBootIsNotifiedAndLeavesTheStoreClosed) {
    in_firmware([] {
        sim_nwp_inject_status("sl_net_init", 0x21, 1);
        Nvm3Shell sh;
        sh.read_until("0x21");
        EXPECT_EQ(nvm3_test_app_instance->state, NVM3TestStateIdle);
        EXPECT_THAT(sh.seen, HasSubstr("\x1b[31mFailed to start Wi-Fi client interface: 0x21\x1b[0m"));
        sh.finish();
        EXPECT_FALSE(sim_nwp_is_booted());
    });
}

// The Matter key-value store beside "erase", with its map in RAM: after the erase, keys written and
// read through the store behave as on a blank device (a full store takes new keys again, from the
// lowest slot; keys of before read as absent, not as missing slots; after a restart the new keys
// alone are there).
TEST(Nvm3Test, EraseLeavesTheMatterKeyValueStoreAsOnABlankDevice) {
    using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
    using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
    using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
    static constexpr uint32_t kNotFound = 0xA0, kFull = 0x9F;
    in_firmware([] {
        // As the firmware's composition root registers it.
        nvm3_test_set_erase_notice(KeyValueStoreManagerImpl::OnStoreErased, nullptr);
        ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
        tovi_delay_ms(50);  // its cleanup thread has run
        for (int i = 0; i < 255; i++) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_EQ(KeyValueStoreMgr().Put(key.c_str(), "v", 1), CHIP_NO_ERROR) << key;
        }
        ASSERT_EQ(KeyValueStoreMgr().Put("new", "1", 1).AsInteger(), kFull);

        Nvm3Shell sh;
        EXPECT_EQ(lines(sh.run("erase", kPrompt)),
                  (std::vector<std::string>{"Erasing nvm storage", "nvm storage erased successfully"}));
        char value[8];
        EXPECT_EQ(KeyValueStoreMgr().Get("k7", value, sizeof(value)).AsInteger(), kNotFound);
        ASSERT_EQ(KeyValueStoreMgr().Put("new", "1", 1), CHIP_NO_ERROR);
        uint32_t slot = 0;
        size_t offset = 0;
        ASSERT_EQ(KeyValueStoreMgrImpl().MapKvsKeyToNvm3(
                      "new", KeyValueStoreManagerImpl::hashKvsKeyString("new"), slot, offset),
                  CHIP_NO_ERROR);
        EXPECT_EQ(slot, 0x87501u) << "the lowest slot";
        EXPECT_EQ(KeyValueStoreMgr().Put("k7", "w", 1), CHIP_NO_ERROR);
        EXPECT_THAT(tovi_test::log_text(), Not(HasSubstr("Shadow key")));

        // Started again on what the erase left: the map written since holds the new keys alone.
        sim_nvm3_restart();
        ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
        tovi_delay_ms(50);
        size_t read = 0;
        ASSERT_EQ(KeyValueStoreMgr().Get("new", value, sizeof(value), &read), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(value, read), "1");
        ASSERT_EQ(KeyValueStoreMgr().Get("k7", value, sizeof(value), &read), CHIP_NO_ERROR);
        EXPECT_EQ(std::string(value, read), "w");
        EXPECT_EQ(KeyValueStoreMgr().Get("k8", value, sizeof(value)).AsInteger(), kNotFound);
        sh.finish();
        nvm3_test_set_erase_notice(nullptr, nullptr);
    });
}

int erase_notices = 0;

TEST(Nvm3Test, EraseEmptiesTheStoreAndTellsItsNoticeOncePerSuccess) {
    in_firmware([] {
        erase_notices = 0;
        nvm3_test_set_erase_notice([](void* context) { (*(int*)context)++; }, &erase_notices);
        Nvm3Shell sh;
        sh.run("test", kPrompt);
        EXPECT_EQ(lines(sh.run("erase", kPrompt)),
                  (std::vector<std::string>{"Erasing nvm storage", "nvm storage erased successfully"}));
        EXPECT_EQ(erase_notices, 1);
        EXPECT_EQ(nvm3_countObjects(nvm3_defaultHandle), 0u);
        sh.run("erase", kPrompt);
        EXPECT_EQ(erase_notices, 2);

        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, 0);
        EXPECT_EQ(lines(sh.run("erase", kPrompt)),
                  (std::vector<std::string>{"Erasing nvm storage", "Failed to erase nvm storage"}));
        EXPECT_EQ(erase_notices, 2);
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, -1);
        sh.finish();
        nvm3_test_set_erase_notice(nullptr, nullptr);
    });
}

}  // namespace
