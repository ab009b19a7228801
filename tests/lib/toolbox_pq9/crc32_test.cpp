// CRC-32 against zlib's crc32, in one piece and continued over random splits.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include <toolbox/crc32.h>

namespace {

// Checks crc32_calc_buffer against the standard check value 0xCBF43926 and against zlib on random
// buffers. The first argument is the CRC so far, 0 at the start, so feeding the pieces in order
// has to equal one pass; a length of 0 returns it unchanged.
TEST(Crc32, CheckValue) {
    EXPECT_EQ(crc32_calc_buffer(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(crc32_calc_buffer(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(crc32_calc_buffer(0, nullptr, 0), 0u);
    EXPECT_EQ(crc32_calc_buffer(0x12345678u, "x", 0), 0x12345678u);
}

TEST(Crc32, MatchesZlibInPiecesOfAnySize) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; round++) {
        std::vector<unsigned char> data(rng() % 3000);
        for (unsigned char& b : data) b = static_cast<unsigned char>(rng());
        uLong reference = crc32(0, data.data(), static_cast<uInt>(data.size()));
        EXPECT_EQ(crc32_calc_buffer(0, data.data(), data.size()), reference);
        uint32_t crc = 0;
        for (size_t at = 0; at < data.size();) {
            // A draw of 0 tests an empty piece in mid-stream: at stays put and a later draw moves
            // it on.
            size_t n = std::min(data.size() - at, static_cast<size_t>(rng() % 64));
            crc = crc32_calc_buffer(crc, data.data() + at, n);
            at += n;
        }
        EXPECT_EQ(crc, reference);
    }
}

}  // namespace
