// The clock-gate, clock-selection and opaque registers of the simulated chip (see sim_chip.h). Each
// register is mapped on its own, so the neighbours that no model owns stay errors of the bus.
#include <cstddef>

#include <sim_core.h>

#include "sim_chip.h"

namespace {

// The kind decides what a bus access does. A set register and its clear register are two views of
// one gate word, so they have separate table entries but the same gate index.
enum class Kind {
    GateSet,    // read: gate bits; write 1 sets
    GateClear,  // read: gate bits; write 1 clears
    GatePlain,  // ULP_MISC_SOFT_SET_REG: plain read/write of the gate bits
    PllStat,    // read-only status
    Store,      // keeps the value
};

// An entry's position in kRegisters is its identity: it is the bus context of the mapping and the
// index into stores and writes.
struct Register {
    uint32_t address;
    Kind kind;
    uint8_t gate;  // index into gates[] for the gate kinds
    const char* name;
};

// The ULP gates have a word of their own after the three set/clear pairs, hence index 3 of
// gates[4].
constexpr uint8_t kUlpGate = 3;

// The opaque stores are the clock-tree and pad registers the bring-up writes.
constexpr Register kRegisters[] = {
    {SIM_CHIP_CLK_ENABLE_SET_REG1, Kind::GateSet, 0, "CLK_ENABLE_SET_REG1"},
    {SIM_CHIP_CLK_ENABLE_CLR_REG1, Kind::GateClear, 0, "CLK_ENABLE_CLR_REG1"},
    {SIM_CHIP_CLK_ENABLE_SET_REG2, Kind::GateSet, 1, "CLK_ENABLE_SET_REG2"},
    {SIM_CHIP_CLK_ENABLE_CLR_REG2, Kind::GateClear, 1, "CLK_ENABLE_CLR_REG2"},
    {SIM_CHIP_CLK_ENABLE_SET_REG3, Kind::GateSet, 2, "CLK_ENABLE_SET_REG3"},
    {SIM_CHIP_CLK_ENABLE_CLR_REG3, Kind::GateClear, 2, "CLK_ENABLE_CLR_REG3"},
    {SIM_CHIP_ULP_MISC_SOFT_SET_REG, Kind::GatePlain, kUlpGate, "ULP_MISC_SOFT_SET_REG"},
    {SIM_CHIP_CLK_CONFIG_REG2, Kind::Store, 0, "CLK_CONFIG_REG2"},
    {SIM_CHIP_CLK_CONFIG_REG4, Kind::Store, 0, "CLK_CONFIG_REG4"},
    {SIM_CHIP_PLL_STAT_REG, Kind::PllStat, 0, "PLL_STAT_REG"},
    {SIM_CHIP_ULP_UART_CLK_GEN_REG, Kind::Store, 0, "ULP_UART_CLK_GEN_REG"},
    {0x20280024u, Kind::Store, 0, "clock tree 0x20280024"},
    {0x46008018u, Kind::Store, 0, "M4 misc config 0x46008018"},
    {0x46008044u, Kind::Store, 0, "M4 misc 0x46008044"},
    {0x24048120u, Kind::Store, 0, "MCU_FSM_CLK_ENS_AND_FIRST_BOOTUP"},
    {0x41300610u, Kind::Store, 0, "pad selection 0x41300610"},
    {0x41300618u, Kind::Store, 0, "pad selection 0x41300618"},
};
constexpr size_t kCount = sizeof(kRegisters) / sizeof(kRegisters[0]);

// Shared by the bus handlers and the gate queries below; other models can hold pointers into it
// through sim_chip_gate_word.
uint32_t gates[4];
uint32_t stores[kCount];
// Counts completed writes per register address, so writes to a set register and to its clear
// register are counted apart even though they change one gate word.
uint32_t writes[kCount];

// Returns the table index of an exact register address, or -1 when the table has no such entry.
int find(uint32_t address) {
    for (size_t i = 0; i < kCount; i++) {
        if (kRegisters[i].address == address) return static_cast<int>(i);
    }
    return -1;
}

// ctx carries the table index as an integer and is never dereferenced. Reading a clear register
// returns the gates that are on, the same as reading its set register.
uint32_t read(void* ctx, uint32_t offset, unsigned width) {
    const size_t i = reinterpret_cast<uintptr_t>(ctx);
    const Register& r = kRegisters[i];
    if (offset != 0 || width != 4) {
        sim_fatal("%u-byte read of 0x%08X: %s takes 32-bit accesses only", width, r.address + offset, r.name);
    }
    switch (r.kind) {
        case Kind::GateSet:
        case Kind::GateClear:
        case Kind::GatePlain:
            return gates[r.gate];
        case Kind::PllStat:
            return SIM_CHIP_PLL_STAT_VALUE;
        case Kind::Store:
            break;
    }
    return stores[i];
}

// With gates at 0x5, writing 0x2 to the set register gives 0x7, and writing 0x4 to the clear
// register then gives 0x3. Bits written as 0 are left alone by both, while the plain register
// replaces the whole word.
void write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
    const size_t i = reinterpret_cast<uintptr_t>(ctx);
    const Register& r = kRegisters[i];
    if (offset != 0 || width != 4) {
        sim_fatal("%u-byte write of 0x%08X: %s takes 32-bit accesses only", width, r.address + offset,
                  r.name);
    }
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
            sim_fatal("write of 0x%08X to %s (0x%08X), a read-only register", value, r.name, r.address);
        case Kind::Store:
            stores[i] = value;
            break;
    }
    writes[i]++;
}

