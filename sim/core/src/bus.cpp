// The simulated bus: a strict map from chip addresses to models. Every access is a preemption point
// and costs a little virtual time; an access no model claims stops the program with its address.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "chip_regs.h"
#include "sim_internal.h"

namespace {

struct Mapping {
    uint32_t base;
    uint32_t size;
    std::string name;
    SimBusOps ops;
    void* ctx;
    std::vector<uint8_t>* store;  // plain stores only
};

std::vector<Mapping>& maps() {
    static auto* m = new std::vector<Mapping>();
    return *m;
}

// The last span between mappings that an owner lookup found: DMA checks every element it moves
// against the map, and its buffers lie in one span for a whole transfer. Any change of the map
// forgets it.
uint64_t g_free_lo = 1, g_free_hi = 0;

void forget_free_span() {
    g_free_lo = 1;
    g_free_hi = 0;
}

const Mapping* find(uint32_t addr) {
    auto& m = maps();
    auto it =
        std::upper_bound(m.begin(), m.end(), addr, [](uint32_t a, const Mapping& x) { return a < x.base; });
    if (it == m.begin()) return nullptr;
    --it;
    if ((uint64_t)addr >= (uint64_t)it->base + it->size) return nullptr;
    return &*it;
}

const Mapping* route(uint32_t addr, unsigned width, const char* dir) {
    if (width != 1 && width != 2 && width != 4)
        sim_fatal("bus error: %s of width %u at 0x%08X", dir, width, (unsigned)addr);
    if (addr % width != 0) sim_fatal("bus error: unaligned %u-byte %s at 0x%08X", width, dir, (unsigned)addr);
    const Mapping* m = find(addr);
    if (!m)
        sim_fatal("bus error: %u-byte %s at 0x%08X: no model owns this address", width, dir, (unsigned)addr);
    return m;
}

uint32_t store_read(void* ctx, uint32_t off, unsigned width) {
    auto* s = static_cast<std::vector<uint8_t>*>(ctx);
    uint32_t v = 0;
    for (unsigned i = 0; i < width; i++) v |= (uint32_t)(*s)[off + i] << (8 * i);
    return v;
}

void store_write(void* ctx, uint32_t off, unsigned width, uint32_t value) {
    auto* s = static_cast<std::vector<uint8_t>*>(ctx);
    for (unsigned i = 0; i < width; i++) (*s)[off + i] = (uint8_t)(value >> (8 * i));
}

const SimBusOps kStoreOps = {store_read, store_write};

// Releases the plain stores at exit, so the leak check stays meaningful.
struct StoreReaper {
    ~StoreReaper() {
        for (auto& m : maps()) delete m.store;
        maps().clear();
    }
} g_store_reaper;

}  // namespace

extern "C" {

void sim_bus_map(uint32_t base, uint32_t size, const char* name, const SimBusOps* ops, void* ctx) {
    if (size == 0 || (uint64_t)base + size > 0x100000000ull)
        sim_fatal("bus map: bad range 0x%08X+0x%X (%s)", base, size, name);
    for (auto& m : maps()) {
        if ((uint64_t)base < (uint64_t)m.base + m.size && (uint64_t)m.base < (uint64_t)base + size)
            sim_fatal("bus map: %s at 0x%08X+0x%X overlaps %s at 0x%08X+0x%X", name, base, size,
                      m.name.c_str(), m.base, m.size);
    }
    forget_free_span();
    Mapping mp{base, size, name ? name : "?", *ops, ctx, nullptr};
    auto& m = maps();
    m.insert(
        std::upper_bound(m.begin(), m.end(), base, [](uint32_t a, const Mapping& x) { return a < x.base; }),
        mp);
}

void sim_bus_unmap(uint32_t base) {
    auto& m = maps();
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (it->base == base) {
            forget_free_span();
            delete it->store;
            m.erase(it);
            return;
        }
    }
}

void sim_bus_map_store(uint32_t base, uint32_t size, const char* name) {
    auto* s = new std::vector<uint8_t>(size, 0);
    sim_bus_map(base, size, name, &kStoreOps, s);
    for (auto& m : maps())
        if (m.base == base) m.store = s;
}

uint32_t sim_bus_store_get(uint32_t addr, unsigned width) {
    const Mapping* m = find(addr);
    if (!m || !m->store) sim_fatal("sim_bus_store_get: 0x%08X is not a plain store", (unsigned)addr);
    return store_read(m->store, addr - m->base, width);
}

const char* sim_bus_owner(uint32_t addr) {
    if (addr >= g_free_lo && addr < g_free_hi) return nullptr;
    auto& maps_ = maps();
    auto it = std::upper_bound(maps_.begin(), maps_.end(), addr,
                               [](uint32_t a, const Mapping& x) { return a < x.base; });
    if (it != maps_.begin()) {
        const Mapping& before = *(it - 1);
        if ((uint64_t)addr < (uint64_t)before.base + before.size) return before.name.c_str();
        g_free_lo = (uint64_t)before.base + before.size;
    } else {
        g_free_lo = 0;
    }
    g_free_hi = it != maps_.end() ? it->base : 0x100000000ull;
    return nullptr;
}

uint32_t sim_bus_read(uint32_t addr, unsigned width) {
    sim::check_cpu_thread("a register read");
    sim::bus_time_step(addr, true);
    sim::preempt_point(false);
    const Mapping* m = route(addr, width, "read");
    if ((uint64_t)addr + width > (uint64_t)m->base + m->size)
        sim_fatal("bus error: %u-byte read at 0x%08X crosses the end of %s", width, (unsigned)addr,
                  m->name.c_str());
    return m->ops.read(m->ctx, addr - m->base, width);
}

void sim_bus_write(uint32_t addr, unsigned width, uint32_t value) {
    sim::check_cpu_thread("a register write");
    sim::bus_time_step(addr, false);
    sim::preempt_point(false);
    const Mapping* m = route(addr, width, "write");
    if ((uint64_t)addr + width > (uint64_t)m->base + m->size)
        sim_fatal("bus error: %u-byte write at 0x%08X crosses the end of %s", width, (unsigned)addr,
                  m->name.c_str());
    m->ops.write(m->ctx, addr - m->base, width, value);
    // what the write pended is taken right after it, as on the core
    sim::preempt_point(false);
}

}  // extern "C"
