// The identity and commissioning providers: every text getter around its text's length, the setup
// values, and labels and locales of the device-information provider over an in-memory storage.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <crypto/CHIPCryptoPAL.h>
#include <lib/support/Base64.h>
#include <platform/KVX/KvxProviders.h>

#include "KvxIdentitySettings.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

using namespace chip;
using namespace chip::DeviceLayer;

namespace {

using Getter = CHIP_ERROR (DeviceInstanceInfoProvider::*)(char*, size_t);

// One call of a getter with a given buffer size, and what must come back. A row may expect an
// error and written bytes together, because some getters copy what fits before they refuse.
struct TextCase {
    const char* name;
    Getter getter;
    size_t size;
    CHIP_ERROR result;
    const char* written;  // the bytes written (a NUL included where one is), nullptr: nothing
    // Also the index of the first byte that must stay untouched, so it has to be below the 64
    // bytes of the test's buffer, and 0 where nothing is written.
    size_t written_len;
};

TEST(Providers, TextGettersAroundTheirLengths) {
    auto* p = KVX::GetDeviceInstanceInfoProvider();
    const auto small = CHIP_ERROR_BUFFER_TOO_SMALL;
    // Two behaviours are pinned. Vendor, product, serial and hardware string fail when the NUL has
    // no room, yet leave the characters that fit: TEST_VENDOR has 11 characters, so size 11 gives
    // the error and 11 bytes without a NUL, and size 12 succeeds. Part number, label and URL cut
    // the text, end it with a NUL and succeed: KVX0001 at size 4 becomes KVX and a NUL.
    const TextCase cases[] = {
        {"vendor 11", &DeviceInstanceInfoProvider::GetVendorName, 11, small, "TEST_VENDOR", 11},
        {"vendor 12", &DeviceInstanceInfoProvider::GetVendorName, 12, CHIP_NO_ERROR, "TEST_VENDOR", 12},
        {"vendor 4", &DeviceInstanceInfoProvider::GetVendorName, 4, small, "TEST", 4},
        {"product 12", &DeviceInstanceInfoProvider::GetProductName, 12, small, "TEST_PRODUCT", 12},
        {"product 13", &DeviceInstanceInfoProvider::GetProductName, 13, CHIP_NO_ERROR, "TEST_PRODUCT", 13},
        {"serial 10", &DeviceInstanceInfoProvider::GetSerialNumber, 10, small, "1234567890", 10},
        {"serial 11", &DeviceInstanceInfoProvider::GetSerialNumber, 11, CHIP_NO_ERROR, "1234567890", 11},
        {"hw string 12", &DeviceInstanceInfoProvider::GetHardwareVersionString, 12, small, "TEST_VERSION",
         12},
        {"hw string 13", &DeviceInstanceInfoProvider::GetHardwareVersionString, 13, CHIP_NO_ERROR,
         "TEST_VERSION", 13},
        {"part 4", &DeviceInstanceInfoProvider::GetPartNumber, 4, CHIP_NO_ERROR, "KVX", 4},
        {"part 8", &DeviceInstanceInfoProvider::GetPartNumber, 8, CHIP_NO_ERROR, "KVX0001", 8},
        {"part 20", &DeviceInstanceInfoProvider::GetPartNumber, 20, CHIP_NO_ERROR, "KVX0001", 8},
        {"part 0", &DeviceInstanceInfoProvider::GetPartNumber, 0, CHIP_NO_ERROR, nullptr, 0},
        {"label 4", &DeviceInstanceInfoProvider::GetProductLabel, 4, CHIP_NO_ERROR, "Vex", 4},
        {"label 5", &DeviceInstanceInfoProvider::GetProductLabel, 5, CHIP_NO_ERROR, "Vexa", 5},
        {"url 9", &DeviceInstanceInfoProvider::GetProductURL, 9, CHIP_NO_ERROR, "https://", 9},
        {"url whole", &DeviceInstanceInfoProvider::GetProductURL, 64, CHIP_NO_ERROR, KVX_PRODUCT_URL,
         sizeof(KVX_PRODUCT_URL)},
    };
    for (const auto& c : cases) {
        char buf[64];
        // The filler differs from NUL, so a terminator written where none is expected shows up:
        // for "vendor 11" byte 11 must still be the filler.
        memset(buf, '#', sizeof(buf));
        EXPECT_EQ((p->*c.getter)(buf, c.size).AsInteger(), c.result.AsInteger()) << c.name;
        // Compared as bytes and not as a string, since the output of a refused call has no NUL to
        // stop at.
        if (c.written != nullptr) EXPECT_EQ(memcmp(buf, c.written, c.written_len), 0) << c.name;
        EXPECT_EQ(buf[c.written_len], '#') << c.name << ": wrote past what it should";
    }
}

TEST(Providers, NumbersAndTheRotatingId) {
    auto* p = KVX::GetDeviceInstanceInfoProvider();
    // One variable serves three getters. The expected values differ from each other and from 0, so
    // a getter that left it alone would fail the next comparison.
    uint16_t v = 0;
    EXPECT_EQ(p->GetVendorId(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 0xFFF1);
    EXPECT_EQ(p->GetProductId(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 0x8001);
    EXPECT_EQ(p->GetHardwareVersion(v), CHIP_NO_ERROR);
    EXPECT_EQ(v, 1);
    uint16_t y;
    uint8_t m, d;
    EXPECT_EQ(p->GetManufacturingDate(y, m, d), CHIP_NO_ERROR);
    EXPECT_EQ(y, 2025);
    EXPECT_EQ(m, 8);
    EXPECT_EQ(d, 18);
    uint8_t id[16] = {};
    MutableByteSpan span(id);
    EXPECT_EQ(p->GetRotatingDeviceIdUniqueId(span), CHIP_ERROR_NOT_IMPLEMENTED);
    // With null outputs, these two have to refuse without writing through the pointer.
    EXPECT_EQ(p->GetProductFinish(nullptr), CHIP_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(p->GetProductPrimaryColor(nullptr), CHIP_ERROR_NOT_IMPLEMENTED);
}

TEST(Providers, CommissionableData) {
    auto* p = KVX::GetCommissionableDataProvider();
    uint16_t disc = 0;
    // The setter reports success but changes nothing: the getter still gives 0xF00 and not 0x123.
    EXPECT_EQ(p->SetSetupDiscriminator(0x123), CHIP_NO_ERROR);
    EXPECT_EQ(p->GetSetupDiscriminator(disc), CHIP_NO_ERROR);
    EXPECT_EQ(disc, 0xF00);
    uint32_t n = 0;
    EXPECT_EQ(p->GetSpake2pIterationCount(n), CHIP_NO_ERROR);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(p->GetSetupPasscode(n), CHIP_NO_ERROR);
    EXPECT_EQ(n, 73916485u);

    uint8_t salt[32];
    // One byte short of the 16-byte salt. The refused call leaves the span's size at 15, while the
    // successful one below cuts its span from 32 to 16.
    MutableByteSpan s15(salt, 15);
    EXPECT_EQ(p->GetSpake2pSalt(s15), CHIP_ERROR_BUFFER_TOO_SMALL);
    EXPECT_EQ(s15.size(), 15u);
    MutableByteSpan s32(salt, 32);
    EXPECT_EQ(p->GetSpake2pSalt(s32), CHIP_NO_ERROR);
    EXPECT_EQ(s32.size(), 16u);

    // 97 bytes are the 32 of W0 followed by the 65 of L, the layout that the comparisons below
    // index into.
    uint8_t verifier[97];
    size_t len = 0;
    MutableByteSpan v96(verifier, 96);
    EXPECT_EQ(p->GetSpake2pVerifier(v96, len), CHIP_ERROR_BUFFER_TOO_SMALL);
    // The needed length is reported even when the span is too small, so a caller can size its
    // buffer from the failed call.
    EXPECT_EQ(len, 97u);
    MutableByteSpan v97(verifier, 97);
    // Fatal on failure, because the derivation check below reads these bytes.
    ASSERT_EQ(p->GetSpake2pVerifier(v97, len), CHIP_NO_ERROR);
    EXPECT_EQ(v97.size(), 97u);
    EXPECT_STREQ(
        KVX_SPAKE2P_VERIFIER,
        "aQJVbW8Bn7QknuFeYaAKMuPiq+67ur+hx9wpOFRMab8EFUT7wOEdb11MNcpd3sdAGz9Uulg2VY7gTmYq4suLalGVXYtgoW5b4Jud"
        "l3OMXsJG1EfCjyHtxZMlAS9+q3ceFQ==");

    // The verifier is the one of the settings, by the glue's own derivation, and L is on the curve.
    tovi_hal_random_init();
    // The lambda refers to the salt, the verifier and the provider in this test's frame, so they
    // have to outlive the thread's body. A failed ASSERT inside it leaves only the lambda.
    tovi_test::run_in_thread([&] {
        Crypto::Spake2pVerifier derived;
        // The inputs are the values the getters gave above: 1000 iterations, the 16 bytes of salt
        // and the passcode.
        ASSERT_EQ(derived.Generate(1000, ByteSpan(salt, 16), 73916485), CHIP_NO_ERROR);
        EXPECT_EQ(memcmp(derived.mW0, verifier, 32), 0);
        EXPECT_EQ(memcmp(derived.mL, verifier + 32, 65), 0);
        Crypto::Spake2p_P256_SHA256_HKDF_HMAC spake;
        ASSERT_EQ(spake.Init(nullptr, 0), CHIP_NO_ERROR);
        uint8_t point[64];
        ASSERT_EQ(spake.PointLoad(verifier + 32, 65, point), CHIP_NO_ERROR);
        EXPECT_EQ(spake.PointIsValid(point), CHIP_NO_ERROR);

        // SetSetupPasscode names itself at Detail and refuses; no log line carries the passcode.
        EXPECT_EQ(p->SetSetupPasscode(12345678), CHIP_ERROR_NOT_IMPLEMENTED);
        std::string log = tovi_test::log_text();
        // This match has to hold for the two searches after it to mean something: on an empty log
        // they would pass without proving anything.
        EXPECT_NE(log.find("virtual CHIP_ERROR chip::DeviceLayer::CommissionableDataProviderImpl::"
                           "SetSetupPasscode(uint32_t)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("73916485"), std::string::npos);
        EXPECT_EQ(log.find("12345678"), std::string::npos);
    });
}

// A map in place of persistent storage, so the test can look at the exact keys the provider
// writes.
class MemoryStorage : public PersistentStorageDelegate {
  public:
    // The size is the buffer's capacity on entry and the value's length on success. On either
    // failure both size and buffer stay as they were.
    CHIP_ERROR SyncGetKeyValue(const char* key, void* buffer, uint16_t& size) override {
        auto it = values.find(key);
        if (it == values.end()) return CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
        if (it->second.size() > size) return CHIP_ERROR_BUFFER_TOO_SMALL;
        memcpy(buffer, it->second.data(), it->second.size());
        size = static_cast<uint16_t>(it->second.size());
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncSetKeyValue(const char* key, const void* value, uint16_t size) override {
        auto* p = static_cast<const uint8_t*>(value);
        // Stores a copy, so the caller's buffer need not live on. An existing value under the key
        // is replaced whole, whatever its old length.
        values[key] = std::vector<uint8_t>(p, p + size);
        return CHIP_NO_ERROR;
    }
    CHIP_ERROR SyncDeleteKeyValue(const char* key) override {
        // The map's erase returns the number of entries removed, 0 or 1, which tells an absent key
        // from a deleted one.
        return values.erase(key) ? CHIP_NO_ERROR : CHIP_ERROR_PERSISTED_STORAGE_VALUE_NOT_FOUND;
    }
    std::map<std::string, std::vector<uint8_t>> values;
};

// A span carries a length and no promise of a NUL, so the string is built from both pointer and
// size.
std::string str(CharSpan s) {
    return std::string(s.data(), s.size());
}

TEST(Providers, LabelsLocalesAndAUserLabel) {
    auto* p = KVX::GetDeviceInfoProvider();
    std::vector<std::string> fixed;
    auto* it = p->IterateFixedLabel(1);
    DeviceInfoProvider::FixedLabelType label;
    EXPECT_EQ(it->Count(), 4u);
    while (it->Next(label)) fixed.push_back(str(label.label) + "=" + str(label.value));
    it->Release();
    // Comparing whole vectors checks the order of the labels as well as their text.
    EXPECT_EQ(fixed,
              (std::vector<std::string>{"room=bedroom 2", "orientation=North", "floor=2", "direction=up"}));

    std::vector<std::string> locales;
    auto* lit = p->IterateSupportedLocales();
    CharSpan locale;
    while (lit->Next(locale)) locales.push_back(str(locale));
    lit->Release();
    EXPECT_EQ(locales, (std::vector<std::string>{"en-US", "de-DE", "fr-FR", "en-GB", "es-ES", "zh-CN",
                                                 "it-IT", "ja-JP"}));

    MemoryStorage storage;
    // Set before the user label calls, which keep their entries through it. The fixed labels and
    // locales above are read without it.
    p->SetStorageDelegate(&storage);
    DeviceInfoProvider::UserLabelType user = {CharSpan("shelf", 5), CharSpan("top", 3)};
    ASSERT_EQ(p->AppendUserLabel(0x12, user), CHIP_NO_ERROR);
    // The endpoint appears in the key in hexadecimal, so 0x12 gives "12" and not "18". The key
    // ending in "/0" belongs to the first label.
    EXPECT_EQ(storage.values.count("g/userlbl/12"), 1u);
    EXPECT_EQ(storage.values.count("g/userlbl/12/0"), 1u);
    auto* uit = p->IterateUserLabel(0x12);
    EXPECT_EQ(uit->Count(), 1u);
    ASSERT_TRUE(uit->Next(label));
    EXPECT_EQ(str(label.label) + "=" + str(label.value), "shelf=top");
    // The second call finds the end of the one-entry list.
    EXPECT_FALSE(uit->Next(label));
    uit->Release();
    ASSERT_EQ(p->ClearUserLabelList(0x12), CHIP_NO_ERROR);
    EXPECT_EQ(storage.values.count("g/userlbl/12/0"), 0u);
    // The storage is a local of this test while the provider lives on, so the pointer is taken
    // back before the storage goes.
    p->SetStorageDelegate(nullptr);
}

}  // namespace
