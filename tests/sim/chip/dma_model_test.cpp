// The uDMA0 model through the register-access layer: the engine's walk of a primary descriptor,
// completion and its line, and the set-ups it refuses.
#include <gtest/gtest.h>

#include <cstring>

#include <chip_regs.h>
#include <cmsis_core.h>

#include "sim_chip.h"

namespace {

// A transfer is described in a table in memory, its channel is enabled, and a software request
// makes the model carry it out before the register write returns, so the tests check the result on
// the next line. The fixture turns on the clock gate, hands over the table address and enables the
// controller, in that order. Completion shows in the descriptor, the enable bit, the done register
// and the interrupt line. Set-ups outside the model end the process, and death tests match the
// message.
constexpr uint32_t kCfg = 0x44030004u;
constexpr uint32_t kBasePtr = 0x44030008u;
constexpr uint32_t kSwRequest = 0x44030014u;
constexpr uint32_t kEnableSet = 0x44030028u;
constexpr uint32_t kAltSet = 0x44030030u;
constexpr uint32_t kDone = 0x44030800u;

// 64 descriptors of four 32-bit words take 1024 bytes, and the table is aligned to that same size.
// It is shared by the tests, so the fixture clears it each time.
alignas(1024) uint32_t table[64 * 4];

// Descriptor words are 32-bit bus addresses: the buffers live in static data, as the firmware's do,
// which a non-PIE program keeps below 4 GB in both host widths.
uint32_t address_of(const void* p) {
    const uintptr_t address = (uintptr_t)p;
    // The check comes before the narrowing cast, which would silently drop the upper half of a
    // 64-bit address.
    EXPECT_LE(address, uintptr_t{UINT32_MAX}) << "a buffer outside the 32-bit bus";
    return (uint32_t)address;
}

bool asserted(unsigned line) {
    // Clearing the pending bit first separates a line that is still held, which pends again at
    // once, from a request left over from earlier.
    NVIC_ClearPendingIRQ((IRQn_Type)line);
    return NVIC_GetPendingIRQ((IRQn_Type)line) != 0;
}

class DmaModel : public testing::Test {
  protected:
    void SetUp() override {
        sim_chip_clock_attach();
        sim_chip_clock_reset();
        sim_chip_dma_attach();
        sim_chip_dma_reset();
        std::memset(table, 0, sizeof table);
        // The gate has to be on before the two writes below, because the model stops the run on an
        // access without this clock.
        reg_write32(SIM_CHIP_CLK_ENABLE_SET_REG2, 1u << 6);  // UDMA_HCLK
        reg_write32(kBasePtr, address_of(table));
        reg_write32(kCfg, 1);
    }
    // Primary descriptor of a channel: end addresses and control word.
    static void describe(unsigned channel, uint32_t src_end, uint32_t dst_end, uint32_t control) {
        // End addresses point at the last element itself, not past it: five words starting at src
        // are described by &src[4].
        table[4 * channel + 0] = src_end;
        table[4 * channel + 1] = dst_end;
        table[4 * channel + 2] = control;
    }
};

TEST_F(DmaModel, AutoRequestCopiesMemoryCountsDownAndSignalsDone) {
    // The destination has one element more than is copied, and it must stay zero.
    static uint32_t src[5], dst[6];
    const uint32_t values[5] = {10, 20, 30, 40, 50};
    std::memcpy(src, values, sizeof src);
    std::memset(dst, 0, sizeof dst);
    // Auto-request, 5 elements, 32-bit both sides with 32-bit increments.
    describe(3, address_of(&src[4]), address_of(&dst[4]), 0xAA000000u | (4u << 4) | 2u);
    reg_write32(kEnableSet, 1u << 3);
    reg_write32(kSwRequest, 1u << 3);
    EXPECT_EQ(std::memcmp(src, dst, sizeof src), 0);
    EXPECT_EQ(dst[5], 0u);
    EXPECT_EQ(sim_chip_dma_elements_moved(3), 5u);
    // The mask covers bits 0-2 and 4-13. They held 0x42 (count field 4, cycle type 2) and have to
    // be used up by the transfer.
    EXPECT_EQ(table[4 * 3 + 2] & 0x3FF7u, 0u);  // cycle type stop, n_minus_1 0
    EXPECT_EQ(reg_read32(kEnableSet) & (1u << 3), 0u);
    EXPECT_EQ(reg_read32(kDone), 1u << 3);
    EXPECT_TRUE(asserted(SIM_CHIP_DMA_LINE));
    // The done bit is cleared by writing a one to it, and the line drops with it.
    reg_write32(kDone, 1u << 3);
    EXPECT_FALSE(asserted(SIM_CHIP_DMA_LINE));
}

TEST_F(DmaModel, FixedAddressSideStaysOnItsElement) {
    static uint8_t src, dst[3];
    src = 0x7C;
    std::memset(dst, 0, sizeof dst);
    // The source increment field holds code 3, no increment, while the destination advances by
    // bytes. The count field of 2 means three elements, so one source byte fills all of dst.
    describe(0, address_of(&src), address_of(&dst[2]), 0x0C000000u | (2u << 4) | 2u);
    reg_write32(kEnableSet, 1u);
    reg_write32(kSwRequest, 1u);
    EXPECT_EQ(dst[0], 0x7C);
    EXPECT_EQ(dst[1], 0x7C);
    EXPECT_EQ(dst[2], 0x7C);
}

// Bytes, half-words and words: each element moves its own width, in order, and nothing beside it.
TEST_F(DmaModel, EachElementWidthMovesExactlyItsBytes) {
    alignas(4) static uint8_t src[16], dst[16];
    for (uint32_t code = 0; code < 3; code++) {
        SCOPED_TRACE(code);
        // Codes 0, 1 and 2 give widths of 1, 2 and 4 bytes. The largest copy is 12 of the 16
        // bytes, so there is always a tail to check for stray writes. For code 1 the control word
        // becomes 0x55000022.
        const uint32_t width = 1u << code, n = 3;
        for (unsigned i = 0; i < sizeof src; i++) src[i] = (uint8_t)(0x11 * (i + 1));
        std::memset(dst, 0xEE, sizeof dst);
        const uint32_t control =
            (code << 30) | (code << 28) | (code << 26) | (code << 24) | ((n - 1) << 4) | 2u;
        describe(5, address_of(&src[(n - 1) * width]), address_of(&dst[(n - 1) * width]), control);
        reg_write32(kEnableSet, 1u << 5);
        reg_write32(kSwRequest, 1u << 5);
        EXPECT_EQ(std::memcmp(dst, src, n * width), 0);
        for (unsigned i = n * width; i < sizeof dst; i++) EXPECT_EQ(dst[i], 0xEEu) << i;
        // The same channel serves the next width, so its done bit is cleared first.
        reg_write32(kDone, 1u << 5);
    }
}

TEST_F(DmaModel, SetUpsTheEngineDoesNotModelStopTheRun) {
    static uint32_t buffer[2];
    struct Case {
        const char* message;
        void (*run)();
    };
    const Case cases[] = {
        {"alternate descriptors", [] { reg_write32(kAltSet, 1u); }},
        {"source width code 0 and destination width code 2",
         [] {
             describe(1, address_of(buffer), address_of(buffer), 0x20000002u);
             reg_write32(kEnableSet, 2u);
             reg_write32(kSwRequest, 2u);
         }},
        {"cycle type 3 is not modelled",
         [] {
             describe(1, address_of(buffer), address_of(buffer), 3u);
             reg_write32(kEnableSet, 2u);
             reg_write32(kSwRequest, 2u);
         }},
        {"a register of uDMA0 that no DMA port serves",
         [] {
             // Widths, increments and cycle type are valid here; only the source address, a
             // register of the controller itself, is refused.
             describe(1, kCfg, address_of(buffer), 0xAA000002u);
             reg_write32(kEnableSet, 2u);
             reg_write32(kSwRequest, 2u);
         }},
        {"while UDMA_HCLK is off",
         [] {
             sim_chip_clock_reset();
             reg_read32(kDone);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The death test runs the case in a child process, so its changes to the descriptors,
        // registers and clock gates do not reach the next case.
        EXPECT_DEATH(c.run(), c.message);
    }
}

}  // namespace
