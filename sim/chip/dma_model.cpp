// The uDMA0 controller of the simulated chip and its engine (see sim_chip.h).
//
// The engine looks only at the channels that may have changed since it last ran: the one whose
// peripheral request changed, or every channel after a write to the controller's registers.
#include <cstddef>
#include <cstring>

#include <sim_core.h>

#include "sim_chip.h"

namespace {

constexpr uint32_t kBase = 0x44030000u;
constexpr uint32_t kSize = 0x830u;
constexpr uint32_t kPeripheralDmaEnable = 0x46008058u;
constexpr uint32_t kChannelRequestEnable = 0x4611000Cu;
constexpr unsigned kChannels = 32;
constexpr unsigned kUdmaGateBit = 6;  // UDMA_HCLK in clock-enable register 2

struct Port {
    bool connected;
    uint32_t data_register;
    SimChipDmaPort ops;
    void* ctx;
};

struct State {
    uint32_t cfg;
    uint32_t base_ptr;
    uint32_t enabled;
    uint32_t sw_request;
    uint32_t done;
    uint32_t config_ctrl;
    uint32_t peripheral_enable;
    uint32_t request_enable;
    uint32_t moved[kChannels];
    uint64_t engine_event;
    bool engine_deferred;  // to run as the present event's callback returns
    uint32_t to_check;     // channels the engine looks at when it runs
} g;

Port ports[kChannels];

void update_line() {
    sim_nvic_set_level(SIM_CHIP_DMA_LINE, g.done != 0);
}

void check_channel(unsigned channel) {
    if (channel >= kChannels) sim_fatal("uDMA0: channel %u does not exist", channel);
}

uint32_t* descriptor(unsigned channel) {
    const uint32_t address = (g.base_ptr & ~0x3FFu) + 16u * channel;
    if (address < 0x400u) sim_fatal("uDMA0: channel %u enabled without a descriptor table", channel);
    return reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(address));
}

