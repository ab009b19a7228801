// uDMA0 driver: descriptor set-up, start and stop of a channel, and the completion handler.
//
// The handler acknowledges a channel's completion before it calls the callback: a transfer started
// again from the callback may complete before the callback returns, and acknowledging afterwards
// would erase that completion (its driver would then wait forever).
#include <tovi_hal/tovi_hal_dma.h>

#include <stddef.h>
#include <string.h>

#include <chip_regs.h>
#include <cmsis_core.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_interrupt.h>

namespace {

constexpr uint32_t kUdma0 = 0x44030000u;
constexpr uint32_t kDmaCfg = kUdma0 + 0x04u;
constexpr uint32_t kCtrlBasePtr = kUdma0 + 0x08u;
constexpr uint32_t kChnlEnableSet = kUdma0 + 0x28u;
constexpr uint32_t kChnlEnableClr = kUdma0 + 0x2Cu;
constexpr uint32_t kChnlPriAltClr = kUdma0 + 0x34u;
constexpr uint32_t kDoneStatus = kUdma0 + 0x800u;
constexpr uint32_t kConfigCtrl = kUdma0 + 0x828u;

// Request routing of the peripherals to the controller.
constexpr uint32_t kPeripheralDmaEnable = 0x46008058u;
constexpr uint32_t kChannelRequestEnable = 0x4611000Cu;

constexpr IRQn_Type kUdma0Line = (IRQn_Type)33;
constexpr uint32_t kUdma0Level = 10;

constexpr uint32_t kChannels = ToviHalDmaChannelMax;

static_assert(sizeof(ToviHalDmaChannelConfig) == 4);
static_assert(sizeof(ToviHalDmaDescriptor) == 16);
static_assert(sizeof(tovi_hal_dma_descriptor) == 1024);
static_assert(sizeof(ToviHalDmaChannel) == 1 && sizeof(ToviHalDmaTransferType) == 1);

uint32_t end_address(uint32_t address, uint32_t count, ToviHalDmaAddressIncrement increment) {
    if (increment == ToviHalDmaAddressIncrementNone) return address;
    return address + ((count - 1u) << (uint32_t)increment);
}

}  // namespace

extern "C" {

alignas(1024) ToviHalDmaDescriptor tovi_hal_dma_descriptor[TOVI_HAL_DMA_DESCRIPTOR_COUNT];
ToviHalDmaChannelData tovi_hal_dma_channel[ToviHalDmaChannelMax];

// Bus addresses are 32 bits. On the chip every address is; a 64-bit host keeps firmware memory (static
// data, the heap, task stacks) below 4 GB, and a buffer anywhere else is a fault, not a truncation.
uint32_t tovi_hal_dma_address(const volatile void* buffer) {
    const uintptr_t address = (uintptr_t)buffer;
    tovi_check((uint64_t)address <= UINT32_MAX);
    return (uint32_t)address;
}

void tovi_hal_dma_init_early(void) {
    tovi_hal_bus_enable(ToviHalBusUDMA_HCLK);
    tovi_hal_dma_udma_init();
}

void tovi_hal_dma_udma_init(void) {
    memset(tovi_hal_dma_descriptor, 0, sizeof(tovi_hal_dma_descriptor));
    __DSB();
    reg_write32(kCtrlBasePtr, tovi_hal_dma_address(tovi_hal_dma_descriptor));
    reg_write32(kConfigCtrl, 1);
    reg_write32(kDmaCfg, 1);
    tovi_hal_interrupt_set_level(kUdma0Line, kUdma0Level);
    NVIC_EnableIRQ(kUdma0Line);
}

void tovi_hal_dma_set_callback(ToviHalDmaChannel channel, ToviHalDmaCallback callback, void* context) {
    tovi_check((uint32_t)channel < kChannels);
    tovi_hal_dma_channel[channel].callback = callback;
    tovi_hal_dma_channel[channel].context = context;
}

void tovi_hal_dma_init_channel(ToviHalDmaChannel channel, const ToviHalDmaTransfer* transfer) {
    tovi_check((uint32_t)channel < kChannels);
    tovi_check(transfer != NULL);
    // A count of 0 would program 1024 elements ending below the buffer.
    tovi_check(transfer->count >= 1u && transfer->count <= TOVI_HAL_DMA_MAX_COUNT);
    const uint32_t mask = 1u << channel;
    reg_write32(kChnlEnableClr, mask);
    reg_write32(kChnlPriAltClr, mask);

    ToviHalDmaDescriptor& d = tovi_hal_dma_descriptor[channel];
    ToviHalDmaChannelConfig config = {};
    config.transfer_type = transfer->type;
    config.transfer_count = transfer->count - 1u;
    config.src_width = transfer->src_width;
    config.src_increment = transfer->src_increment;
    config.dst_width = transfer->dst_width;
    config.dst_increment = transfer->dst_increment;
    d.src_end_addr = end_address(transfer->src_address, transfer->count, transfer->src_increment);
    d.dst_end_addr = end_address(transfer->dst_address, transfer->count, transfer->dst_increment);
    d.config = config;
    // The controller reads the descriptor once the channel is enabled.
    __DSB();

    reg_set_bits32(kPeripheralDmaEnable, 1u);
    reg_write32(kChnlEnableSet, mask);
    reg_set_bits32(kChannelRequestEnable, mask);
}

void tovi_hal_dma_deinit_channel(ToviHalDmaChannel channel) {
    tovi_check((uint32_t)channel < kChannels);
    const uint32_t mask = 1u << channel;
    __ToviCriticalInfo critical = __tovi_critical_enter();
    reg_clear_bits32(kChannelRequestEnable, mask);
    reg_write32(kChnlEnableClr, mask);
    reg_write32(kDoneStatus, mask);
    tovi_hal_dma_descriptor[channel].config.transfer_type = ToviHalDmaTransferTypeStop;
    __tovi_critical_exit(critical);
}

void IRQ033_Handler(void) {
    for (uint32_t channel = 0; channel < kChannels; channel++) {
        const uint32_t mask = 1u << channel;
        if ((reg_read32(kDoneStatus) & mask) == 0) continue;
        reg_write32(kDoneStatus, mask);
        const ToviHalDmaChannelData data = tovi_hal_dma_channel[channel];
        if (data.callback != NULL) data.callback(data.context);
    }
}

// UDMA1 and the general-purpose DMA are not used.
void IRQ010_Handler(void) {
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}
void IRQ031_Handler(void) {
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}

}  // extern "C"
