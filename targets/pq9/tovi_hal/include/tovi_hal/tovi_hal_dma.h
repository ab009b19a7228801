// A thin driver for the application core's micro-DMA controller uDMA0: 32 channels, each tied to
// one peripheral request line. A driver describes one transfer, starts it on its channel and gets
// a completion callback in interrupt context (line 33, preemption level 10). Each channel belongs
// to one driver, which sets its callback before it starts a transfer.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    ToviHalDmaChannelSrcUsart0 = 24,  // USART0 receive: the port is the source
    ToviHalDmaChannelDstUsart0 = 25,  // USART0 transmit
    ToviHalDmaChannelSrcUart1 = 26,
    ToviHalDmaChannelDstUart1 = 27,
    ToviHalDmaChannelMax = 32,
} ToviHalDmaChannel;

// The controller's cycle types.
typedef enum __attribute__((packed)) {
    ToviHalDmaTransferTypeStop = 0,
    ToviHalDmaTransferTypeSimple = 1,
    ToviHalDmaTransferTypeAuto = 2,
    ToviHalDmaTransferTypePingPong = 3,
    ToviHalDmaTransferTypeMemScatterGather = 4,
    ToviHalDmaTransferTypeMemAltScatterGather = 5,
    ToviHalDmaTransferTypePeriScatterGather = 6,
} ToviHalDmaTransferType;

typedef enum __attribute__((packed)) {
    ToviHalDmaDataWidth8 = 0,
    ToviHalDmaDataWidth16 = 1,
    ToviHalDmaDataWidth32 = 2,
} ToviHalDmaDataWidth;

typedef enum __attribute__((packed)) {
    ToviHalDmaAddressIncrement8 = 0,
    ToviHalDmaAddressIncrement16 = 1,
    ToviHalDmaAddressIncrement32 = 2,
    ToviHalDmaAddressIncrementNone = 3,  // a fixed address, as for a peripheral data register
} ToviHalDmaAddressIncrement;

#define TOVI_HAL_DMA_MAX_COUNT 1024u

// One transfer, read once by tovi_hal_dma_init_channel.
typedef struct {
    uint32_t src_address;
    uint32_t dst_address;
    uint32_t count;  // elements, 1 to TOVI_HAL_DMA_MAX_COUNT
    ToviHalDmaTransferType type;
    ToviHalDmaDataWidth src_width;
    ToviHalDmaAddressIncrement src_increment;
    ToviHalDmaDataWidth dst_width;
    ToviHalDmaAddressIncrement dst_increment;
} ToviHalDmaTransfer;

// The controller's channel control word.
typedef struct {
    uint32_t transfer_type : 3;
    uint32_t next_burst : 1;
    uint32_t transfer_count : 10;  // count - 1
    uint32_t arbitr_size : 4;
    uint32_t src_protect : 3;
    uint32_t dst_protect : 3;
    uint32_t src_width : 2;
    uint32_t src_increment : 2;
    uint32_t dst_width : 2;
    uint32_t dst_increment : 2;
} ToviHalDmaChannelConfig;

// The controller's descriptor layout.
typedef struct {
    uint32_t src_end_addr;  // address of the last element read
    uint32_t dst_end_addr;  // address of the last element written
    ToviHalDmaChannelConfig config;
    uint32_t unused;
} ToviHalDmaDescriptor;

#define TOVI_HAL_DMA_DESCRIPTOR_COUNT 64u  // 32 primary, then 32 alternate (unused)

// Runs in interrupt context at preemption level 10.
typedef void (*ToviHalDmaCallback)(void* context);

typedef struct {
    ToviHalDmaCallback callback;
    void* context;
} ToviHalDmaChannelData;

// The descriptor table the controller reads: 1024 bytes, aligned to 1024 (the base-pointer register
// keeps only address bits 10-31).
extern ToviHalDmaDescriptor tovi_hal_dma_descriptor[TOVI_HAL_DMA_DESCRIPTOR_COUNT];

// Per channel, all empty at start.
extern ToviHalDmaChannelData tovi_hal_dma_channel[ToviHalDmaChannelMax];

// The controller's clock, then tovi_hal_dma_udma_init. Called by tovi_hal_init_early.
void tovi_hal_dma_init_early(void);

// Empty descriptor table, controller on, its completion line at level 10 enabled.
void tovi_hal_dma_udma_init(void);

// The channel's completion callback (NULL: completions are only acknowledged).
void tovi_hal_dma_set_callback(ToviHalDmaChannel channel, ToviHalDmaCallback callback, void* context);

// Programs and starts one transfer on its peripheral's requests. A channel above 31, a NULL transfer
// or a count outside 1 to TOVI_HAL_DMA_MAX_COUNT crashes. May be called from the channel's own
// completion callback.
void tovi_hal_dma_init_channel(ToviHalDmaChannel channel, const ToviHalDmaTransfer* transfer);

// Stops the channel; a completion not yet delivered is discarded and its callback not called.
// Elements already moved stay in the destination.
void tovi_hal_dma_deinit_channel(ToviHalDmaChannel channel);

// The bus address of a buffer, for ToviHalDmaTransfer.
uint32_t tovi_hal_dma_address(const volatile void* buffer);

#ifdef __cplusplus
}
#endif
