// Channel 6's 524-byte records {cmd u32, address u32, data_size u32, data[512]}, little-endian, as
// the main controller writes and reads them.
#include <gtest/gtest.h>

#include <vector>

#include <keys.h>

using namespace mainctl;

TEST(MainctlKeysCodec, RecordsHaveTheirFieldsAtTheirOffsets) {
    const uint8_t data[3] = {7, 8, 9};
    const std::vector<uint8_t> r = keys::encode(keys::kWrite, 0x4E00, data, 3);
    ASSERT_EQ(r.size(), 524u);
    EXPECT_EQ(std::vector<uint8_t>(r.begin(), r.begin() + 15),
              (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x4E, 0, 0, 3, 0, 0, 0, 7, 8, 9}));
    for (size_t i = 15; i < r.size(); i++) ASSERT_EQ(r[i], 0) << i;
    auto back = keys::decode(r);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cmd, keys::kWrite);
    EXPECT_EQ(back->address, 0x4E00u);
    EXPECT_EQ(back->data, (std::vector<uint8_t>{7, 8, 9}));
}

TEST(MainctlKeysCodec, DecodeRefusesWhatIsNoWholeRecord) {
    EXPECT_FALSE(keys::decode(std::vector<uint8_t>(523, 0)));
    EXPECT_FALSE(keys::decode(std::vector<uint8_t>(525, 0)));
    std::vector<uint8_t> r = keys::encode(keys::kRead);
    r[8] = 0x01;  // data_size 513
    r[9] = 0x02;
    EXPECT_FALSE(keys::decode(r));
}

// A refused block names its address in hex: 0x0200, never the decimal 512 behind "0x".
TEST(MainctlKeysCodec, AddressesAreWrittenInHex) {
    EXPECT_EQ(keys::address_text(0x0200), "0x0200");
    EXPECT_EQ(keys::address_text(0x4E00), "0x4e00");
    EXPECT_EQ(keys::address_text(0), "0x0000");
}
