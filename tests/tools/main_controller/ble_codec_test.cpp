// Channel 5's frames as the main controller writes and reads them, checked against the layout
// {frame_type, command, service_index, reserved, data_size u32 LE, data}, written out here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <ble_codec.h>

using namespace mainctl;

TEST(MainctlBleCodec, FrameHeaderFieldsSitAtTheirOffsets) {
    ble::Frame f;
    f.type = ble::kNotification;
    f.command = ble::kServiceNotify;
    f.service = 2;
    f.reserved = 7;
    f.data.assign(300, 0xA5);  // a size that needs the second byte of data_size
    const std::vector<uint8_t> bytes = ble::encode(f);
    ASSERT_EQ(bytes.size(), 308u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{2, 6, 2, 7, 0x2C, 0x01, 0, 0}));
    auto back = ble::decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->type, f.type);
    EXPECT_EQ(back->command, f.command);
    EXPECT_EQ(back->service, f.service);
    EXPECT_EQ(back->reserved, f.reserved);
    EXPECT_EQ(back->data, f.data);
}

TEST(MainctlBleCodec, DecodeRefusesFramesShorterThanTheirSize) {
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {1, 2, 0, 0, 0, 0, 0},                 // a header cut short
        {1, 2, 0, 0, 2, 0, 0, 0, 9},           // one data byte of two
        {1, 2, 0, 0, 0, 0, 0, 1},              // data_size 2^24: the top byte counts
        {1, 2, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},  // would wrap a 32-bit sum
    };
    for (const auto& b : bad) EXPECT_FALSE(ble::decode(b)) << b.size();
    auto extra = ble::decode({1, 2, 0, 0, 1, 0, 0, 0, 9, 8});
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->data, std::vector<uint8_t>{9}) << "bytes beyond data_size are not data";
}

TEST(MainctlBleCodec, ValuesCarryIndexSizeAndBytes) {
    EXPECT_EQ(ble::encode_value({1, {0xAB, 0xCD}}), (std::vector<uint8_t>{1, 2, 0xAB, 0xCD}));
    EXPECT_EQ(ble::encode_values({{0, {5}}, {2, {}}}), (std::vector<uint8_t>{2, 0, 1, 5, 2, 0}));
    auto v = ble::decode_value({3, 2, 0x10, 0x20, 0x99});
    ASSERT_TRUE(v);
    EXPECT_EQ(v->index, 3);
    EXPECT_EQ(v->bytes, (std::vector<uint8_t>{0x10, 0x20}));
    EXPECT_FALSE(ble::decode_value({3}));
    EXPECT_FALSE(ble::decode_value({3, 3, 1, 2}));
}

TEST(MainctlBleCodec, ServicesByNameOrNumberAndTheirCharacteristics) {
    const struct {
        const char* text;
        int service;  // -1: none
        int characteristics;
    } cases[] = {
        {"deviceinfo", 0, 3}, {"battery", 1, 2}, {"uart", 2, 2},     {"hm10", 3, 2}, {"0", 0, 3},
        {"3", 3, 2},          {"4", -1, 0},      {"Battery", -1, 0}, {"", -1, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        auto s = ble::parse_service(k.text);
        EXPECT_EQ(s ? (int)*s : -1, k.service);
        if (s) EXPECT_EQ(ble::characteristic_count(*s), k.characteristics);
    }
    EXPECT_EQ(ble::characteristic_count(4), 0);
}

// The firmware reports state 0 whatever its radio does: the line says so rather than naming it.
TEST(MainctlBleCodec, StatusLineSaysWhatTheFirmwareReports) {
    EXPECT_EQ(ble::status_line({0}), "state: 0 (the firmware reports no state)");
    EXPECT_EQ(ble::status_line({3}), "state: 3 advertising");
    EXPECT_EQ(ble::status_line({9}), "state: 9 unknown");
    EXPECT_EQ(ble::status_line({}), "state: none (the answer carries no state byte)");
}
