// Register access of the chip. Every access of firmware code to a peripheral or core register goes
// through these functions (or through the CMSIS-style blocks of cmsis_core.h, which use them).
//
// On the chip they are plain volatile accesses. On the host each one is a call into the simulated
// bus, which routes it to the peripheral model that owns the address; an address no model owns stops
// the program with a message naming the address. Every access also advances simulated time a little
// and is a preemption point of the simulated CPU: pending interrupts are taken there and a task
// switch requested by them happens there.
//
// Addresses are 32-bit chip addresses, never host pointers.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__arm__)

static inline uint32_t reg_read32(uint32_t addr) {
    return *(volatile uint32_t*)(uintptr_t)addr;
}
static inline uint16_t reg_read16(uint32_t addr) {
    return *(volatile uint16_t*)(uintptr_t)addr;
}
static inline uint8_t reg_read8(uint32_t addr) {
    return *(volatile uint8_t*)(uintptr_t)addr;
}
static inline void reg_write32(uint32_t addr, uint32_t value) {
    *(volatile uint32_t*)(uintptr_t)addr = value;
}
static inline void reg_write16(uint32_t addr, uint16_t value) {
    *(volatile uint16_t*)(uintptr_t)addr = value;
}
static inline void reg_write8(uint32_t addr, uint8_t value) {
    *(volatile uint8_t*)(uintptr_t)addr = value;
}

#else

// The simulated bus (sim/core). width is 1, 2 or 4 bytes.
uint32_t sim_bus_read(uint32_t addr, unsigned width);
void sim_bus_write(uint32_t addr, unsigned width, uint32_t value);

static inline uint32_t reg_read32(uint32_t addr) {
    return sim_bus_read(addr, 4);
}
static inline uint16_t reg_read16(uint32_t addr) {
    return (uint16_t)sim_bus_read(addr, 2);
}
static inline uint8_t reg_read8(uint32_t addr) {
    return (uint8_t)sim_bus_read(addr, 1);
}
static inline void reg_write32(uint32_t addr, uint32_t value) {
    sim_bus_write(addr, 4, value);
}
static inline void reg_write16(uint32_t addr, uint16_t value) {
    sim_bus_write(addr, 2, value);
}
static inline void reg_write8(uint32_t addr, uint8_t value) {
    sim_bus_write(addr, 1, value);
}

#endif

// Read-modify-write helpers: two accesses, not atomic; guard them where an interrupt could
// modify the same register.
static inline void reg_set_bits32(uint32_t addr, uint32_t bits) {
    reg_write32(addr, reg_read32(addr) | bits);
}
static inline void reg_clear_bits32(uint32_t addr, uint32_t bits) {
    reg_write32(addr, reg_read32(addr) & ~bits);
}
static inline void reg_modify32(uint32_t addr, uint32_t clear, uint32_t set) {
    reg_write32(addr, (reg_read32(addr) & ~clear) | set);
}
static inline void reg_set_bits8(uint32_t addr, uint8_t bits) {
    reg_write8(addr, (uint8_t)(reg_read8(addr) | bits));
}
static inline void reg_clear_bits8(uint32_t addr, uint8_t bits) {
    reg_write8(addr, (uint8_t)(reg_read8(addr) & (uint8_t)~bits));
}

#ifdef __cplusplus
}  // extern "C"

// Register cells of the CMSIS-style blocks in C++: `block->REG = v`, `v = block->REG`,
// `block->REG |= bits`, `block->ARRAY[i] = v`. On the chip they wrap the volatile location (so
// compound assignments stay explicit read-then-write); on the host they carry the chip address and
// go through the bus.
namespace tovi_reg {

#if defined(__arm__)

template <typename T>
struct Cell {
    volatile T value;
    operator T() const { return value; }
    Cell& operator=(T v) {
        value = v;
        return *this;
    }
    Cell& operator|=(T v) {
        value = (T)(value | v);
        return *this;
    }
    Cell& operator&=(T v) {
        value = (T)(value & v);
        return *this;
    }
    Cell& operator^=(T v) {
        value = (T)(value ^ v);
        return *this;
    }
};
using Cell32 = Cell<uint32_t>;
using Cell8 = Cell<uint8_t>;

#else

template <typename T>
struct Ref {
    uint32_t addr;
    T get() const { return (T)sim_bus_read(addr, sizeof(T)); }
    void set(T v) const { sim_bus_write(addr, sizeof(T), v); }
    operator T() const { return get(); }
    const Ref& operator=(T v) const {
        set(v);
        return *this;
    }
    const Ref& operator|=(T v) const {
        set((T)(get() | v));
        return *this;
    }
    const Ref& operator&=(T v) const {
        set((T)(get() & v));
        return *this;
    }
    const Ref& operator^=(T v) const {
        set((T)(get() ^ v));
        return *this;
    }
};

// One register at a fixed chip address.
template <uint32_t Addr, typename T = uint32_t>
struct At {
    operator T() const { return Ref<T>{Addr}.get(); }
    At& operator=(T v) {
        Ref<T>{Addr}.set(v);
        return *this;
    }
    At& operator|=(T v) {
        Ref<T>{Addr} |= v;
        return *this;
    }
    At& operator&=(T v) {
        Ref<T>{Addr} &= v;
        return *this;
    }
    At& operator^=(T v) {
        Ref<T>{Addr} ^= v;
        return *this;
    }
};

// N consecutive registers of sizeof(T) bytes from a fixed chip address.
template <uint32_t Base, unsigned N, typename T = uint32_t>
struct ArrayAt {
    Ref<T> operator[](unsigned i) const { return Ref<T>{Base + i * (uint32_t)sizeof(T)}; }
};

#endif

}  // namespace tovi_reg

#endif  // __cplusplus
