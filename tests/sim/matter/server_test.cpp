// The stand-in's server on the platform layer: what the commissioning window refuses to open with, its
// timer, the fabric table's stored list, the server's start, and the injection a test uses to make a
// step fail.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <app/server/Server.h>
#include <lwip/tcpip.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/CommissionableDataProvider.h>
#include <platform/KVX/KvxProviders.h>
#include <platform/KeyValueStoreManager.h>
#include <platform/KvsPersistentStorageDelegate.h>
#include <tovi/core/kernel.h>

#include "StandInTrace.h"
#include "matter_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using chip::ByteSpan;
using chip::CommissioningWindowManager;
using chip::MutableByteSpan;
using chip::Server;
using chip::System::Clock::Seconds32;
using matter_test::finish_matter;
using matter_test::log_text;
using matter_test::on_matter_thread;
using matter_test::run_in_thread;
using matter_test::start_matter;

namespace {

// The device's own commissioning data, with the changes a case makes.
class EditedProvider : public chip::DeviceLayer::CommissionableDataProvider {
  public:
    // Fills the fields with the device's own values, so a case that edits one field differs from a
    // working setup in that field alone. The getters below then serve whatever the fields hold at
    // the time of the call.
    EditedProvider() {
        auto* device = chip::DeviceLayer::KVX::GetCommissionableDataProvider();
        device->GetSetupDiscriminator(discriminator);
        device->GetSpake2pIterationCount(iterations);
        uint8_t buffer[32];
        MutableByteSpan salt_span(buffer);
        device->GetSpake2pSalt(salt_span);
        // The getter shrinks the span to what it wrote, so size() here is the salt's length and
        // not the buffer's 32.
        salt.assign(salt_span.data(), salt_span.data() + salt_span.size());
        // 97 bytes are 32 bytes followed by the 65 of the uncompressed point L, which is why the
        // cases edit L from index 32 on and its last byte at 96.
        uint8_t serialized[97];
        MutableByteSpan verifier_span(serialized);
        size_t length = 0;
        device->GetSpake2pVerifier(verifier_span, length);
        verifier.assign(serialized, serialized + length);
    }
    CHIP_ERROR GetSetupDiscriminator(uint16_t& out) override {
        out = discriminator;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SetSetupDiscriminator(uint16_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }
    CHIP_ERROR GetSpake2pIterationCount(uint32_t& out) override {
        out = iterations;
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSpake2pSalt(MutableByteSpan& out) override {
        memcpy(out.data(), salt.data(), salt.size());
        out.reduce_size(salt.size());
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR GetSpake2pVerifier(MutableByteSpan& out, size_t& length) override {
        // Set before the size check, so a caller whose buffer is too small still learns the length
        // it needs.
        length = verifier.size();
        if (verifier.size() > out.size()) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(out.data(), verifier.data(), verifier.size());
        out.reduce_size(verifier.size());
        return CHIP_NO_ERROR;
    }
    // Records that somebody asked, then refuses. The window has to open from the verifier alone,
    // and the test checks the flag in refused cases too.
    CHIP_ERROR GetSetupPasscode(uint32_t&) override {
        passcode_read = true;
        return CHIP_ERROR_NOT_IMPLEMENTED;
    }
    CHIP_ERROR SetSetupPasscode(uint32_t) override { return CHIP_ERROR_NOT_IMPLEMENTED; }

    uint16_t discriminator = 0;
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
    bool passcode_read = false;
};

CommissioningWindowManager& window() {
    return Server::GetInstance().GetCommissioningWindowManager();
}

// One opening and its expected outcome. The edit is a plain function pointer, so a case's lambda
// can't capture anything. The error is the CHIP_ERROR as an integer, 0 for success.
struct WindowCase {
    const char* name;
    void (*edit)(EditedProvider&);
    uint32_t timeout_s;
    uint32_t error;
};

// Each refused case departs from the device's values in one respect, so a failure points at one
// check. The limits are tested from both sides where it matters: 180 and 900 s open, 179 and 901 s
// don't. 0x1000 is the first discriminator that needs a thirteenth bit.
const WindowCase kWindowCases[] = {
    {"DeviceValuesOpen", [](EditedProvider&) {}, 900, 0},
    {"ShortestTimeoutOpens", [](EditedProvider&) {}, 180, 0},
    // L's y changed: (x, y) is no point of the curve.
    {"LOffTheCurve", [](EditedProvider& p) { p.verifier[96] ^= 0x01; }, 900, 0x2F},
    // L with the prefix of a DER sequence rather than an uncompressed point.
    {"LNotUncompressed", [](EditedProvider& p) { p.verifier[32] = 0x30; }, 900, 0x2F},
    {"VerifierOneByteShort", [](EditedProvider& p) { p.verifier.pop_back(); }, 900, 0x2F},
    {"DiscriminatorOfThirteenBits", [](EditedProvider& p) { p.discriminator = 0x1000; }, 900, 0x2F},
    {"TooFewIterations", [](EditedProvider& p) { p.iterations = 999; }, 900, 0x2F},
    {"SaltOfFifteenBytes", [](EditedProvider& p) { p.salt.resize(15); }, 900, 0x2F},
    {"TimeoutUnder180s", [](EditedProvider&) {}, 179, 0x2F},
    {"TimeoutOver900s", [](EditedProvider&) {}, 901, 0x2F},
};

// googletest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the struct's raw bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.name;
}

class Window : public testing::TestWithParam<WindowCase> {};

TEST_P(Window, OpensOnlyWithSoundParameters) {
    run_in_thread([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        // Static because the lambda for the Matter thread captures nothing, and because the device
        // layer is given its address, which has to stay valid after this block.
        static EditedProvider provider;
        GetParam().edit(provider);
        static uint32_t result;
        static bool open;
        // The window may only be opened under the stack's lock, see WindowDeathTest. The results
        // are read right after this call, so it has to return only once the lambda has run.
        on_matter_thread([] {
            chip::DeviceLayer::SetCommissionableDataProvider(&provider);
            result = window().OpenBasicCommissioningWindow(Seconds32(GetParam().timeout_s)).AsInteger();
            open = window().IsCommissioningWindowOpen();
        });
        EXPECT_EQ(result, GetParam().error);
        // A refusal must also leave the window closed, not merely return an error.
        EXPECT_EQ(open, GetParam().error == 0);
        EXPECT_FALSE(provider.passcode_read);
        if (GetParam().error == 0) {
            EXPECT_NE(
                log_text().find("Commissioning window open for " + std::to_string(GetParam().timeout_s) +
                                " s, discriminator " + std::to_string(provider.discriminator)),
                std::string::npos);
            // What a PASE responder reads of the open window.
            EXPECT_EQ(window().GetPASEIterationCount(), provider.iterations);
            EXPECT_TRUE(
                window().GetPASESalt().data_equal(ByteSpan(provider.salt.data(), provider.salt.size())));
            // Skips the 32 bytes before L in the serialized verifier and compares the 65 bytes of
            // the point.
            EXPECT_EQ(memcmp(window().GetPASEVerifier().mL, provider.verifier.data() + 32, 65), 0);
            // Looks at the window 10 ms before and 10 ms after its end: for 180 s, after 179990 ms
            // and again after 180010 ms. The first look holds only if less than 10 ms has passed
            // since the opening.
            tovi_delay_ms(GetParam().timeout_s * 1000 - 10);
            EXPECT_TRUE(window().IsCommissioningWindowOpen());
            tovi_delay_ms(20);
            EXPECT_FALSE(window().IsCommissioningWindowOpen());
            EXPECT_NE(log_text().find("Commissioning window closed"), std::string::npos);
        } else {
            EXPECT_EQ(log_text().find("Commissioning window open"), std::string::npos);
        }
        finish_matter();
    });
}

INSTANTIATE_TEST_SUITE_P(Parameters, Window, testing::ValuesIn(kWindowCases),
                         [](const testing::TestParamInfo<WindowCase>& info) {
                             // Becomes the last part of the test's name, so case names must be
                             // unique and made of letters, digits or underscores.
                             return std::string(info.param.name);
                         });

TEST(WindowSecond, OpeningWhileOpenIsRefusedAndClosingCancelsTheTimer) {
    run_in_thread([] {
        ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
        static uint32_t second;
        on_matter_thread([] {
            chip::DeviceLayer::SetCommissionableDataProvider(
                chip::DeviceLayer::KVX::GetCommissionableDataProvider());
            // An ASSERT in a lambda leaves only that lambda; the checks after on_matter_thread
            // still run.
            ASSERT_EQ(window().OpenBasicCommissioningWindow(), CHIP_NO_ERROR);
            second = window().OpenBasicCommissioningWindow().AsInteger();
            window().CloseCommissioningWindow();
        });
        EXPECT_EQ(second, 0x03u);
        EXPECT_EQ(chip::StandIn::CallsOf("CloseCommissioningWindow"), 1u);
        // One second more than the longest timeout a window accepts, so a timer left running would
        // have fired by now and raised the count to 2.
        tovi_delay_ms(901 * 1000);
        EXPECT_EQ(chip::StandIn::CallsOf("CloseCommissioningWindow"), 1u) << "the timer closed it again";
        finish_matter();
    });
}

// The network stack and the stack initialised; the server's storage over the device's store.
chip::KvsPersistentStorageDelegate storage;

void start_stack() {
    tovi_hal_random_init();
    // Set from lwIP's callback on another thread while this one polls, so volatile makes the loop
    // read it again each time. Static lets the lambda reach it without a capture.
    static volatile bool ready = false;
    tcpip_init([](void*) { ready = true; }, nullptr);
    while (!ready) tovi_delay_ms(1);
    // Returns from start_stack only, so the calling test goes on after a failure here.
    ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
    ASSERT_EQ(storage.Init(&chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr()), CHIP_NO_ERROR);
}

struct FabricCase {
    const char* name;
    std::vector<uint8_t> stored;  // empty: no key
    uint32_t error;
    uint8_t count;
};

// The accepted 254 and the refused 0 and 255 mark the range of an index. In {1, 0} the first index
// is good, yet the count is 0: one bad entry rejects the whole list. The seventeen entries are
// also duplicates, but give 0x19 and not 0x9F, so the length is judged before the contents.
const FabricCase kFabricCases[] = {
    {"NoneStored", {}, 0, 0},
    {"TwoFabrics", {1, 2}, 0, 2},
    {"HighestIndex", {254}, 0, 1},
    {"IndexZero", {1, 0}, 0x9F, 0},
    {"Index255", {255}, 0x9F, 0},
    {"AnIndexTwice", {3, 4, 3}, 0x9F, 0},
    {"MoreThanSixteen", std::vector<uint8_t>(17, 1), 0x19, 0},
};

void PrintTo(const FabricCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerStart : public testing::TestWithParam<FabricCase> {};

TEST_P(ServerStart, LoadsTheStoredFabricList) {
    run_in_thread([] {
        start_stack();
        static uint32_t result;
        on_matter_thread([] {
            const auto& stored = GetParam().stored;
            // An empty list writes nothing, so Init meets a missing key rather than an empty
            // value.
            if (!stored.empty()) {
                // Has to come before Init, which loads the list. Each index is one byte, so the
                // value's size is the number of fabrics.
                ASSERT_EQ(storage.SyncSetKeyValue(chip::FabricTable::kFabricIndexKey, stored.data(),
                                                  static_cast<uint16_t>(stored.size())),
                          CHIP_NO_ERROR);
            }
            chip::ServerInitParams params;
            params.persistentStorageDelegate = &storage;
            result = Server::GetInstance().Init(params).AsInteger();
        });
        EXPECT_EQ(result, GetParam().error);
        EXPECT_EQ(Server::GetInstance().GetFabricTable().FabricCount(), GetParam().count);
        finish_matter();
    });
}

INSTANTIATE_TEST_SUITE_P(Fabrics, ServerStart, testing::ValuesIn(kFabricCases),
                         [](const testing::TestParamInfo<FabricCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Server, DefaultsAndTheStaticResources) {
    run_in_thread([] {
        start_stack();
        static uint32_t twice;
        static chip::CommonCaseDeviceServerInitParams params;
        EXPECT_EQ(params.operationalServicePort, 5540);
        EXPECT_EQ(params.userDirectedCommissioningPort, 5550);
        EXPECT_EQ(params.persistentStorageDelegate, nullptr);
        on_matter_thread([] {
            // Supplies the storage delegate, null until here, so it has to precede Init.
            ASSERT_EQ(params.InitializeStaticResourcesBeforeServerInit(), CHIP_NO_ERROR);
            ASSERT_NE(params.persistentStorageDelegate, nullptr);
            ASSERT_EQ(Server::GetInstance().Init(params), CHIP_NO_ERROR);
            // A second Init after a successful one is refused, even with the same parameters.
            twice = Server::GetInstance().Init(params).AsInteger();
        });
        EXPECT_EQ(twice, 0x03u);
        EXPECT_EQ(Server::GetInstance().GetSecuredPort(), 5540);
        // The storage handed out is the device's store.
        static char value[4] = {};
        on_matter_thread([] {
            ASSERT_EQ(Server::GetInstance().GetPersistentStorage().SyncSetKeyValue("t/k", "abc", 3),
                      CHIP_NO_ERROR);
            size_t read = 0;
            // Written through the server and read through the device's own store: finding the
            // value under the same key shows that both are one store. Only three bytes are read,
            // with no terminator, hence the explicit length in the comparison below.
            ASSERT_EQ(chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr().Get("t/k", value, 3, &read),
                      CHIP_NO_ERROR);
        });
        EXPECT_EQ(std::string(value, 3), "abc");
        EXPECT_NE(log_text().find("Server listening on UDP port 5540, 0 fabric(s)"), std::string::npos);
        finish_matter();
    });
}

TEST(Server, AnInjectedErrorFailsTheStepThatManyTimes) {
    run_in_thread([] {
        start_stack();
        // The count of 2 is used up by the first two calls, which return 0x0B, and the third
        // succeeds. So a failed Init, unlike a successful one, can be repeated.
        chip::StandIn::InjectError("Server::Init", CHIP_ERROR_NO_MEMORY, 2);
        static std::vector<uint32_t> results;
        on_matter_thread([] {
            chip::ServerInitParams params;
            params.persistentStorageDelegate = &storage;
            for (int i = 0; i < 3; i++) results.push_back(Server::GetInstance().Init(params).AsInteger());
        });
        EXPECT_EQ(results, (std::vector<uint32_t>{0x0B, 0x0B, 0}));
        // Calls that failed by injection count as well: two failures and one success make 3.
        EXPECT_EQ(chip::StandIn::CallsOf("Server::Init"), 3u);
        finish_matter();
    });
}

TEST(ServerDeathTest, InitWithoutTheStackLockAborts) {
    // The statement runs in a child process, so the stack is started there and the abort doesn't
    // end the test program. The pattern is matched against the child's stderr.
    EXPECT_DEATH(run_in_thread([] {
                     start_stack();
                     chip::ServerInitParams params;
                     params.persistentStorageDelegate = &storage;
                     (void)Server::GetInstance().Init(params);
                 }),
                 "Matter stack used without its lock at .*Server.cpp");
}

TEST(WindowDeathTest, OpeningWithoutTheStackLockAborts) {
    EXPECT_DEATH(run_in_thread([] {
                     // Started properly first, so that the missing lock is the one thing left to
                     // abort on.
                     ASSERT_EQ(start_matter(), CHIP_NO_ERROR);
                     (void)window().OpenBasicCommissioningWindow();
                 }),
                 "Matter stack used without its lock at .*CommissioningWindowManager.cpp");
}

}  // namespace
