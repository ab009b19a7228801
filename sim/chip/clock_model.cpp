// The clock-gate, clock-selection and opaque registers of the simulated chip (see sim_chip.h).
#include <cstddef>
#include <mutex>

#include "chip_error.h"
#include "sim_chip.h"

namespace {

enum class Kind {
    GateSet,    // read: gate bits; write 1 sets
    GateClear,  // read: gate bits; write 1 clears
    GatePlain,  // ULP_MISC_SOFT_SET_REG: plain read/write of the gate bits
    PllStat,    // read-only status
    Store,      // keeps the value
};

struct Register {
    uint32_t address;
    Kind kind;
    uint8_t gate;  // index into gates[] for the gate kinds
};

constexpr uint8_t kUlpGate = 3;

// In address order. The opaque stores are the clock-tree and pad registers the bring-up writes.
constexpr Register kRegisters[] = {
    {0x20280024u, Kind::Store, 0},
    {SIM_CHIP_ULP_MISC_SOFT_SET_REG, Kind::GatePlain, kUlpGate},
    {SIM_CHIP_ULP_UART_CLK_GEN_REG, Kind::Store, 0},
    {0x24048120u, Kind::Store, 0},  // MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP
    {0x41300610u, Kind::Store, 0},  // pad selection
    {0x41300618u, Kind::Store, 0},  // pad selection
    {SIM_CHIP_CLK_ENABLE_SET_REG1, Kind::GateSet, 0},
    {SIM_CHIP_CLK_ENABLE_CLR_REG1, Kind::GateClear, 0},
    {SIM_CHIP_CLK_ENABLE_SET_REG2, Kind::GateSet, 1},
    {SIM_CHIP_CLK_ENABLE_CLR_REG2, Kind::GateClear, 1},
    {SIM_CHIP_CLK_ENABLE_SET_REG3, Kind::GateSet, 2},
    {SIM_CHIP_CLK_ENABLE_CLR_REG3, Kind::GateClear, 2},
    {SIM_CHIP_CLK_CONFIG_REG2, Kind::Store, 0},
    {SIM_CHIP_CLK_CONFIG_REG4, Kind::Store, 0},
    {SIM_CHIP_PLL_STAT_REG, Kind::PllStat, 0},
    {0x46008018u, Kind::Store, 0},  // M4 miscellaneous configuration
    {0x46008044u, Kind::Store, 0},
};
constexpr size_t kCount = sizeof(kRegisters) / sizeof(kRegisters[0]);

uint32_t register_addresses[kCount];
uint32_t gates[4];
uint32_t stores[kCount];
uint32_t writes[kCount];
std::mutex lock;

// Index of an address in kRegisters, or -1.
int find(uint32_t address) {
    size_t lo = 0, hi = kCount;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kRegisters[mid].address == address) return static_cast<int>(mid);
        if (kRegisters[mid].address < address) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}

int find_or_fail(uint32_t address, const char* access) {
    int i = find(address);
    if (i < 0) sim_chip_error("%s of 0x%08X: no clock register at this address", access, address);
    return i;
}

}  // namespace

extern "C" {

const uint32_t* sim_chip_clock_registers(uint32_t* count) {
    for (size_t i = 0; i < kCount; i++) register_addresses[i] = kRegisters[i].address;
    *count = kCount;
    return register_addresses;
}

bool sim_chip_clock_owns(uint32_t address) { return find(address) >= 0; }

uint32_t sim_chip_clock_read32(uint32_t address) {
    int i = find_or_fail(address, "read");
    std::lock_guard<std::mutex> guard(lock);
    const Register& r = kRegisters[i];
    switch (r.kind) {
        case Kind::GateSet:
        case Kind::GateClear:
        case Kind::GatePlain:
            return gates[r.gate];
        case Kind::PllStat:
            return SIM_CHIP_PLL_STAT_VALUE;
        case Kind::Store:
            return stores[i];
    }
    return 0;
}

void sim_chip_clock_write32(uint32_t address, uint32_t value) {
    int i = find_or_fail(address, "write");
    std::lock_guard<std::mutex> guard(lock);
    const Register& r = kRegisters[i];
    switch (r.kind) {
        case Kind::GateSet:
            gates[r.gate] |= value;
            break;
        case Kind::GateClear:
            gates[r.gate] &= ~value;
            break;
        case Kind::GatePlain:
            gates[r.gate] = value;
            break;
        case Kind::PllStat:
            sim_chip_error("write of 0x%08X to PLL_STAT_REG (0x%08X), a read-only register", value, address);
        case Kind::Store:
            stores[i] = value;
            break;
    }
    writes[i]++;
}

void sim_chip_clock_reset(void) {
    std::lock_guard<std::mutex> guard(lock);
    for (uint32_t& g : gates) g = 0;
    for (size_t i = 0; i < kCount; i++) stores[i] = writes[i] = 0;
}

uint32_t sim_chip_gate_bits(uint32_t set_register) {
    int i = find(set_register);
    if (i < 0 || (kRegisters[i].kind != Kind::GateSet && kRegisters[i].kind != Kind::GatePlain)) {
        sim_chip_error("0x%08X is not a clock-gate set register", set_register);
    }
    std::lock_guard<std::mutex> guard(lock);
    return gates[kRegisters[i].gate];
}

bool sim_chip_gate_on(uint32_t set_register, unsigned bit) {
    return bit < 32 && (sim_chip_gate_bits(set_register) >> bit) & 1u;
}

bool sim_chip_store_get(uint32_t address, uint32_t* value) {
    int i = find(address);
    if (i < 0) return false;
    *value = sim_chip_clock_read32(address);
    return true;
}

uint32_t sim_chip_store_writes(uint32_t address) {
    int i = find(address);
    if (i < 0) return 0;
    std::lock_guard<std::mutex> guard(lock);
    return writes[i];
}

}  // extern "C"
