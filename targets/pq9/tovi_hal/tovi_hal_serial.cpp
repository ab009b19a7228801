// UART driver (see tovi_hal_serial.h).
//
// FIFO reset writes back what +0x08 reads (IIR), as the port expects, but with FIFO-enable forced on
// and DMA mode off: read back while an interrupt is pending, IIR's low bits would otherwise switch
// the FIFOs off or change the DMA mode. With nothing pending the value written is the same.
//
// Emptying the receive FIFO reads and drops what keeps arriving, and gives up after a bounded time: a
// peer that talks right after the reset must not keep the caller spinning for ever.
#include <tovi_hal/tovi_hal_serial.h>

#include <stddef.h>

#include <chip_regs.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>

#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_pins.h>

namespace {

// With the divisor latch bit of LCR set, offsets 0x00 and 0x04 reach the two divisor bytes; with
// it clear, offset 0x00 is the data register, receive on read and transmit on write.
constexpr uint32_t kData = 0x00u;  // RBR / THR / DLL
constexpr uint32_t kDlh = 0x04u;
// Two registers at one address: a read gives the interrupt identification, a write sets the FIFO
// control.
constexpr uint32_t kIirFcr = 0x08u;
constexpr uint32_t kLcr = 0x0Cu;
constexpr uint32_t kMcr = 0x10u;
constexpr uint32_t kLsr = 0x14u;
constexpr uint32_t kUsr = 0x7Cu;
constexpr uint32_t kDlf = 0xC0u;

constexpr uint32_t kFcrFifoEnable = 1u << 0;
constexpr uint32_t kFcrRxReset = 1u << 1;
constexpr uint32_t kFcrTxReset = 1u << 2;
constexpr uint32_t kFcrDmaMode = 1u << 3;
// The receive trigger level when written. On a 16550-type port these two bits read as ones while
// the FIFOs are on, so writing them back selects the highest level.
constexpr uint32_t kFcrTrigger = 3u << 6;

constexpr uint32_t kLcrDlab = 0x80u;
constexpr uint32_t kLcr8N1 = 0x03u;
constexpr uint32_t kMcrRtsCts = 0x22u;  // RTS and automatic flow control

constexpr uint32_t kUsrTxNotFull = 1u << 1;
constexpr uint32_t kUsrTxEmpty = 1u << 2;
constexpr uint32_t kUsrRxNotEmpty = 1u << 3;

constexpr uint32_t kLsrOverrun = 1u << 1;
constexpr uint32_t kLsrFraming = 1u << 3;
constexpr uint32_t kLsrBreak = 1u << 4;

// The low bit set means nothing is pending; the other causes have it clear.
constexpr uint32_t kIidNone = 1u;
constexpr uint32_t kIidData = 4u;
constexpr uint32_t kIidLineStatus = 6u;
constexpr uint32_t kIidTimeout = 0xCu;

constexpr uint32_t kClkConfigReg2 = 0x4600001Cu;
constexpr uint32_t kClkConfigReg4 = 0x46000024u;
constexpr uint32_t kPllStatReg = 0x46000058u;
constexpr uint32_t kUlpUartClkGenReg = 0x24041420u;

// How long emptying a FIFO may take before the driver gives up on a peer that keeps sending.
constexpr uint32_t kClearLimitUs = 1000u;

constexpr uint32_t kMsToUs = 1000u;

uint32_t reg(ToviHalSerialId id, uint32_t offset) {
    // The id is used as a table index without a check here, so callers must have validated it.
    return (uint32_t)(uintptr_t)tovi_hal_serial_resources[id].periph + offset;
}

ToviHalSerialId checked_id(const ToviHalSerialHandle* handle) {
    tovi_check(handle != NULL);
    // The unsigned cast lets one comparison catch negative ids too.
    tovi_check((uint32_t)handle->id < ToviHalSerialIdMax);
    return handle->id;
}

ToviHalSerialId named_id(const ToviHalSerialHandle* handle) {
    tovi_check(handle != NULL);
    // Same range rule as checked_id, but a bad id stops with a readable message; used where a port
    // is brought up or shut down.
    if ((uint32_t)handle->id >= ToviHalSerialIdMax) tovi_crash("Invalid serial id");
    return handle->id;
}

// Read-modify-write of a clock register that other drivers share.
void update_field(uint32_t address, uint32_t mask, uint32_t value) {
    // Read and write must not be split: a driver changing another field in between would have its
    // change overwritten. Masking the value keeps bits outside the field as they were.
    __ToviCriticalInfo critical = __tovi_critical_enter();
    reg_write32(address, (reg_read32(address) & ~mask) | (value & mask));
    __tovi_critical_exit(critical);
}

void select_hp_clock(uint32_t select_shift, uint32_t switched_bit, uint32_t divider_shift) {
    // Source first, then the wait for the status bit that shows the switch, then divider field 0.
    // For Usart0 that is select bits 0 to 2, status bit 10 and divider bits 3 to 6. The wait has
    // no time limit, so it returns only once the clock has switched.
    update_field(kClkConfigReg2, 7u << select_shift, 1u << select_shift);
    while ((reg_read32(kPllStatReg) & (1u << switched_bit)) == 0) {
    }
    update_field(kClkConfigReg2, 0xFu << divider_shift, 0);
}

void port_setup(ToviHalSerialId id) {
    switch (id) {
        case ToviHalSerialIdUsart0:
            // The bus names run one ahead of the port names: Usart0 is clocked by USART1_PCLK and
            // USART1_SCLK, Uart1 by the USART2 pair. tovi_hal_serial_deinit must turn off the same
            // ones.
            tovi_hal_bus_enable(ToviHalBusUSART1_PCLK);
            tovi_hal_bus_enable(ToviHalBusUSART1_SCLK);
            select_hp_clock(0, 10, 3);
            tovi_hal_gpio_init_ex(&gpio_usart0_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                                  GpioAltFn2USART0_RX);
            tovi_hal_gpio_init_ex(&gpio_usart0_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                  GpioAltFn2USART0_TX);
            break;
        case ToviHalSerialIdUart1:
            tovi_hal_bus_enable(ToviHalBusUSART2_PCLK);
            tovi_hal_bus_enable(ToviHalBusUSART2_SCLK);
            select_hp_clock(7, 11, 10);
            // Each signal of this port needs two pins set up; on the receive side the pull-up sits
            // on gpio_uart1_rx alone.
            tovi_hal_gpio_init_ex(&gpio_uart1_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn6);
            tovi_hal_gpio_init_ex(&gpio_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                  GpioAltFn6);
            tovi_hal_gpio_init_ex(&gpio_i_uart1_rx, GpioModeInput, GpioPullNo, GpioSpeedHigh, GpioAltFn6);
            tovi_hal_gpio_init_ex(&gpio_i_uart1_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                  GpioAltFn9);
            break;
        case ToviHalSerialIdUlpuart:
            tovi_hal_bus_enable(ToviHalBusUlpPCLK_UART);
            tovi_hal_bus_enable(ToviHalBusUlpSCLK_UART);
            tovi_hal_bus_enable(ToviHalBusULPSS_CLK);
            update_field(kUlpUartClkGenReg, 0xFu << 1, 6u << 1);
            update_field(kClkConfigReg4, 0x3Fu << 25, 0);
            tovi_hal_gpio_init_ex(&gpio_ulp_uart_rx, GpioModeInput, GpioPullUp, GpioSpeedHigh, GpioAltFn9);
            tovi_hal_gpio_init_ex(&gpio_ulp_uart_tx, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                  GpioAltFn9);
            // Besides the two HP pins above, this port's signals also need these ULP pins enabled.
            tovi_hal_gpio_enable_ulp_on_hp(&gpio_ulp_2, GpioAltFn3ULP_UART_RX);
            tovi_hal_gpio_enable_ulp_on_hp(&gpio_ulp_i_3, GpioAltFn3ULP_UART_TX);
            break;
        default:
            tovi_crash("Invalid serial id");
    }
}

// A cycle timer of `timeout_ms`; a timeout whose microseconds overflow 32 bits is out of range too.
ToviHalCortexTimer timer_ms(ToviWait timeout_ms) {
    // The limit is 4294967295 / 1000 = 4294967 ms, a little over 71 minutes.
    tovi_check(timeout_ms <= UINT32_MAX / kMsToUs);
    return tovi_hal_cortex_timer_get(timeout_ms * kMsToUs);
}

// FIFO reset of one direction, then a bounded wait for the condition that shows it took.
void reset_fifo(ToviHalSerialId id, uint32_t reset_bit, bool receive) {
    const uint32_t iir = reg_read32(reg(id, kIirFcr));
    // With received data pending IIR may read 0xC4; keeping just the trigger bits and adding
    // enable and receive reset writes 0xC3. Idle, 0xC1 gives 0xC3 as well.
    reg_write32(reg(id, kIirFcr), (iir & kFcrTrigger) | kFcrFifoEnable | reset_bit);
    const ToviHalCortexTimer limit = tovi_hal_cortex_timer_get(kClearLimitUs);
    // Running out of time is not reported: the function just returns, and the FIFO may still hold
    // bytes.
    while (!tovi_hal_cortex_timer_is_expired(limit)) {
        const uint32_t usr = reg_read32(reg(id, kUsr));
        if (receive) {
            // For receive, the loop ends when the FIFO is seen empty; until then each pass takes
            // out one byte. Transmit just waits for its FIFO to empty.
            if ((usr & kUsrRxNotEmpty) == 0) return;
            (void)reg_read32(reg(id, kData));
        } else if ((usr & kUsrTxEmpty) != 0) {
            return;
        }
    }
}

// A port without a channel maps to one the DMA driver's channel check refuses.
ToviHalDmaChannel dma_channel(uint16_t channel) {
    return channel < ToviHalDmaChannelMax ? (ToviHalDmaChannel)channel : ToviHalDmaChannelMax;
}

void check_dma_size(const void* buffer, uint32_t size) {
    tovi_check(buffer != NULL);
    // Rejects empty transfers as well as those above the driver's limit, before the channel is
    // touched.
    tovi_check(size >= 1u && size <= TOVI_HAL_SERIAL_DMA_MAX_SIZE);
}

void irq_handler(ToviHalSerialId id) {
    ToviHalSerial& port = tovi_hal_serial[id];
    // Loops until no cause is pending, so several causes are served in one interrupt. Data and
    // timeout causes stay pending until the data register is read: the callback has to take the
    // bytes, for example with tovi_hal_serial_rx, or the loop keeps calling it.
    for (;;) {
        const uint32_t iid = reg_read32(reg(id, kIirFcr)) & 0xFu;
        uint32_t event = 0;
        switch (iid) {
            case kIidNone:
                return;
            case kIidData:
                event = ToviHalSerialRxEventData;
                break;
            case kIidTimeout:
                event = ToviHalSerialRxEventIdle;
                break;
            case kIidLineStatus: {
                // Read once and kept, because reading LSR clears its error bits. Several errors
                // can share one event: 0x0A reports overrun and framing together.
                const uint32_t lsr = reg_read32(reg(id, kLsr));
                if (lsr & kLsrOverrun) event |= ToviHalSerialRxEventOverrunError;
                if (lsr & kLsrFraming) event |= ToviHalSerialRxEventFrameError;
                if (lsr & kLsrBreak) event |= ToviHalSerialRxEventBreak;
                break;
            }
            default:
                // Causes the driver does not handle, such as transmitter empty, end here. Enabling
                // another interrupt source needs a case above first.
                tovi_crash(TOVI_CRASH_KIND_FATAL);
        }
        // The callback must be set before the port's interrupt is ever enabled.
        tovi_check(port.rx_callback != NULL);
        port.rx_callback(port.handle, (ToviHalSerialRxEvent)event, port.callback_context);
    }
}

}  // namespace

