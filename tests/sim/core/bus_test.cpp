// The register-access layer and the strict bus: models claim ranges, unknown addresses stop the
// program with the address, every access is a preemption point and costs time, and a poll on one
// register speeds up so long waits end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip_regs.h"
#include "cmsis_core.h"
#include "sim_control.h"
#include "sim_core.h"

// The examples map addresses that no chip model owns (0x60000000 and up): the chip's models are
// mapped from the start of every host program.
namespace {

// A fake model that records each access as text. One value stands behind its offsets, so a write
// to one offset shows in a read of another.
struct Recorder {
    std::vector<std::string> log;
    uint32_t value = 0;
    // Simulated time from which offset 0x10 reads 1; left at 0, it reads 1 at once.
    uint64_t ready_at = 0;
};

// Returns the stored value whole, neither shifted for the offset nor cut to the width. The access
// is logged first, so polls of 0x10 are recorded too.
uint32_t rec_read(void* ctx, uint32_t off, unsigned width) {
    auto* r = static_cast<Recorder*>(ctx);
    r->log.push_back("r" + std::to_string(width) + "@" + std::to_string(off));
    if (off == 0x10) return sim_time_now_ns() >= r->ready_at ? 1u : 0u;
    return r->value;
}

void rec_write(void* ctx, uint32_t off, unsigned width, uint32_t v) {
    auto* r = static_cast<Recorder*>(ctx);
    r->log.push_back("w" + std::to_string(width) + "@" + std::to_string(off) + "=" + std::to_string(v));
    r->value = v;
}

// The table holds no state: each mapping passes its own Recorder as ctx, so several tests can
// share it.
const SimBusOps kOps = {rec_read, rec_write};

}  // namespace

TEST(Bus, AModelSeesOffsetsAndWidths) {
    Recorder r;
    // The callbacks write through &r, a local, so the range must be unmapped before the test
    // returns.
    sim_bus_map(0x60000000, 0x100, "model", &kOps, &r);
    EXPECT_STREQ(sim_bus_owner(0x60000004), "model");
    reg_write32(0x60000004, 7);
    // A read and then a write: 7 | 8 = 15, which is why the log shows r4@4 followed by w4@4=15.
    reg_set_bits32(0x60000004, 8);
    // Gives 15 although byte 7 is the top byte of the word at 4, because the recorder ignores byte
    // lanes.
    EXPECT_EQ(reg_read8(0x60000007), 15u);
    reg_write16(0x60000002, 3);
    EXPECT_EQ(r.log, (std::vector<std::string>{"w4@4=7", "r4@4", "w4@4=15", "r1@7", "w2@2=3"}));
    sim_bus_unmap(0x60000000);
    EXPECT_EQ(sim_bus_owner(0x60000004), nullptr);
}

// DMA asks who owns each address it moves; a map changed between two questions must be seen.
TEST(Bus, AnOwnerLookupSeesEveryChangeOfTheMap) {
    Recorder r;
    // Both addresses are asked while free, so an answer remembered for the whole gap would be
    // wrong once a range is mapped inside it.
    EXPECT_EQ(sim_bus_owner(0x60000804), nullptr);
    EXPECT_EQ(sim_bus_owner(0x60000904), nullptr);  // the same free span
    sim_bus_map(0x60000900, 0x10, "inside", &kOps, &r);
    EXPECT_EQ(sim_bus_owner(0x60000804), nullptr);
    EXPECT_STREQ(sim_bus_owner(0x60000904), "inside");
    EXPECT_EQ(sim_bus_owner(0x60000910), nullptr);  // just past its end
    sim_bus_unmap(0x60000900);
    EXPECT_EQ(sim_bus_owner(0x60000904), nullptr);
    sim_bus_map(0x60000800, 0x10, "below", &kOps, &r);
    EXPECT_STREQ(sim_bus_owner(0x60000804), "below");
    sim_bus_unmap(0x60000800);
    EXPECT_EQ(sim_bus_owner(0x60000804), nullptr);
}