uint32_t memory_read(uint32_t address, unsigned width, unsigned channel) {
    if (sim_bus_owner(address) != nullptr) {
        sim_fatal("uDMA0 channel %u: read of 0x%08X, a register of %s that no DMA port serves", channel,
                  address, sim_bus_owner(address));
    }
    if (address % width != 0)
        sim_fatal("uDMA0 channel %u: unaligned %u-byte read at 0x%08X", channel, width, address);
    const void* at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
    // One copy of the element's own width: a copy of variable width goes byte by byte, and the
    // word read back after it stalls on every element.
    if (width == 1) return *static_cast<const uint8_t*>(at);
    if (width == 2) {
        uint16_t half;
        std::memcpy(&half, at, 2);
        return half;
    }
    uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

void memory_write(uint32_t address, unsigned width, uint32_t value, unsigned channel) {
    if (sim_bus_owner(address) != nullptr) {
        sim_fatal("uDMA0 channel %u: write of 0x%08X, a register of %s that no DMA port serves", channel,
                  address, sim_bus_owner(address));
    }
    if (address % width != 0) {
        sim_fatal("uDMA0 channel %u: unaligned %u-byte write at 0x%08X", channel, width, address);
    }
    void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
    if (width == 1) {
        *static_cast<uint8_t*>(at) = (uint8_t)value;
    } else if (width == 2) {
        const uint16_t half = (uint16_t)value;
        std::memcpy(at, &half, 2);
    } else {
        std::memcpy(at, &value, 4);
    }
}

bool requesting(unsigned channel) {
    const uint32_t mask = 1u << channel;
    if ((g.cfg & 1u) == 0 || (g.enabled & mask) == 0) return false;
    if ((g.sw_request & mask) != 0) return true;
    const Port& p = ports[channel];
    if (!p.connected || (g.peripheral_enable & 1u) == 0 || (g.request_enable & mask) == 0) return false;
    return p.ops.request(p.ctx);
}

void move_one(unsigned channel) {
    uint32_t* d = descriptor(channel);
    const uint32_t control = d[2];
    const uint32_t cycle = control & 7u;
    if (cycle != 1 && cycle != 2) {
        sim_fatal("uDMA0 channel %u: cycle type %u is not modelled (only basic and auto-request)", channel,
                  cycle);
    }
    const uint32_t n_minus_1 = (control >> 4) & 0x3FFu;
    const uint32_t src_size = (control >> 24) & 3u;
    const uint32_t src_inc = (control >> 26) & 3u;
    const uint32_t dst_size = (control >> 28) & 3u;
    const uint32_t dst_inc = (control >> 30) & 3u;
    if (src_size != dst_size || src_size == 3) {
        sim_fatal("uDMA0 channel %u: source width code %u and destination width code %u", channel, src_size,
                  dst_size);
    }
    const unsigned width = 1u << src_size;
    const uint32_t src = src_inc == 3 ? d[0] : d[0] - (n_minus_1 << src_inc);
    const uint32_t dst = dst_inc == 3 ? d[1] : d[1] - (n_minus_1 << dst_inc);

    const Port& p = ports[channel];
    const bool src_port = p.connected && src == p.data_register;
    const bool dst_port = p.connected && dst == p.data_register;
    const uint32_t value = src_port ? p.ops.read(p.ctx, width) : memory_read(src, width, channel);
    if (dst_port) {
        p.ops.write(p.ctx, width, value);
    } else {
        memory_write(dst, width, value, channel);
    }
    g.moved[channel]++;

    const uint32_t mask = 1u << channel;
    if (n_minus_1 == 0) {
        d[2] = control & ~7u;
        g.enabled &= ~mask;
        g.sw_request &= ~mask;
        g.done |= mask;
        update_line();
    } else {
        d[2] = (control & ~(0x3FFu << 4)) | ((n_minus_1 - 1u) << 4);
    }
}

void run_engine(void*) {
    g.engine_event = 0;
    g.engine_deferred = false;
    // One pass from channel 0 up, as the controller's fixed priority has it. A move may change
    // another channel's request: a higher one is served in this pass, a lower one in the next run.
    unsigned channel = 0;
    while (channel < kChannels) {
        const uint32_t ahead = g.to_check & (0xFFFFFFFFu << channel);
        if (ahead == 0) break;
        channel = (unsigned)__builtin_ctz(ahead);
        g.to_check &= ~(1u << channel);
        while (requesting(channel)) move_one(channel);
        channel++;
    }
}

// A request changed by a model's event (a byte in or out of a FIFO) is served as that event ends;
// one changed by the CPU, at its next preemption point. In real time an event may run behind the
// clock (a catching-up line): the engine then runs at the event's time, before the line's next byte.
void schedule_engine(uint32_t channels) {
    g.to_check |= channels;
    if (g.engine_event != 0 || g.engine_deferred) return;
    if (sim_event_defer(run_engine, nullptr)) {
        g.engine_deferred = true;
        return;
    }
    g.engine_event = sim_event_schedule(sim_event_stands_for_ns(), run_engine, nullptr);
}

constexpr uint32_t kAllChannels = 0xFFFFFFFFu;

void require_word(uint32_t address, unsigned width) {
    if (width != 4) sim_fatal("uDMA0: %u-byte access of 0x%08X: 32-bit accesses only", width, address);
    if (!sim_chip_gate_on(SIM_CHIP_CLK_ENABLE_SET_REG2, kUdmaGateBit)) {
        sim_fatal("uDMA0: access of 0x%08X while UDMA_HCLK is off", address);
    }
}

uint32_t udma_read(void*, uint32_t offset, unsigned width) {
    require_word(kBase + offset, width);
    switch (offset) {
        case 0x04:
            return g.cfg;
        case 0x08:
            return g.base_ptr & ~0x3FFu;
        case 0x14:
            return g.sw_request;
        case 0x28:
        case 0x2C:
            return g.enabled;
        case 0x30:
        case 0x34:
            return 0;
        case 0x800:
            return g.done;
        case 0x828:
            return g.config_ctrl;
    }
    sim_fatal("uDMA0: read of 0x%08X, a register not modelled", kBase + offset);
}

void udma_write(void*, uint32_t offset, unsigned width, uint32_t value) {
    require_word(kBase + offset, width);
    switch (offset) {
        case 0x04:
            g.cfg = value;
            break;
        case 0x08:
            g.base_ptr = value;
            break;
        case 0x14:
            g.sw_request |= value;
            break;
        case 0x28:
            g.enabled |= value;
            break;
        case 0x2C:
            g.enabled &= ~value;
            g.sw_request &= ~value;
            break;
        case 0x30:
            if (value != 0) sim_fatal("uDMA0: alternate descriptors (0x%08X) are not modelled", value);
            break;
        case 0x34:
            break;
        case 0x800:
            g.done &= ~value;
            update_line();
            break;
        case 0x828:
            g.config_ctrl = value;
            break;
        default:
            sim_fatal("uDMA0: write of 0x%08X to 0x%08X, a register not modelled", value, kBase + offset);
    }
    schedule_engine(kAllChannels);
}

// ctx: 0 the peripheral-request enable, 1 the per-channel request routing.
uint32_t routing_read(void* ctx, uint32_t offset, unsigned width) {
    const uint32_t address = ctx ? kChannelRequestEnable : kPeripheralDmaEnable;
    if (width != 4 || offset != 0) sim_fatal("uDMA0: %u-byte access of 0x%08X", width, address + offset);
    return ctx ? g.request_enable : g.peripheral_enable;
}

void routing_write(void* ctx, uint32_t offset, unsigned width, uint32_t value) {
    const uint32_t address = ctx ? kChannelRequestEnable : kPeripheralDmaEnable;
    if (width != 4 || offset != 0) sim_fatal("uDMA0: %u-byte access of 0x%08X", width, address + offset);
    (ctx ? g.request_enable : g.peripheral_enable) = value;
    schedule_engine(kAllChannels);
}

constexpr SimBusOps kUdmaOps = {udma_read, udma_write};
constexpr SimBusOps kRoutingOps = {routing_read, routing_write};

}  // namespace

extern "C" {

void sim_chip_dma_attach(void) {
    static bool attached = false;
    if (attached) return;
    attached = true;
    sim_bus_map(kBase, kSize, "uDMA0", &kUdmaOps, nullptr);
    sim_bus_map(kPeripheralDmaEnable, 4, "peripheral DMA enable 0x46008058", &kRoutingOps, nullptr);
    sim_bus_map(kChannelRequestEnable, 4, "DMA request routing 0x4611000C", &kRoutingOps, (void*)1);
}

void sim_chip_dma_reset(void) {
    if (g.engine_event != 0) sim_event_cancel(g.engine_event);
    g = State{};
    update_line();
}

void sim_chip_dma_connect(unsigned channel, uint32_t data_register, const SimChipDmaPort* port, void* ctx) {
    check_channel(channel);
    ports[channel] = Port{true, data_register, *port, ctx};
    schedule_engine(1u << channel);
}

void sim_chip_dma_disconnect(unsigned channel) {
    check_channel(channel);
    ports[channel] = Port{};
}

void sim_chip_dma_request_changed(unsigned channel) {
    check_channel(channel);
    schedule_engine(1u << channel);
}

uint32_t sim_chip_dma_elements_moved(unsigned channel) {
    check_channel(channel);
    return g.moved[channel];
}

}  // extern "C"