extern "C" {

// Indexed by ToviHalSerialId, so the rows must keep that enum's order. The interrupt numbers 38,
// 39 and 12 must agree with the handlers at the end.
const ToviHalSerialResources tovi_hal_serial_resources[ToviHalSerialIdMax] = {
    {(volatile void*)0x44000000u, ToviHalDmaChannelSrcUsart0, ToviHalDmaChannelDstUsart0, (IRQn_Type)38},
    {(volatile void*)0x45020000u, ToviHalDmaChannelSrcUart1, ToviHalDmaChannelDstUart1, (IRQn_Type)39},
    {(volatile void*)0x24041800u, TOVI_HAL_SERIAL_DMA_NONE, TOVI_HAL_SERIAL_DMA_NONE, (IRQn_Type)12},
};

// Static storage starts zeroed, so a NULL handle marks a free port.
ToviHalSerial tovi_hal_serial[ToviHalSerialIdMax];

void tovi_hal_serial_init(ToviHalSerialHandle* handle, uint32_t baud) {
    const ToviHalSerialId id = named_id(handle);
    // A port has one owner: a second init without a deinit in between stops here.
    tovi_check(tovi_hal_serial[id].handle == NULL);
    tovi_hal_serial[id].handle = handle;
    // Clocks and pins come before the first UART register access. Clearing comes last, so bytes
    // caught during the setup are dropped. Callbacks are not touched, so they can be set before
    // init.
    port_setup(id);
    tovi_hal_serial_set_baud_rate(handle, baud);
    tovi_hal_serial_enable_fifo(handle);
    tovi_hal_serial_set_hw_flow_control(handle, ToviHalSerialHwFlowControlNone);
    tovi_hal_serial_clear(handle, ToviHalSerialDirectionTxRx);
}

void tovi_hal_serial_deinit(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = named_id(handle);
    // Done while the port still has its clock. Turning the FIFOs off discards what they hold, so
    // call tovi_hal_serial_tx_wait_complete first if queued bytes matter.
    tovi_hal_serial_disable_fifo(handle);
    switch (id) {
        case ToviHalSerialIdUsart0:
            tovi_hal_bus_disable(ToviHalBusUSART1_PCLK);
            tovi_hal_bus_disable(ToviHalBusUSART1_SCLK);
            break;
        case ToviHalSerialIdUart1:
            tovi_hal_bus_disable(ToviHalBusUSART2_PCLK);
            tovi_hal_bus_disable(ToviHalBusUSART2_SCLK);
            break;
        // named_id has already refused bad ids, so this is the ULP UART. Its clocks go off in the
        // reverse of the order they came on.
        default:
            tovi_hal_bus_disable(ToviHalBusULPSS_CLK);
            tovi_hal_bus_disable(ToviHalBusUlpSCLK_UART);
            tovi_hal_bus_disable(ToviHalBusUlpPCLK_UART);
            break;
    }
    // Cleared last: the port can be claimed again once it is shut down. The stored callbacks stay
    // until they are replaced.
    tovi_hal_serial[id].handle = NULL;
}

bool tovi_hal_serial_is_baud_rate_supported(ToviHalSerialHandle* handle, uint32_t baud) {
    tovi_check(handle != NULL);
    // A query only: tovi_hal_serial_set_baud_rate does not apply these limits itself, so callers
    // who need them ask first.
    return baud >= TOVI_HAL_SERIAL_MIN_BAUD && baud <= TOVI_HAL_SERIAL_MAX_BAUD;
}

void tovi_hal_serial_set_baud_rate(ToviHalSerialHandle* handle, uint32_t baud) {
    const ToviHalSerialId id = checked_id(handle);
    // A baud of 0 would divide by zero, and one above 4 x the core clock would program divisor 0.
    tovi_check(baud != 0);
    // The divisor in 64ths: clock / (16 x baud) x 64 = clock x 4 / baud. At 180 MHz and 115200
    // baud d is 6250, so the whole part is 97 and the fraction 42, or 97.656.
    const uint32_t d = (uint32_t)(((uint64_t)SystemCoreClock * 4u) / baud);
    tovi_check(d != 0);
    // Opens the divisor latch. Until the last write closes it, offset 0x00 is not the data
    // register, so nothing may be sent or received through it meanwhile.
    reg_write32(reg(id, kLcr), kLcrDlab);
    reg_write32(reg(id, kData), (d >> 6) & 0xFFu);
    reg_write32(reg(id, kDlh), d >> 14);
    // The low 6 bits are the fraction; the whole part went to the two bytes above, split at bit 14
    // of d.
    reg_write32(reg(id, kDlf), d & 0x3Fu);
    // Closes the latch and sets 8 data bits, no parity and 1 stop bit in the same write.
    reg_write32(reg(id, kLcr), kLcr8N1);
}

void tovi_hal_serial_set_hw_flow_control(ToviHalSerialHandle* handle,
                                         ToviHalSerialHwFlowControl flow_control) {
    tovi_check(handle != NULL);
    const ToviHalSerialId id = handle->id;
    if ((uint32_t)id >= ToviHalSerialIdMax) tovi_crash(TOVI_CRASH_KIND_FATAL);
    switch (flow_control) {
        case ToviHalSerialHwFlowControlNone:
            // Zero turns automatic flow control off and drops RTS with it.
            reg_write32(reg(id, kMcr), 0);
            // Usart0 alone has RTS and CTS pins set up here; for the other ports just the control
            // register changes.
            if (id == ToviHalSerialIdUsart0) {
                tovi_hal_gpio_init_simple(&gpio_usart0_cts, GpioModeInput);
                tovi_hal_gpio_init_simple(&gpio_usart0_rts, GpioModeInput);
            }
            break;
        case ToviHalSerialHwFlowControlRtsCts:
            reg_write32(reg(id, kMcr), kMcrRtsCts);
            if (id == ToviHalSerialIdUsart0) {
                tovi_hal_gpio_init_ex(&gpio_usart0_cts, GpioModeInput, GpioPullUp, GpioSpeedHigh,
                                      GpioAltFn2USART0_CTS);
                tovi_hal_gpio_init_ex(&gpio_usart0_rts, GpioModeOutputPushPull, GpioPullNo, GpioSpeedHigh,
                                      GpioAltFn2USART0_RTS);
            }
            break;
        default:
            tovi_crash(TOVI_CRASH_KIND_FATAL);
    }
}

void tovi_hal_serial_set_callback(ToviHalSerialHandle* handle, ToviHalSerialTxCallback tx_callback,
                                  ToviHalSerialRxCallback rx_callback, void* context) {
    const ToviHalSerialId id = checked_id(handle);
    // Both callbacks share one context. tx_callback may be NULL, since the DMA completion checks
    // it; rx_callback may be NULL only while the port's receive interrupt stays off.
    tovi_hal_serial[id].tx_callback = tx_callback;
    tovi_hal_serial[id].rx_callback = rx_callback;
    tovi_hal_serial[id].callback_context = context;
}

uint32_t tovi_hal_serial_tx(ToviHalSerialHandle* handle, const uint8_t* buffer, uint32_t size,
                            ToviWait timeout) {
    // Polls bytes into the FIFO and returns how many went in: if time runs out after 40 of 100
    // bytes, the result is 40. Accepted bytes may still be waiting to go out on return.
    const ToviHalSerialId id = checked_id(handle);
    tovi_check(buffer != NULL);
    tovi_check(size != 0);
    const bool forever = timeout == ToviWaitForever;
    ToviHalCortexTimer timer = {};
    // One timer covers the whole buffer, not each byte. ToviWaitForever is kept away from
    // timer_ms, whose range check applies to finite timeouts.
    if (!forever) timer = timer_ms(timeout);
    uint32_t count = 0;
    while (count < size) {
        // Checked before each byte, so a steadily draining FIFO cannot carry the call past its
        // timeout.
        bool expired = !forever && tovi_hal_cortex_timer_is_expired(timer);
        while ((reg_read32(reg(id, kUsr)) & kUsrTxNotFull) == 0 && !expired) {
            expired = !forever && tovi_hal_cortex_timer_is_expired(timer);
        }
        if (expired) break;
        reg_write32(reg(id, kData), buffer[count]);
        count++;
    }
    return count;
}

bool tovi_hal_serial_tx_wait_complete(ToviHalSerialHandle* handle, ToviWait timeout) {
    const ToviHalSerialId id = checked_id(handle);
    // Unlike tovi_hal_serial_tx there is no branch for waiting forever: the timeout has to pass
    // the range check.
    const ToviHalCortexTimer timer = timer_ms(timeout);
    for (;;) {
        // Expiry is tested first, so a timer that has run out gives false even if the FIFO has
        // just emptied.
        if (tovi_hal_cortex_timer_is_expired(timer)) return false;
        if (reg_read32(reg(id, kUsr)) & kUsrTxEmpty) return true;
    }
}

bool tovi_hal_serial_rx_available(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    return (reg_read32(reg(id, kUsr)) & kUsrRxNotEmpty) != 0;
}

uint8_t tovi_hal_serial_rx(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    // Does not wait or check for data; ask tovi_hal_serial_rx_available first unless the receive
    // callback has just announced some.
    return (uint8_t)reg_read32(reg(id, kData));
}

void tovi_hal_serial_dma_tx(ToviHalSerialHandle* handle, const uint8_t* buffer, uint32_t size) {
    const ToviHalSerialId id = checked_id(handle);
    check_dma_size(buffer, size);
    const ToviHalDmaChannel channel = dma_channel(tovi_hal_serial_resources[id].dma_tx_channel);
    // Set before the channel is initialised, so even a very short transfer finds its callback in
    // place. The handle travels as the context and leads the completion back to this port.
    tovi_hal_dma_set_callback(channel, tovi_hal_serial_dma_tx_irq_callback, handle);
    // Bytes go from an advancing buffer address to the fixed data register. The buffer must stay
    // valid until the completion is reported or the transfer is stopped.
    const ToviHalDmaTransfer transfer = {tovi_hal_dma_address(buffer),
                                         reg(id, kData),
                                         size,
                                         ToviHalDmaTransferTypeSimple,
                                         ToviHalDmaDataWidth8,
                                         ToviHalDmaAddressIncrement8,
                                         ToviHalDmaDataWidth8,
                                         ToviHalDmaAddressIncrementNone};
    tovi_hal_dma_init_channel(channel, &transfer);
}

void tovi_hal_serial_dma_rx_start(ToviHalSerialHandle* handle, uint8_t* buffer, uint32_t size) {
    const ToviHalSerialId id = checked_id(handle);
    check_dma_size(buffer, size);
    const ToviHalDmaChannel channel = dma_channel(tovi_hal_serial_resources[id].dma_rx_channel);
    tovi_hal_dma_set_callback(channel, tovi_hal_serial_dma_rx_irq_callback, handle);
    // The mirror of the transmit case: the source stays on the data register and the buffer
    // address advances. The buffer belongs to the transfer until it completes or is stopped.
    const ToviHalDmaTransfer transfer = {reg(id, kData),
                                         tovi_hal_dma_address(buffer),
                                         size,
                                         ToviHalDmaTransferTypeSimple,
                                         ToviHalDmaDataWidth8,
                                         ToviHalDmaAddressIncrementNone,
                                         ToviHalDmaDataWidth8,
                                         ToviHalDmaAddressIncrement8};
    tovi_hal_dma_init_channel(channel, &transfer);
}

void tovi_hal_serial_dma_rx_stop(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    tovi_hal_dma_deinit_channel(dma_channel(tovi_hal_serial_resources[id].dma_rx_channel));
}

void tovi_hal_serial_dma_tx_stop(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    tovi_hal_dma_deinit_channel(dma_channel(tovi_hal_serial_resources[id].dma_tx_channel));
}

void tovi_hal_serial_clear(ToviHalSerialHandle* handle, ToviHalSerialDirection direction) {
    const ToviHalSerialId id = checked_id(handle);
    // The direction is tested as bits, so both resets can run in one call. Each may spin for up to
    // 1000 us, so allow about 2 ms in total.
    if (direction & ToviHalSerialDirectionTx) reset_fifo(id, kFcrTxReset, false);
    if (direction & ToviHalSerialDirectionRx) reset_fifo(id, kFcrRxReset, true);
}

void tovi_hal_serial_enable_fifo(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    // Written whole, so the trigger field becomes 0. A later tovi_hal_serial_clear, including the
    // one in init, writes this register again with its own trigger and DMA mode bits.
    reg_write32(reg(id, kIirFcr), kFcrFifoEnable | kFcrDmaMode);
}

void tovi_hal_serial_disable_fifo(ToviHalSerialHandle* handle) {
    const ToviHalSerialId id = checked_id(handle);
    reg_write32(reg(id, kIirFcr), reg_read32(reg(id, kIirFcr)) & ~kFcrFifoEnable);
}

void tovi_hal_serial_dma_tx_irq_callback(void* context) {
    ToviHalSerialHandle* handle = static_cast<ToviHalSerialHandle*>(context);
    const ToviHalSerialId id = checked_id(handle);
    const ToviHalSerial& port = tovi_hal_serial[id];
    // A port without a transmit callback lets the completion pass silently.
    if (port.tx_callback != NULL)
        port.tx_callback(handle, ToviHalSerialTxEventComplete, port.callback_context);
}

void tovi_hal_serial_dma_rx_irq_callback(void* context) {
    ToviHalSerialHandle* handle = static_cast<ToviHalSerialHandle*>(context);
    const ToviHalSerialId id = checked_id(handle);
    const ToviHalSerial& port = tovi_hal_serial[id];
    // A finished DMA receive is reported with the same event as FIFO data in irq_handler. Here the
    // bytes are already in the buffer given to tovi_hal_serial_dma_rx_start, so a callback serving
    // both ways must know which is in use.
    if (port.rx_callback != NULL) port.rx_callback(handle, ToviHalSerialRxEventData, port.callback_context);
}

// The number in each handler's name is the port's interrupt number in tovi_hal_serial_resources;
// change both together.
void IRQ038_Handler(void) {
    irq_handler(ToviHalSerialIdUsart0);
}
void IRQ039_Handler(void) {
    irq_handler(ToviHalSerialIdUart1);
}
void IRQ012_Handler(void) {
    irq_handler(ToviHalSerialIdUlpuart);
}

}  // extern "C"
