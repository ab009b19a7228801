// Driver for the application core's three UARTs: USART0 (the intercom link, RTS/CTS), UART1 and the
// low-power UART (the log port). All run 8 data bits, no parity, 1 stop bit. Polled byte transmit and
// receive, FIFO reset, baud and flow-control set-up, and DMA transfers of up to 1024 bytes with
// completion callbacks in interrupt context.
//
// A port is reached only through a handle that serial control hands out; its holder owns the port and
// the driver takes no lock. Programming errors (NULL handle or buffer, bad sizes, a port initialised
// twice, a timeout beyond the cycle timer's range) crash.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include <cmsis_core.h>
#include <tovi/core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum __attribute__((packed)) {
    ToviHalSerialIdUsart0 = 0,
    ToviHalSerialIdUart1 = 1,
    ToviHalSerialIdUlpuart = 2,
    ToviHalSerialIdMax = 3,
} ToviHalSerialId;

// Owned by serial control; the driver reads only `id`.
typedef struct {
    ToviHalSerialId id;
    bool in_use;
} ToviHalSerialHandle;

typedef enum {
    ToviHalSerialDirectionNone = 0,
    ToviHalSerialDirectionTx = 1,
    ToviHalSerialDirectionRx = 2,
    ToviHalSerialDirectionTxRx = 3,
} ToviHalSerialDirection;

typedef enum {
    ToviHalSerialHwFlowControlNone = 0,
    ToviHalSerialHwFlowControlRtsCts = 1,
} ToviHalSerialHwFlowControl;

// Bits; several may come together.
typedef enum {
    ToviHalSerialRxEventData = 1,
    ToviHalSerialRxEventIdle = 2,
    ToviHalSerialRxEventBreak = 4,
    ToviHalSerialRxEventFrameError = 8,
    ToviHalSerialRxEventNoiseError = 16,
    ToviHalSerialRxEventOverrunError = 32,
} ToviHalSerialRxEvent;

typedef enum {
    ToviHalSerialTxEventComplete = 1,
} ToviHalSerialTxEvent;

// Both run in interrupt context: hand the work over, do not do it there.
typedef void (*ToviHalSerialRxCallback)(ToviHalSerialHandle* handle, ToviHalSerialRxEvent event,
                                        void* context);
typedef void (*ToviHalSerialTxCallback)(ToviHalSerialHandle* handle, ToviHalSerialTxEvent event,
                                        void* context);

#define TOVI_HAL_SERIAL_DMA_NONE 0xFFFFu
#define TOVI_HAL_SERIAL_DMA_MAX_SIZE 1024u
#define TOVI_HAL_SERIAL_MIN_BAUD 9600u
#define TOVI_HAL_SERIAL_MAX_BAUD 11250000u

typedef struct {
    volatile void* periph;  // the port's register block
    uint16_t dma_rx_channel;
    uint16_t dma_tx_channel;
    IRQn_Type irqn;
} ToviHalSerialResources;

extern const ToviHalSerialResources tovi_hal_serial_resources[ToviHalSerialIdMax];

typedef struct {
    ToviHalSerialHandle* handle;  // set while the port is initialised
    ToviHalSerialRxCallback rx_callback;
    ToviHalSerialTxCallback tx_callback;
    void* callback_context;
} ToviHalSerial;

extern ToviHalSerial tovi_hal_serial[ToviHalSerialIdMax];

// Clocks, clock source, pins, baud, FIFO on, no flow control, both FIFOs emptied.
void tovi_hal_serial_init(ToviHalSerialHandle* handle, uint32_t baud);
// FIFO off and clock gates off; pins, flow control and callbacks stay.
void tovi_hal_serial_deinit(ToviHalSerialHandle* handle);

bool tovi_hal_serial_is_baud_rate_supported(ToviHalSerialHandle* handle, uint32_t baud);
void tovi_hal_serial_set_baud_rate(ToviHalSerialHandle* handle, uint32_t baud);
void tovi_hal_serial_set_hw_flow_control(ToviHalSerialHandle* handle,
                                         ToviHalSerialHwFlowControl flow_control);

// NULL callbacks are allowed; they persist across deinit and init.
void tovi_hal_serial_set_callback(ToviHalSerialHandle* handle, ToviHalSerialTxCallback tx_callback,
                                  ToviHalSerialRxCallback rx_callback, void* context);

// Polled transmit: returns the bytes handed to the FIFO, fewer than `size` once `timeout` ms have
// passed. With ToviWaitForever it returns only when every byte is in the FIFO.
uint32_t tovi_hal_serial_tx(ToviHalSerialHandle* handle, const uint8_t* buffer, uint32_t size,
                            ToviWait timeout);
// True once the transmit FIFO is empty (the last byte may still be on the wire); false after
// `timeout` ms (a timeout of 0 is always false). ToviWaitForever is out of the timer's range.
bool tovi_hal_serial_tx_wait_complete(ToviHalSerialHandle* handle, ToviWait timeout);

bool tovi_hal_serial_rx_available(ToviHalSerialHandle* handle);
// One byte, without waiting: call only when a byte is available.
uint8_t tovi_hal_serial_rx(ToviHalSerialHandle* handle);

// DMA of 1 to 1024 bytes. The transmit completes when the last byte is in the FIFO; the receive
// completes only when all `size` bytes are in. The low-power UART has no DMA channel.
void tovi_hal_serial_dma_tx(ToviHalSerialHandle* handle, const uint8_t* buffer, uint32_t size);
void tovi_hal_serial_dma_rx_start(ToviHalSerialHandle* handle, uint8_t* buffer, uint32_t size);
// Abandons a receive in progress without a callback.
void tovi_hal_serial_dma_rx_stop(ToviHalSerialHandle* handle);
// Abandons a transmit in progress without a callback; bytes already in the FIFO stay there.
void tovi_hal_serial_dma_tx_stop(ToviHalSerialHandle* handle);

// Empties the FIFOs of the given directions; bytes still arriving are read and dropped.
void tovi_hal_serial_clear(ToviHalSerialHandle* handle, ToviHalSerialDirection direction);
void tovi_hal_serial_enable_fifo(ToviHalSerialHandle* handle);
void tovi_hal_serial_disable_fifo(ToviHalSerialHandle* handle);

// The DMA completion callbacks; the context is the port's handle.
void tovi_hal_serial_dma_tx_irq_callback(void* context);
void tovi_hal_serial_dma_rx_irq_callback(void* context);

#ifdef __cplusplus
}
#endif
