// The random-number block (see sim_hwrng.h): a xorshift generator behind the data register.
#include <vector>

#include "sim_chip.h"
#include "sim_core.h"
#include "sim_hwrng.h"

namespace {

// Register accesses arrive through two bus handlers and test calls through the extern "C"
// functions; both work on one shared object. The handlers check the access width and then the
// clock gate before they touch it, while the test functions skip both checks. Data words come from
// next(), which sim_hwrng_word() runs on a private copy of the state, so a prediction does not
// advance the block.
struct Hwrng {
    uint32_t control = 0;
    uint32_t state = 1;
    uint32_t reads = 0;
    bool stuck = false;
    uint32_t stuck_word = 0;
    std::vector<uint32_t> control_writes;
};

// Allocated on the first call and not deleted, so it can be used before this file's own
// initialisers have run.
Hwrng& hwrng() {
    static Hwrng* h = new Hwrng();
    return *h;
}

// Zero would map to zero for good, so callers must start from a non-zero state. From 1 the steps
// give 0x2001, 0x2001 and then 0x42021.
uint32_t next(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

void check_clock() {
    if (!sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG1, SIM_HWRNG_GATE_BIT)) {
        sim_fatal("HWRNG accessed while its clock gate is off");
    }
}

uint32_t hwrng_read(void*, uint32_t offset, unsigned width) {
    if (width != 4) sim_fatal("HWRNG: %u-byte access at +0x%x", width, offset);
    check_clock();
    Hwrng& h = hwrng();
    if (offset == 0) return h.control;
    h.reads++;
    if (!(h.control & 1)) return 0;
    return h.stuck ? h.stuck_word : next(&h.state);
}

void hwrng_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    if (width != 4) sim_fatal("HWRNG: %u-byte access at +0x%x", width, offset);
    check_clock();
    if (offset != 0) sim_fatal("HWRNG: write to the data register");
    hwrng().control = value;
    hwrng().control_writes.push_back(value);
}

__attribute__((constructor)) void attach_hwrng() {
    static const SimBusOps ops = {hwrng_read, hwrng_write};
    sim_bus_map(SIM_HWRNG_BASE, 8, "HWRNG", &ops, nullptr);
}

}  // namespace

extern "C" {

void sim_hwrng_reset(void) {
    Hwrng& h = hwrng();
    h.control = 0;
    h.state = 1;
    h.reads = 0;
    // stuck_word may keep its old value: it is read only while stuck is set, and sim_hwrng_stick()
    // sets both.
    h.stuck = false;
    h.control_writes.clear();
}

void sim_hwrng_seed(uint32_t seed) {
    hwrng().state = seed ? seed : 1;
}

uint32_t sim_hwrng_word(uint32_t seed, uint32_t n) {
    // Has to map 0 to 1 as sim_hwrng_seed() does, or the words predicted for seed 0 would not
    // match the block's.
    uint32_t state = seed ? seed : 1;
    uint32_t word = 0;
    for (uint32_t i = 0; i <= n; i++) word = next(&state);
    return word;
}

void sim_hwrng_stick(uint32_t word) {
    hwrng().stuck = true;
    hwrng().stuck_word = word;
}

void sim_hwrng_unstick(void) {
    hwrng().stuck = false;
}

uint32_t sim_hwrng_data_reads(void) {
    return hwrng().reads;
}

uint32_t sim_hwrng_control_write_count(void) {
    return (uint32_t)hwrng().control_writes.size();
}

uint32_t sim_hwrng_control_write_at(uint32_t index) {
    const auto& writes = hwrng().control_writes;
    // An index past the end gives 0, just as a recorded write of 0 does; the count tells the two
    // apart.
    return index < writes.size() ? writes[index] : 0;
}

}  // extern "C"
