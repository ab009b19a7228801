// Random numbers: the HAL's reads of the random-number block, and its users' hooks (the network
// stack's LWIP_RAND, the crypto library's entropy hook).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <chip_regs.h>
#include <lwip/arch.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

#include "sim_chip.h"
#include "sim_hwrng.h"
#include "tovi_fixture.h"
#include <tovi_hal/tovi_hal_random.h>

// Checks that the HAL hands out the random block's words in order and runs the generator just for
// the length of a fill. The model yields a repeatable word for each seed and index, so expected
// bytes can be computed and compared exactly. Its counters of data reads and control writes show
// how many words a call took and when the generator was switched. The fixture resets the clock and
// the block, which starts the words at index 0 again, and the test bodies run in a firmware
// thread.
extern "C" int mbedtls_hardware_poll(void* data, unsigned char* output, size_t len, size_t* olen);

using tovi_test::run_in_thread;

namespace {

// The bytes the block gives for n words from its start, in memory order.
std::vector<uint8_t> expected_bytes(uint32_t seed, uint32_t first_word, uint32_t length) {
    std::vector<uint8_t> out;
    // Whole words are appended until the length is covered, and the surplus is cut off afterwards.
    // Six bytes take two words, and the last two bytes of the second are dropped.
    for (uint32_t w = first_word; out.size() < length; w++) {
        uint32_t word = sim_hwrng_word(seed, w);
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&word);
        out.insert(out.end(), b, b + 4);
    }
    out.resize(length);
    return out;
}

class Random : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_reset();
        sim_hwrng_reset();
    }
};

}  // namespace

TEST_F(Random, InitSwitchesTheClockOnAndLogs) {
    run_in_thread([] {
        EXPECT_FALSE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_HWRNG_GATE_BIT));
        tovi_hal_random_init();
        EXPECT_TRUE(sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_HWRNG_GATE_BIT));
        EXPECT_NE(tovi_test::log_text().find("Initializing RNG"), std::string::npos) << tovi_test::log_text();
    });
}

// Reads are the length divided by four, rounded up: 13 bytes take 4 words. Unused bytes of the
// last word are discarded, so the next fill starts at a fresh word.
TEST_F(Random, FillReadsOneWordPerFourBytesWithTheGeneratorOnOnlyMeanwhile) {
    run_in_thread([] {
        tovi_hal_random_init();
        struct Case {
            uint32_t length;
            uint32_t reads;
        };
        const Case cases[] = {{0, 0}, {1, 1}, {4, 1}, {5, 2}, {8, 2}, {13, 4}};
        uint32_t words_used = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.length);
            const uint32_t reads_before = sim_hwrng_data_reads();
            const uint32_t writes_before = sim_hwrng_control_write_count();
            uint8_t buffer[20];
            memset(buffer, 0xEE, sizeof buffer);
            tovi_hal_random_fill_buf(buffer, c.length);
            EXPECT_EQ(sim_hwrng_data_reads() - reads_before, c.reads);
            // A fill of length 0 also switches the generator on and off, though it reads nothing.
            // The assertion stops the test before the two writes are looked up by index.
            ASSERT_EQ(sim_hwrng_control_write_count() - writes_before, 2u);
            EXPECT_EQ(sim_hwrng_control_write_at(writes_before), 1u);
            EXPECT_EQ(sim_hwrng_control_write_at(writes_before + 1), 0u);
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + c.length),
                      expected_bytes(1, words_used, c.length));
            EXPECT_EQ(buffer[c.length], 0xEE);  // nothing past the length
            words_used += c.reads;
        }
    });
}

TEST_F(Random, FillKeepsTheOtherControlBits) {
    run_in_thread([] {
        tovi_hal_random_init();
        reg_write32(SIM_HWRNG_CONTROL, 0x10);
        uint8_t byte;
        tovi_hal_random_fill_buf(&byte, 1);
        // The three writes are the test's own 0x10, the fill's switch-on and its switch-off, so
        // index 1 is the switch-on with bit 4 preserved.
        ASSERT_EQ(sim_hwrng_control_write_count(), 3u);
        EXPECT_EQ(sim_hwrng_control_write_at(1), 0x11u);
    });
}

TEST_F(Random, NetworkStackAndCryptoLibraryDrawFromTheBlock) {
    run_in_thread([] {
        tovi_hal_random_init();
        sim_hwrng_seed(77);
        EXPECT_EQ(LWIP_RAND(), sim_hwrng_word(77, 0));
        uint8_t out[6];
        size_t produced = 0;
        EXPECT_EQ(mbedtls_hardware_poll(nullptr, out, sizeof out, &produced), 0);
        EXPECT_EQ(produced, sizeof out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 6), expected_bytes(77, 1, 6));
        // One word went to LWIP_RAND and two to the six bytes of entropy.
        EXPECT_EQ(sim_hwrng_data_reads(), 3u);
    });
}

// A fill on a higher-priority thread that becomes ready in the middle of a long fill waits for it: the
// long fill gets consecutive words and never a zero from a generator switched off under it.
TEST_F(Random, FillsOfSeveralThreadsDoNotInterleave) {
    // Static storage lets the captureless lambdas reach the buffers from both threads. 64 KiB is
    // 16384 words, long enough for the other thread's one-tick delay to end during the fill.
    static std::vector<uint8_t> big(64 * 1024);
    static uint8_t small[8];
    static uint32_t small_started_at_reads;
    run_in_thread([] {
        tovi_hal_random_init();
        ToviThread* other = tovi_test::spawn(
            "Other",
            [] {
                tovi_delay_tick(1);
                small_started_at_reads = sim_hwrng_data_reads();
                tovi_hal_random_fill_buf(small, sizeof small);
            },
            ToviThreadPriorityHigh);
        tovi_hal_random_fill_buf(big.data(), (uint32_t)big.size());
        tovi_thread_join(other);
        tovi_thread_free(other);
        EXPECT_EQ(big, expected_bytes(1, 0, (uint32_t)big.size()));
        const uint32_t big_words = (uint32_t)big.size() / 4;
        // The small fill gets words 16384 and 16385, directly after the long one.
        EXPECT_EQ(std::vector<uint8_t>(small, small + 8), expected_bytes(1, big_words, 8));
        EXPECT_EQ(sim_hwrng_control_write_at(sim_hwrng_control_write_count() - 1), 0u);
    });
}