TEST(Bus, AStoreKeepsWhatWasWritten) {
    sim_bus_map_store(0x60001400, 4, "store");
    EXPECT_EQ(reg_read32(0x60001400), 0u);
    reg_modify32(0x60001400, 0, 1u << 20);
    // Byte 1 covers bits 8 to 15, so 0x55 becomes 0x5500 and bit 20, in byte 2, survives.
    reg_write8(0x60001401, 0x55);
    EXPECT_EQ(reg_read32(0x60001400), 0x5500u | (1u << 20));
    EXPECT_EQ(sim_bus_store_get(0x60001400, 4), reg_read32(0x60001400));
    reg_clear_bits32(0x60001400, 1u << 20);
    EXPECT_EQ(reg_read32(0x60001400), 0x5500u);
}

// The name becomes the test's suffix, so it must be unique and made of letters, digits or
// underscores. The message is a pattern searched for in the dying process's error output.
struct BadAccess {
    const char* name;
    void (*access)();
    const char* message;
};
class StrictBus : public testing::TestWithParam<BadAccess> {};

TEST_P(StrictBus, StopsWithTheAddress) {
    // The access runs in a child process, so ranges mapped by one case don't exist for the next.
    EXPECT_DEATH(GetParam().access(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(Bus, StrictBus,
                         testing::Values(BadAccess{"UnmappedRead", [] { reg_read32(0x40001234); },
                                                   "read at 0x40001234: no model owns"},
                                         BadAccess{"UnmappedWrite", [] { reg_write8(0x12090003, 1); },
                                                   "write at 0x12090003: no model owns"},
                                         BadAccess{"Unaligned",
                                                   [] {
                                                       // The range covers 0x60000610 to 0x60000617, so the
                                                       // read at 0x60000612 has an owner and only its
                                                       // alignment is wrong.
                                                       sim_bus_map_store(0x60000610, 8, "pads");
                                                       reg_read32(0x60000612);
                                                   },
                                                   "unaligned 4-byte read at 0x60000612"},
                                         BadAccess{"Overlap",
                                                   [] {
                                                       sim_bus_map_store(0x60000610, 8, "pads");
                                                       sim_bus_map_store(0x60000614, 8, "more");
                                                   },
                                                   "overlaps pads"}),
                         [](const testing::TestParamInfo<BadAccess>& i) { return i.param.name; });

TEST(Bus, EveryAccessIsAPreemptionPoint) {
    sim_run_in_task([] {
        // Static, as is the flag below, so that lambdas without captures can reach them.
        static Recorder r;
        sim_bus_map(0x4F100000, 0x100, "test block 1", &kOps, &r);
        static bool taken = false;
        sim_irq_set_handler(38, [] { taken = true; });
        NVIC_SetPriority((IRQn_Type)38, 9);
        NVIC_EnableIRQ((IRQn_Type)38);
        sim_nvic_pend(38);  // a model raises the line, no preemption point yet
        // Must come before any register access, which would itself let the interrupt in.
        EXPECT_FALSE(taken);
        reg_read32(0x4F100000);
        EXPECT_TRUE(taken);
        sim_bus_unmap(0x4F100000);
    });
}

TEST(Bus, APollOnOneRegisterEndsSoonAfterTheModelIsReady) {
    sim_run_in_task([] {
        static Recorder r;
        sim_bus_map(0x4F200000, 0x100, "test block 2", &kOps, &r);
        uint64_t t0 = sim_time_now_ns();
        r.ready_at = t0 + 20000000;  // 20 ms
        int polls = 0;
        while (reg_read32(0x4F200010) == 0) polls++;
        uint64_t spent = sim_time_now_ns() - t0;
        EXPECT_GE(spent, 20000000u);
        // At most 7% over: 21.4 ms. The product, 2 140 000 000, still fits in 32 unsigned bits.
        EXPECT_LE(spent, 20000000u * 107 / 100);
        // Fewer than 20000 polls over 20 ms means the average poll took more than 1000 ns.
        EXPECT_LT(polls, 20000) << "the poll sped up";
        sim_bus_unmap(0x4F200000);
    });
}