constexpr SimBusOps kOps = {read, write};

// Gate queries name a gate word by its set register or by the plain ULP register. The address of a
// clear register is refused although it leads to the same word.
int gate_register_or_fail(uint32_t set_register) {
    const int i = find(set_register);
    if (i < 0 || (kRegisters[i].kind != Kind::GateSet && kRegisters[i].kind != Kind::GatePlain)) {
        sim_fatal("0x%08X is not a clock-gate set register", set_register);
    }
    return i;
}

}  // namespace

extern "C" {

// Each register gets its own 4-byte mapping with its table index as context, which read and write
// turn back into the entry. The flag keeps a second call from mapping them again.
void sim_chip_clock_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    for (size_t i = 0; i < kCount; i++) {
        sim_bus_map(kRegisters[i].address, 4, kRegisters[i].name, &kOps, reinterpret_cast<void*>(i));
    }
}

// Clears gates, stored values and write counts in place. The mappings stay, and so do pointers
// handed out by sim_chip_gate_word.
void sim_chip_clock_reset(void) {
    for (uint32_t& g : gates) g = 0;
    for (size_t i = 0; i < kCount; i++) stores[i] = writes[i] = 0;
}

uint32_t sim_chip_gate_bits(uint32_t set_register) {
    return gates[kRegisters[gate_register_or_fail(set_register)].gate];
}

// Points at the live word, so a caller that keeps it sees later gate changes without another table
// search.
const uint32_t* sim_chip_gate_word(uint32_t set_register) {
    return &gates[kRegisters[gate_register_or_fail(set_register)].gate];
}

// The range test comes first because shifting a 32-bit value by 32 or more is undefined; such a
// bit counts as off.
bool sim_chip_gate_on(uint32_t set_register, unsigned bit) {
    return bit < 32 && ((sim_chip_gate_bits(set_register) >> bit) & 1u) != 0;
}

// Works for every register of the table, not only the opaque stores, since it goes through the bus
// read handler: a gate register gives its gate bits. For an unknown address it returns false and
// leaves *value untouched.
bool sim_chip_store_get(uint32_t address, uint32_t* value) {
    const int i = find(address);
    if (i < 0) return false;
    *value = read(reinterpret_cast<void*>(static_cast<uintptr_t>(i)), 0, 4);
    return true;
}

// An unknown address gives 0, the same answer as a register that was never written.
uint32_t sim_chip_store_writes(uint32_t address) {
    const int i = find(address);
    return i < 0 ? 0 : writes[i];
}

}  // extern "C"
