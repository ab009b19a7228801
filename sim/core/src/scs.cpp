// The core's memory-mapped registers: the System Control Space (SysTick, NVIC, SCB, CoreDebug, the
// FPU and MPU registers as stores) and the DWT cycle counter. Both run on the one time base.
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <unordered_map>

#include "cmsis_core.h"
#include "sim_internal.h"

extern "C" {
// The HAL's clock stand-ins define the real one; until then the core runs at 180 MHz.
__attribute__((weak)) uint32_t SystemCoreClock = 180000000;
}

namespace sim {
namespace {

// ---- SysTick ----
uint32_t st_ctrl = 0;  // bits 0-2
uint32_t st_load = 0;
bool st_countflag = false;
bool st_running = false;
uint64_t st_last_wrap = 0;
uint64_t st_next = 0;
uint32_t st_frozen_val = 0;

uint64_t st_period_ns() {
    uint64_t ns = sim_cycles_to_ns((uint64_t)st_load + 1);
    return ns ? ns : 1;
}

void st_wrap(void*);

void st_start(uint64_t from) {
    st_running = true;
    st_last_wrap = from;
    if (st_load == 0) {
        systick_schedule(kNever, nullptr);
        return;
    }
    st_next = from + st_period_ns();
    systick_schedule(st_next, st_wrap);
}

void st_wrap(void*) {
    systick_event_ran();
    st_countflag = true;
    if (st_ctrl & SysTick_CTRL_TICKINT_Msk) pend(kExcSysTick);
    uint64_t at = st_next;
    // Where the clock catches up a late host (real time), a wrap a whole period late or more is not
    // caught up: ticks are lost, as on the core.
    if (clock_catches_up() && at + st_period_ns() <= now_ns()) at = now_ns();
    st_start(at);
}

uint32_t st_val() {
    if (!st_running) return st_frozen_val;
    uint64_t cyc = sim_ns_to_cycles(now_ns() - st_last_wrap);
    return cyc >= st_load ? 0 : (uint32_t)(st_load - cyc);
}

void st_stop() {
    st_frozen_val = st_val();
    st_running = false;
    systick_schedule(kNever, nullptr);
}

// ---- DWT / CoreDebug ----
uint32_t demcr = 0;
uint32_t dwt_ctrl = 0;
bool debugger_attached = false;
uint32_t cyc_base = 0;
uint64_t cyc_epoch = 0;
uint32_t cyc_clock = 0;
bool cyc_counting = false;

uint32_t cyc_count_at_clock(uint32_t hz);

// A new SystemCoreClock takes effect from the first look at the counter after the change.
uint32_t cyc_now() {
    if (!cyc_counting) return cyc_base;
    if (SystemCoreClock != cyc_clock) {
        cyc_base = cyc_count_at_clock(cyc_clock);
        cyc_epoch = now_ns();
        cyc_clock = SystemCoreClock;
    }
    return cyc_count_at_clock(cyc_clock);
}

uint32_t cyc_count_at_clock(uint32_t clock) {
    uint64_t ns = now_ns() - cyc_epoch;
    uint64_t hz = clock;
    uint64_t c = (ns / 1000000000ull) * hz + ((ns % 1000000000ull) * hz) / 1000000000ull;
    return cyc_base + (uint32_t)c;
}

void cyc_rebase() {
    cyc_base = cyc_now();
    cyc_epoch = now_ns();
    cyc_clock = SystemCoreClock;
    cyc_counting = (demcr & CoreDebug_DEMCR_TRCENA_Msk) && (dwt_ctrl & DWT_CTRL_CYCCNTENA_Msk);
}

// ---- SCB ----
uint32_t scb_icsr_read() {
    uint32_t v = ipsr() & 0x1FF;
    unsigned pend_exc = best_pending_for_icsr();
    v |= (pend_exc & 0x1FF) << 12;
    for (unsigned e = 16; e < kNumExceptions; e++)
        if (is_pending(e)) {
            v |= 1u << 22;
            break;
        }
    if (active_depth() <= 1) v |= 1u << 11;
    if (is_pending(kExcSysTick)) v |= SCB_ICSR_PENDSTSET_Msk;
    if (is_pending(kExcPendSV)) v |= SCB_ICSR_PENDSVSET_Msk;
    if (is_pending(2)) v |= SCB_ICSR_NMIPENDSET_Msk;
    return v;
}

uint32_t vtor = 0, scr = 0, ccr = 0x200, shcsr = 0, cfsr = 0, hfsr = 0, dfsr = 0, mmfar = 0, bfar = 0,
         afsr = 0;
std::unordered_map<uint32_t, uint32_t>& stores() {
    static auto* m = new std::unordered_map<uint32_t, uint32_t>();
    return *m;
}

bool is_store_reg(uint32_t off) {
    return off == 0x008 ||                    // ACTLR
           off == 0xD88 ||                    // CPACR
           (off >= 0xD90 && off <= 0xDBC) ||  // MPU
           off == 0xDF4 || off == 0xDF8 ||    // DCRSR, DCRDR
           (off >= 0xF34 && off <= 0xF3C);    // FPCCR, FPCAR, FPDSCR
}

[[noreturn]] void unmodelled(uint32_t off, const char* dir) {
    sim_fatal("bus error: %s of core register 0x%08X, which the simulated core does not model", dir,
              (unsigned)(SCS_BASE + off));
}

// byte lanes of the priority registers
bool prio_byte_exc(uint32_t off, unsigned* exc) {
    if (off >= 0x400 && off < 0x400 + SIM_NUM_IRQ) {
        *exc = 16 + (off - 0x400);
        return true;
    }
    if (off >= 0xD18 && off < 0xD24) {
        *exc = 4 + (off - 0xD18);
        return true;
    }
    return false;
}
bool in_prio_region(uint32_t off) {
    return (off >= 0x400 && off < 0x4F0) || (off >= 0xD18 && off < 0xD24);
}

uint32_t word_mask_bits(uint32_t off, uint32_t base, unsigned which) {
    // lines 32k..32k+31 of ISER/ICER/ISPR/ICPR/IABR
    unsigned k = (off - base) / 4;
    uint32_t v = 0;
    for (unsigned b = 0; b < 32; b++) {
        unsigned line = k * 32 + b;
        if (line >= SIM_NUM_IRQ) break;
        bool bit = false;
        switch (which) {
            case 0:
                bit = line_enabled(line);
                break;
            case 1:
                bit = is_pending(16 + line);
                break;
            case 2:
                bit = exc_active(16 + line);
                break;
        }
        if (bit) v |= 1u << b;
    }
    return v;
}

void word_mask_write(uint32_t off, uint32_t base, uint32_t value, unsigned op) {
    unsigned k = (off - base) / 4;
    for (unsigned b = 0; b < 32; b++) {
        if (!(value & (1u << b))) continue;
        unsigned line = k * 32 + b;
        if (line >= SIM_NUM_IRQ) break;
        switch (op) {
            case 0:
                line_set_enabled(line, true);
                break;
            case 1:
                line_set_enabled(line, false);
                break;
            case 2:
                pend(16 + line);
                break;
            case 3:
                clear_pending(16 + line);
                if (line_level(line)) pend(16 + line);  // still asserted: pends again
                break;
        }
    }
}

uint32_t scs_read32(uint32_t off) {
    switch (off) {
        case 0x004:
            return SIM_NUM_IRQ / 32 - 1;  // ICTR
        case 0x010: {
            uint32_t v = st_ctrl | (st_countflag ? SysTick_CTRL_COUNTFLAG_Msk : 0);
            st_countflag = false;
            return v;
        }
        case 0x014:
            return st_load;
        case 0x018:
            return st_val();
        case 0x01C:
            return 0x80000000u;  // CALIB: no reference clock
        case 0xD00:
            return 0x410FC241u;  // CPUID: Cortex-M4 r0p1
        case 0xD04:
            return scb_icsr_read();
        case 0xD08:
            return vtor;
        case 0xD0C:
            return 0xFA050000u | (prigroup() << 8);
        case 0xD10:
            return scr;
        case 0xD14:
            return ccr;
        case 0xD24:
            return shcsr;
        case 0xD28:
            return cfsr;
        case 0xD2C:
            return hfsr;
        case 0xD30:
            return dfsr;
        case 0xD34:
            return mmfar;
        case 0xD38:
            return bfar;
        case 0xD3C:
            return afsr;
        case 0xDF0:
            return debugger_attached ? CoreDebug_DHCSR_C_DEBUGEN_Msk : 0;
        case 0xDFC:
            return demcr;
    }
    if (off >= 0x100 && off < 0x120) return word_mask_bits(off, 0x100, 0);
    if (off >= 0x180 && off < 0x1A0) return word_mask_bits(off, 0x180, 0);
    if (off >= 0x200 && off < 0x220) return word_mask_bits(off, 0x200, 1);
    if (off >= 0x280 && off < 0x2A0) return word_mask_bits(off, 0x280, 1);
    if (off >= 0x300 && off < 0x320) return word_mask_bits(off, 0x300, 2);
    if (off >= 0xD40 && off < 0xD74) return 0;  // feature registers
    if (is_store_reg(off)) return stores()[off];
    unmodelled(off, "read");
}

bool systick_write(uint32_t off, uint32_t v) {
    switch (off) {
        case 0x010: {
            bool was = st_ctrl & SysTick_CTRL_ENABLE_Msk;
            st_ctrl = v & 7u;
            bool on = st_ctrl & SysTick_CTRL_ENABLE_Msk;
            if (on && !was) {
                st_frozen_val = 0;
                st_start(now_ns());
            } else if (!on && was) {
                st_stop();
            }
            return true;
        }
        case 0x014:
            st_load = v & SysTick_LOAD_RELOAD_Msk;
            return true;
        case 0x018:
            st_countflag = false;
            st_frozen_val = 0;
            if (st_running) st_start(now_ns());
            return true;
        case 0x01C:
            return true;  // CALIB is read-only
    }
    return false;
}

bool nvic_write(uint32_t off, uint32_t v) {
    if (off >= 0x100 && off < 0x120) {
        word_mask_write(off, 0x100, v, 0);
    } else if (off >= 0x180 && off < 0x1A0) {
        word_mask_write(off, 0x180, v, 1);
    } else if (off >= 0x200 && off < 0x220) {
        word_mask_write(off, 0x200, v, 2);
    } else if (off >= 0x280 && off < 0x2A0) {
        word_mask_write(off, 0x280, v, 3);
    } else if (off == 0xF00) {  // STIR
        if ((v & 0x1FF) < SIM_NUM_IRQ) pend(16 + (v & 0x1FF));
    } else {
        return off >= 0x300 && off < 0x320;  // IABR is read-only
    }
    return true;
}

void icsr_write(uint32_t v) {
    if (v & SCB_ICSR_NMIPENDSET_Msk) pend(2);
    if (v & SCB_ICSR_PENDSVSET_Msk) pend(kExcPendSV);
    if (v & SCB_ICSR_PENDSVCLR_Msk) clear_pending(kExcPendSV);
    if (v & SCB_ICSR_PENDSTSET_Msk) pend(kExcSysTick);
    if (v & SCB_ICSR_PENDSTCLR_Msk) clear_pending(kExcSysTick);
}

void aircr_write(uint32_t v) {
    if ((v >> 16) != 0x05FA) return;  // writes without the key are ignored
    set_prigroup(v >> 8);
    if (v & SCB_AIRCR_SYSRESETREQ_Msk) system_reset_requested();
}

// The SCB's control registers, and its fault status registers (write one to clear) and fault
// addresses.
bool scb_write(uint32_t off, uint32_t v) {
    switch (off) {
        case 0xD00:
            return true;  // CPUID is read-only
        case 0xD04:
            icsr_write(v);
            return true;
        case 0xD08:
            vtor = v & 0xFFFFFF80u;
            return true;
        case 0xD0C:
            aircr_write(v);
            return true;
        case 0xD10:
            scr = v;
            return true;
        case 0xD14:
            ccr = v;
            return true;
        case 0xD24:
            shcsr = v;
            return true;
        case 0xD28:
            cfsr &= ~v;
            return true;
        case 0xD2C:
            hfsr &= ~v;
            return true;
        case 0xD30:
            dfsr &= ~v;
            return true;
        case 0xD34:
            mmfar = v;
            return true;
        case 0xD38:
            bfar = v;
            return true;
        case 0xD3C:
            afsr &= ~v;
            return true;
    }
    return false;
}

bool debug_write(uint32_t off, uint32_t v) {
    switch (off) {
        case 0xDF0:
            return true;  // C_DEBUGEN belongs to the debugger
        case 0xDFC:
            demcr = v;
            cyc_rebase();
            return true;
    }
    return false;
}

void scs_write32(uint32_t off, uint32_t v) {
    if (systick_write(off, v) || nvic_write(off, v) || scb_write(off, v) || debug_write(off, v)) return;
    if (off == 0x004 || (off >= 0xD40 && off < 0xD74)) return;  // ICTR and the feature registers
    if (is_store_reg(off)) {
        stores()[off] = v;
        return;
    }
    unmodelled(off, "write");
}

uint8_t prio_read(uint32_t off) {
    unsigned exc;
    if (prio_byte_exc(off, &exc)) return exception_priority_byte(exc);
    return 0;  // lines beyond the implemented ones read as zero
}

void prio_write(uint32_t off, uint8_t v) {
    unsigned exc;
    if (!prio_byte_exc(off, &exc)) return;
    if (exc < 4 + 12 && (exc == 7 || exc == 8 || exc == 9 || exc == 10 || exc == 13)) return;  // reserved
    exc_set_prio(exc, v);
}

uint32_t scs_read(void*, uint32_t off, unsigned width) {
    if (in_prio_region(off & ~3u)) {
        uint32_t v = 0;
        for (unsigned i = 0; i < width; i++) v |= (uint32_t)prio_read(off + i) << (8 * i);
        return v;
    }
    if (width == 4) return scs_read32(off);
    // narrower reads of the fault status registers (MMFSR, BFSR, UFSR) and others: byte lanes
    uint32_t word = scs_read32(off & ~3u);
    return (word >> (8 * (off & 3u))) & (width == 1 ? 0xFFu : 0xFFFFu);
}

void scs_write(void*, uint32_t off, unsigned width, uint32_t v) {
    if (in_prio_region(off & ~3u)) {
        for (unsigned i = 0; i < width; i++) prio_write(off + i, (uint8_t)(v >> (8 * i)));
        return;
    }
    if (width == 4) return scs_write32(off, v);
    if ((off & ~3u) == 0xD28) {  // write-one-to-clear lanes of CFSR
        cfsr &= ~(v << (8 * (off & 3u)));
        return;
    }
    sim_fatal("bus error: %u-byte write of core register 0x%08X (word access only)", width,
              (unsigned)(SCS_BASE + off));
}

uint32_t dwt_read(void*, uint32_t off, unsigned width) {
    if (width != 4)
        sim_fatal("bus error: %u-byte read of DWT register 0x%08X", width, (unsigned)(DWT_BASE + off));
    switch (off) {
        case 0x000:
            return (4u << 28) | (dwt_ctrl & 0x0FFFFFFFu);
        case 0x004:
            return cyc_now();
        case 0x008:
        case 0x00C:
        case 0x010:
        case 0x014:
        case 0x018:
        case 0x01C:
            return 0;
        case 0xFB4:
            return 0;
    }
    if (off >= 0x020 && off < 0x060) return stores()[0x10000 + off];
    sim_fatal("bus error: read of DWT register 0x%08X, which the simulated core does not model",
              (unsigned)(DWT_BASE + off));
}

void dwt_write(void*, uint32_t off, unsigned width, uint32_t v) {
    if (width != 4)
        sim_fatal("bus error: %u-byte write of DWT register 0x%08X", width, (unsigned)(DWT_BASE + off));
    switch (off) {
        case 0x000:
            dwt_ctrl = v;
            cyc_rebase();
            return;
        case 0x004:
            cyc_rebase();
            cyc_base = v;
            return;
        case 0x008:
        case 0x00C:
        case 0x010:
        case 0x014:
        case 0x018:
        case 0xFB0:
            return;
    }
    if (off >= 0x020 && off < 0x060) {
        stores()[0x10000 + off] = v;
        return;
    }
    sim_fatal("bus error: write of DWT register 0x%08X, which the simulated core does not model",
              (unsigned)(DWT_BASE + off));
}

const SimBusOps kScsOps = {scs_read, scs_write};
const SimBusOps kDwtOps = {dwt_read, dwt_write};

__attribute__((constructor)) void map_core_registers() {
    sim_bus_map(SCS_BASE, 0x1000, "System Control Space", &kScsOps, nullptr);
    sim_bus_map(DWT_BASE, 0x1000, "DWT", &kDwtOps, nullptr);
}

}  // namespace

uint64_t systick_period_ns() {
    return st_period_ns();
}
uint64_t systick_next_wrap_ns() {
    return st_running && st_load != 0 ? st_next : kNever;
}

uint32_t cyccnt_peek() {
    return cyc_now();
}
void set_cyccnt(uint32_t v) {
    cyc_rebase();
    cyc_base = v;
}

uint32_t scb_shcsr() {
    return shcsr;
}
void scb_force_hardfault() {
    hfsr |= SCB_HFSR_FORCED_Msk;
}

void port_start_timers() {
    demcr |= CoreDebug_DEMCR_TRCENA_Msk;
    dwt_ctrl |= DWT_CTRL_CYCCNTENA_Msk;
    cyc_rebase();
    exc_set_prio(kExcPendSV, 0xFC);
    exc_set_prio(kExcSysTick, 0xFC);
    if (st_running) st_stop();
    st_ctrl = 0;
    st_load = SystemCoreClock / 1000u - 1u;
    st_countflag = false;
    st_ctrl = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    st_start(now_ns());
}

uint64_t systick_skip_wraps(uint64_t max_wraps) {
    if (!st_running || st_load == 0 || !(st_ctrl & SysTick_CTRL_TICKINT_Msk)) return 0;
    if (max_wraps == 0 || is_pending(kExcSysTick)) return 0;
    // Only wraps a whole period or more before the next model event: the handler of a wrap comes a
    // little after it, so the event may get in first, and that wrap is left to run as stepped.
    // Mostly the event comes before the next wrap (a line's next byte), and nothing is skipped.
    const uint64_t limit = next_model_event_ns();
    if (limit <= st_next) return 0;
    const uint64_t period = st_period_ns();
    uint64_t n = max_wraps;
    if (limit != kNever) {
        const uint64_t first_after = st_next + period;
        n = std::min(n, limit > first_after ? (limit - first_after - 1) / period + 1 : 0);
    }
    if (n == 0) return 0;
    const uint64_t last = st_next + (n - 1) * period;
    jump_to(last);
    st_countflag = true;
    st_start(last);
    return n;
}

// Real time: the wraps before the next wake-up pass while the host sleeps, the SysTick's event
// moved to the wake-up's wrap; on waking, whatever wraps the wall clock went past are counted at
// once (at most max_wraps, the wake-up's own wrap left to its handler), and the counter keeps its
// phase. A sleep that an interrupt ends early counts only the wraps that passed.
bool st_suppressed = false;
uint64_t st_suppressed_first = 0, st_suppressed_max = 0;

bool systick_suppress(uint64_t max_wraps) {
    if (!st_running || st_load == 0 || !(st_ctrl & SysTick_CTRL_TICKINT_Msk)) return false;
    if (max_wraps == 0 || is_pending(kExcSysTick) || st_suppressed) return false;
    // A model's event before the next wrap wakes the CPU first anyway (a line's next byte).
    if (next_model_event_ns() <= st_next) return false;
    st_suppressed = true;
    st_suppressed_first = st_next;
    st_suppressed_max = max_wraps;
    st_next += max_wraps * st_period_ns();
    systick_schedule(st_next, st_wrap);
    return true;
}

uint64_t systick_resume() {
    if (!st_suppressed) return 0;
    st_suppressed = false;
    const uint64_t period = st_period_ns();
    const uint64_t wake_wrap = st_suppressed_first + st_suppressed_max * period;
    // The wake-up's wrap came (its handler counts it): every wrap before it passed.
    if (!st_running || st_last_wrap >= wake_wrap) return st_suppressed_max;
    const uint64_t now = now_ns();
    const uint64_t passed = now >= st_suppressed_first ? (now - st_suppressed_first) / period + 1 : 0;
    const uint64_t n = std::min(passed, st_suppressed_max);
    if (n > 0) {
        st_last_wrap = st_suppressed_first + (n - 1) * period;
        st_countflag = true;
    }
    st_next = st_suppressed_first + n * period;
    systick_schedule(st_next, st_wrap);
    return n;
}

void reset_exceptions_registers() {
    st_suppressed = false;
    if (st_running) st_stop();
    st_ctrl = 0;
    st_countflag = false;
}

}  // namespace sim

extern "C" {

__attribute__((weak)) void sim_system_reset(void) {
    fflush(stdout);
    fprintf(stderr, "sim: system reset requested\n");
    fflush(stderr);
    _exit(71);
}

void sim_scb_set_fault_status(uint32_t cfsr, uint32_t hfsr, uint32_t mmfar, uint32_t bfar) {
    sim::cfsr = cfsr;
    sim::hfsr = hfsr;
    sim::mmfar = mmfar;
    sim::bfar = bfar;
}

void sim_core_set_debugger_attached(int attached) {
    sim::debugger_attached = attached != 0;
}

}  // extern "C"

namespace sim {
void system_reset_requested() {
    sim_system_reset();
}
}  // namespace sim
