// Host side of the simulated chip's clock and power blocks, for the register-access layer and tests.
// Host only: firmware code reaches these registers through the register-access layer, never here.
//
// Modelled: the three clock-gate set/clear register pairs of the M4 clock block and the ultra-low-power
// gate register (reset value 0: every gate off), the clock-selection registers and the PLL status
// register (its clock-switch bits always read as done), and opaque stores for the clock-tree and pad
// registers the bring-up writes (they keep the value and count the writes). Any other address in
// these blocks is not the chip's: the bus stops the run naming the address. The registers take 32-bit
// accesses only.
//
// Everything here runs on the thread that holds the simulated CPU (see sim_core.h).
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "kit_clock.h"
#include "kit_mcpwm.h"

#ifdef __cplusplus
extern "C" {
#endif

// Registers of the M4 clock block and the ultra-low-power clock block.
#define SIM_CHIP_M4CLK_BASE 0x46000000u
#define SIM_CHIP_CLK_ENABLE_SET_REG1 0x46000000u
#define SIM_CHIP_CLK_ENABLE_CLR_REG1 0x46000004u
#define SIM_CHIP_CLK_ENABLE_SET_REG2 0x46000008u
#define SIM_CHIP_CLK_ENABLE_CLR_REG2 0x4600000Cu
#define SIM_CHIP_CLK_ENABLE_SET_REG3 0x46000010u
#define SIM_CHIP_CLK_ENABLE_CLR_REG3 0x46000014u
#define SIM_CHIP_CLK_CONFIG_REG2 0x4600001Cu
#define SIM_CHIP_CLK_CONFIG_REG4 0x46000024u
#define SIM_CHIP_PLL_STAT_REG 0x46000058u
#define SIM_CHIP_ULP_MISC_SOFT_SET_REG 0x24041400u
#define SIM_CHIP_ULP_UART_CLK_GEN_REG 0x24041420u

// PLL_STAT_REG: the USART0 and UART1 clock switches (bits 10 and 11) are always done.
#define SIM_CHIP_PLL_STAT_VALUE ((1u << 10) | (1u << 11))

// Maps every modelled register on the simulated bus (each one on its own, 4 bytes wide); later calls
// do nothing.
void sim_chip_clock_attach(void);

// Back to reset values: every gate off, every store 0, write counts 0.
void sim_chip_clock_reset(void);

// Current bits of a gate register: one of the three set registers or ULP_MISC_SOFT_SET_REG.
uint32_t sim_chip_gate_bits(uint32_t set_register);

// Whether gate bit `bit` of a gate register is on; other peripheral models use it to refuse access
// while their clock is off.
bool sim_chip_gate_on(uint32_t set_register, unsigned bit);
// Where a gate register's bits live, for models that check their clock on every byte; the address
// stays valid for the program's life.
const uint32_t* sim_chip_gate_word(uint32_t set_register);

// Value last written to a modelled register (0 after reset); false for an address not modelled.
bool sim_chip_store_get(uint32_t address, uint32_t* value);

// Writes to a modelled register since the last reset.
uint32_t sim_chip_store_writes(uint32_t address);

// The kit's clock stand-ins (sim/chip/kit). Each call can be made to fail once, to test the callers'
// crash paths.
typedef enum {
    SimKitClockCallSocClkConfig = 0,   // clk_m4_soc_clk_config
    SimKitClockCallSetSocPllFreq = 1,  // RSI_CLK_SetSocPllFreq
    SimKitClockCallCount = 2,
} SimKitClockCall;

// Frequencies of the clock tree's sources in the model.
#define SIM_KIT_ULPREF_HZ 40000000u

// The `nth` next call of `call` (1 = the very next one) returns `status` (non-zero) and changes nothing.
void sim_kit_clock_fail(SimKitClockCall call, uint32_t nth, int32_t status);

// Calls of `call` since the last reset, failed ones included.
uint32_t sim_kit_clock_calls(SimKitClockCall call);

// The model's clock state: the source the core runs from and the programmed PLL frequency (0 while
// the PLL is not programmed).
uint32_t sim_kit_clock_source(void);
uint32_t sim_kit_clock_pll_hz(void);
// The clock the peripherals count from (the UARTs' baud clock): the SoC clock as the tree runs it,
// whatever the firmware's SystemCoreClock says.
uint32_t sim_kit_clock_peripheral_hz(void);

// Back to the boot state: the core on the ultra-low-power reference clock, PLL off, no failures
// armed, counts 0. SystemCoreClock is left alone until the next SystemCoreClockUpdate.
void sim_kit_clock_reset(void);
// Back to the boot state, then the SoC clock on the PLL at `hz`, as the HAL's clock start leaves it
// (the UARTs count their baud from it). 0 on success, the kit's error otherwise.
int sim_kit_clock_run_pll(uint32_t hz);

// ---- GPIO: the three pin groups, their pads and interrupt units, and the pins' outside world ----
//
// Modelled: the Hp (0x46130000) and Ulp (0x2404C000) EGPIO pin registers and their 8 interrupt units
// each, the Hp pads (0x46004000), the Ulp pads (0x2404A000-0x2404A008), the Uulp pin registers
// (0x2404861C), the power-management interrupt block (0x12080000) and the Ulp-on-SoC function
// registers (0x24041460). The EGPIO blocks refuse access while their clock gate is off.
//
// A pad's level: the chip's own driver when it drives (function 0 and output enabled), and-ed with
// an outside drive (low wins, as on an open-drain line); else the outside drive; else the pad's pull;
// else the board's pull; else 0 (floating). The board pulls up Uulp pins 0-3 (the buttons and a
// switch position, active low) and Ulp pin 1 (the sync line). Reads of the level see 0 while the
// pad's receiver is off. A level change latches the status of every unit (Hp, Ulp) selecting the
// pin with that edge enabled, and of the Uulp pin if its edge is selected. Lines: Hp unit i asserts
// 52 + i while its interrupt bit is set and it is unmasked; any such Ulp unit asserts 18; the
// power-management block asserts 21 while status & ~mask is not 0. Units and the block start masked.
typedef enum {
    SimChipGpioHp = 0,
    SimChipGpioUlp = 1,
    SimChipGpioUulp = 2,
} SimChipGpioGroup;

#define SIM_CHIP_GPIO_HP_PINS 80u
#define SIM_CHIP_GPIO_ULP_PINS 12u
#define SIM_CHIP_GPIO_UULP_PINS 5u

typedef enum {
    SimChipGpioDriveNone = 0,  // released
    SimChipGpioDriveLow = 1,
    SimChipGpioDriveHigh = 2,
} SimChipGpioDrive;

typedef enum {
    SimChipGpioPullNone = 0,
    SimChipGpioPullUp = 1,
    SimChipGpioPullDown = 2,
} SimChipGpioPullKind;

void sim_chip_gpio_attach(void);
// Every register to its reset value, no outside drive, the board pulls back to the default.
void sim_chip_gpio_reset(void);
// The outside world drives a pin (a button, the peer on the sync line) or releases it.
void sim_chip_gpio_drive(SimChipGpioGroup group, unsigned pin, SimChipGpioDrive drive);
// The pad level now, whatever the receiver.
bool sim_chip_gpio_level(SimChipGpioGroup group, unsigned pin);
// Whether the chip's own output drives the pin now.
bool sim_chip_gpio_chip_drives(SimChipGpioGroup group, unsigned pin);
// What the chip's own output drives on the pin now (None while it does not drive).
SimChipGpioDrive sim_chip_gpio_chip_output(SimChipGpioGroup group, unsigned pin);
// fn(ctx) runs after every change the model makes to its pins (a register write, an outside drive),
// for the board to pass the chip's side of a line on; it reads the state it cares about itself.
void sim_chip_gpio_add_watch(void (*fn)(void* ctx), void* ctx);
// The pad's pull as configured (the Ulp group's shared fields; none for Uulp pads).
SimChipGpioPullKind sim_chip_gpio_pad_pull(SimChipGpioGroup group, unsigned pin);
// The board's pull resistor of a pin.
void sim_chip_gpio_set_board_pull(SimChipGpioGroup group, unsigned pin, SimChipGpioPullKind pull);
// The pad's function number (Hp and Ulp: GPIO_CONFIG_REG bits 2-5; Uulp: its mode bits), and
// whether the pad's output driver is enabled (in any function), for the board to tell which
// peripheral a pin is routed to.
unsigned sim_chip_gpio_function(SimChipGpioGroup group, unsigned pin);
bool sim_chip_gpio_output_enabled(SimChipGpioGroup group, unsigned pin);

// ---- uDMA0: the micro-DMA controller at 0x44030000 ----
//
// Modelled: DMA_CFG, CTRL_BASE_PTR, CHNL_SW_REQUEST, CHNL_ENABLE_SET/CLR, CHNL_PRI_ALT_SET/CLR (the
// alternate descriptors are not modelled: setting one stops the run), UDMA_DONE_STATUS_REG,
// UDMA_CONFIG_CTRL_REG, and the two request-routing registers 0x46008058 (bit 0: peripheral requests
// on) and 0x4611000C (bit per channel). The controller refuses access while UDMA_HCLK is off.
//
// The engine follows the controller's basic and auto-request cycles: while the controller is on and
// a channel is enabled, its request routed and its request active, it moves one element per request
// from the primary descriptor (CTRL_BASE_PTR + 16 * channel): the element's address is the end
// address less n_minus_1 << increment (the end address itself for increment 3), then n_minus_1 counts
// down in the descriptor. After the last element the descriptor's cycle type becomes 0 (stop), the
// channel is disabled, its done bit set, and line 33 stays asserted while any done bit is set. The
// engine runs at the first preemption point after a request or a register write that may start it.
//
// A peripheral connects its data register to a channel: an element address equal to that register
// goes through the port; any other address is host memory (the host build is 32-bit, so a bus
// address is a pointer). An element address that a register model owns but no port serves stops the
// run, as do different source and destination widths and unaligned elements.
typedef struct {
    bool (*request)(void* ctx);                                // the peripheral wants an element moved
    uint32_t (*read)(void* ctx, unsigned width);               // an element from the peripheral
    void (*write)(void* ctx, unsigned width, uint32_t value);  // an element to the peripheral
} SimChipDmaPort;

#define SIM_CHIP_DMA_LINE 33u

void sim_chip_dma_attach(void);
// Registers to reset values (controller off, nothing enabled or done); connections stay.
void sim_chip_dma_reset(void);
void sim_chip_dma_connect(unsigned channel, uint32_t data_register, const SimChipDmaPort* port, void* ctx);
void sim_chip_dma_disconnect(unsigned channel);
// The peripheral's request may have become active.
void sim_chip_dma_request_changed(unsigned channel);
// Elements moved on a channel since the last reset.
uint32_t sim_chip_dma_elements_moved(unsigned channel);

// ---- UARTs: USART0 (0x44000000), UART1 (0x45020000) and the low-power UART (0x24041800) ----
//
// Modelled: the 16550-style registers the driver uses (RBR/THR/DLL, DLH/IER, IIR/FCR, LCR, MCR, LSR,
// USR, DLF) with 16-deep FIFOs. A port refuses access while any of its clock gates is off (USART0:
// USART1_PCLK and USART1_SCLK; UART1: USART2_PCLK and USART2_SCLK; the low-power UART: ULPSS_CLK,
// UlpPCLK_UART and UlpSCLK_UART). Reads of +0x08 give IIR (bits 6-7 set while the FIFOs are on),
// writes go to FCR.
//
// Each port has a peer on its line: bytes the test (or the board) injects reach the receive FIFO one
// by one at the programmed baud, 10 bit times each (8N1): baud = clock / (16 x divisor), the clock
// being the clock tree's (sim_kit_clock_peripheral_hz) and the divisor DLH:DLL plus DLF/64. The peer holds
// its bytes while the port cannot receive (clock off, no divisor) and, with automatic flow control (MCR bit
// 5) on, while the port's RTS is off: RTS is on while MCR bit 1 is set and the receive FIFO holds fewer bytes
// than the trigger level (FCR bits 6-7: 1, 4, 8, 14). Without flow control a byte arriving at a full FIFO is
// lost and sets overrun (LSR bit 1). The transmit FIFO drains at the same pace into the peer's record; with
// flow control it pauses while the peer's CTS is off. A test may stall a transmitter outright.
//
// USART0 and UART1 are connected to uDMA0: channel 24 (26) requests while the receive FIFO holds a
// byte, 25 (27) while the transmit FIFO has room. Lines 38, 39 and 12 follow IIR (asserted while an
// enabled source is pending). Everything here runs on the CPU thread (see sim_core.h); other host
// threads hand their bytes over with sim_post_async.
typedef enum {
    SimChipUartUsart0 = 0,
    SimChipUartUart1 = 1,
    SimChipUartUlp = 2,
    SimChipUartCount = 3,
} SimChipUart;

#define SIM_CHIP_UART_FIFO_DEPTH 16u

typedef struct {
    uint32_t baud;     // effective rate of the programmed divisor, 0 while none
    uint32_t divisor;  // in 1/64 units: DLH << 14 | DLL << 6 | DLF
    uint32_t lcr, mcr, fcr, ier;
    uint32_t tx_level, rx_level;  // bytes in the FIFOs
    uint32_t overruns;            // bytes lost at a full receive FIFO
    uint32_t format_errors;       // times the divisor latch closed on a format other than 8N1
    uint32_t rate_mismatches;     // bytes that crossed while the port's rate and the peer's differed
    // Line time given up for good on each wire: a byte's end event ran later than the catch-up
    // bound (real time: the host woke late), so the next byte started only that far back.
    uint64_t tx_given_up_ns, rx_given_up_ns;
} SimChipUartInfo;

void sim_chip_uart_attach(void);
// Every port to reset values, the peers' queues and records emptied, CTS on, nothing stalled; the
// DMA connections are made again.
void sim_chip_uart_reset(void);
// The peer sends these bytes (queued behind what it has not sent yet).
void sim_chip_uart_inject(SimChipUart port, const uint8_t* data, uint32_t size);
// Bytes the peer still holds.
uint32_t sim_chip_uart_peer_pending(SimChipUart port);
// Takes up to `max` of the bytes that have left the port on its line, oldest first; returns the count.
uint32_t sim_chip_uart_take(SimChipUart port, uint8_t* out, uint32_t max);
// Bytes received by the peer and not taken yet.
uint32_t sim_chip_uart_sent(SimChipUart port);
// Each byte that leaves the line is handed to `sink` in place of the record (NULL: recorded), at the
// simulated time its stop bit ends.
void sim_chip_uart_set_sink(SimChipUart port, void (*sink)(void* ctx, uint8_t byte), void* ctx);
// The peer's CTS (true: the port may send), and the port's RTS as the peer sees it.
void sim_chip_uart_set_peer_cts(SimChipUart port, bool ready);
bool sim_chip_uart_rts(SimChipUart port);
// A stalled transmitter never drains its FIFO.
void sim_chip_uart_set_tx_stalled(SimChipUart port, bool stalled);
// Line conditions the peer causes: LSR bits 3 (framing error) and 4 (break), kept until LSR is read.
void sim_chip_uart_line_error(SimChipUart port, uint32_t lsr_bits);
void sim_chip_uart_info(SimChipUart port, SimChipUartInfo* info);
// The rate the peer runs at (0, the default: whatever the port programs). Bytes crossing while the
// two differ by more than 2 % still move, but are counted, and received ones set framing error.
void sim_chip_uart_set_peer_baud(SimChipUart port, uint32_t baud);
// The byte on the wire and everything in the transmit FIFO reach the peer (or the sink) now, as if
// sent at once: for the board's last act before the process ends.
void sim_chip_uart_flush_tx(SimChipUart port);
// Burst mode for every port (off by default, kept over sim_chip_uart_reset): one event moves a run
// of bytes, those the receive FIFO has room for and the whole transmit FIFO, each still ending where
// the line's pace puts it. For fuzz harnesses, which need bytes through the link by the thousand
// and no byte's own timing.
void sim_chip_uart_set_burst(bool on);
// Duration of one byte on the line at the programmed baud (0 while no divisor is set).
uint64_t sim_chip_uart_byte_ns(SimChipUart port);
// Bytes waiting in the transmit FIFO (inside the sink: behind the byte it is given).
uint32_t sim_chip_uart_tx_level(SimChipUart port);
// When the last byte to leave the transmit line ended (inside the sink: the byte it is given),
// which is where the line put it even when its event ran late.
uint64_t sim_chip_uart_tx_end_ns(SimChipUart port);
// When the byte on the receive wire ends, or the last one did: where the line is, even while its
// events run late (a feeder that refills by it keeps a catching-up line busy).
uint64_t sim_chip_uart_rx_end_ns(SimChipUart port);

// ---- MCPWM: the motor-control PWM at 0x47070000 ----
//
// Modelled registers: the time-period control registers of channels 0, 2 and 3 (+0x34, +0x124,
// +0x13C; bit 0 holds the channel's counter in reset), PWM_DUTYCYCLE_CTRL_SET_REG (+0x50) and
// PWM_DUTYCYCLE_CTRL_RESET_REG (+0x54) (recorded), the duty registers of channels 0 to 3 (+0x58 +
// 4 x channel, 16 bits) and PWM_TIME_PRD_COMMON_REG (+0x148). The kit's mcpwm_* stand-ins
// (sim/chip/kit) set the rest of a channel's state (period, modes, prescaling, running) directly, as
// the chip's registers behind them are not modelled. The block refuses access while MCPWM_PCLK is off.
// Everything here runs on the CPU thread.
#define SIM_CHIP_MCPWM_BASE 0x47070000u
#define SIM_CHIP_MCPWM_CHANNELS 4u

typedef struct {
    uint16_t period;      // mcpwm_set_time_period
    uint16_t init_count;  // mcpwm_set_time_period
    uint16_t duty;        // the duty register
    bool held;            // bit 0 of the time-period control register (channels 0, 2, 3)
    bool running;         // between mcpwm_start and mcpwm_stop
    bool complementary;   // mcpwm_set_output_mode
    uint8_t base_timer_mode;
    uint32_t post_scale, pre_scale;
    bool configured;  // mcpwm_period_control_config was called
} SimChipPwmChannel;

void sim_chip_mcpwm_attach(void);
// Every register and channel back to reset (outputs active high, nothing running), trace emptied.
void sim_chip_mcpwm_reset(void);
void sim_chip_mcpwm_channel(unsigned channel, SimChipPwmChannel* out);
// Polarity of the low-side and high-side outputs (true: active high).
void sim_chip_mcpwm_polarity(bool* low, bool* high);
uint32_t sim_chip_mcpwm_common(void);
// The high-side output of a channel toggles: its counter runs and is not held in reset.
bool sim_chip_mcpwm_output_active(unsigned channel);
// Everything the firmware did to the block since the reset, one line each, in order: the kit's calls
// ("mcpwm_start 2", "mcpwm_set_time_period 0 60000 0") and register writes ("write +0x50 0x1").
const char* sim_chip_mcpwm_trace(void);
// Called on the CPU thread at every write of a duty register, with the channel and the value (a
// harness that follows each colour step); NULL for none. Kept across sim_chip_mcpwm_reset.
typedef void (*SimChipPwmDutyHook)(unsigned channel, uint16_t duty, void* context);
void sim_chip_mcpwm_on_duty(SimChipPwmDutyHook hook, void* context);

// ---- QEI: the quadrature encoder interface at 0x47060000 ----
//
// Modelled registers: QEI_CTRL_REG_SET/RESET (+0x04/+0x08, write 1 sets/clears; bit 11 runs the
// velocity counter), QEI_CNTLR_INIT_REG (+0x0C, bits 0-1 the encoding mode), QEI_POSITION_CNT_REG
// (+0x18, 16 bits, read and write), QEI_INTR_STS_REG (+0x28, read-only), QEI_INTR_ACK_REG (+0x2C,
// write 1 clears), QEI_INTR_MASK_REG/UNMASK (+0x30/+0x34, write 1 masks/unmasks, both read the
// mask; everything starts masked) and the stores QEI_CLK_FREQ_REG (+0x38, 9 bits),
// QEI_DELTA_TIME_REG (+0x3C), QEI_VELOCITY_REG (+0x44) and QEI_POSITION_MATCH_REG (+0x4C). The block
// refuses access while QEI_PCLK is off.
//
// The decoder follows phases A and B on the pads Ulp 9 and Ulp 10 while they are routed to the
// QEI (Ulp 9/10 in function 6, Hp 73/74 in function 3) and the clock is on. Forward is A leading B.
// Encoding mode 1 counts every edge of A (one count per half cycle), 2 the rising edges of A, 0 and
// 3 every edge of either phase. A count that takes the 16-bit counter from 0 down to 0xFFFF or from
// 0xFFFF up to 0 raises 0x01 (position counter reset); a count that makes it equal to the match value
// raises 0x10. While the velocity counter runs, every DELTA_TIME microseconds the window ends: 0x20
// (velocity computation over), and 0x08 too when fewer counts than the velocity compare value came
// in the window. Status bits latch whatever the mask; line 49 is asserted while status & ~mask is not
// 0. Tests may also set the counter and raise status bits directly.
#define SIM_CHIP_QEI_BASE 0x47060000u
#define SIM_CHIP_QEI_LINE 49u
#define SIM_CHIP_QEI_POSITION_RESET 0x01u
#define SIM_CHIP_QEI_VELOCITY_LESS 0x08u
#define SIM_CHIP_QEI_POSITION_MATCH 0x10u
#define SIM_CHIP_QEI_VELOCITY_OVER 0x20u

void sim_chip_qei_attach(void);
// Every register to its reset value, no window running.
void sim_chip_qei_reset(void);
uint32_t sim_chip_qei_position(void);
void sim_chip_qei_set_position(uint32_t value);
uint32_t sim_chip_qei_status(void);
uint32_t sim_chip_qei_mask(void);
// Latches status bits as the decoder or the velocity counter would.
void sim_chip_qei_raise(uint32_t bits);
bool sim_chip_qei_velocity_running(void);
// Counts the decoder took from the phases since the reset (either direction).
uint32_t sim_chip_qei_counts(void);
// Writes to QEI_POSITION_CNT_REG since the reset.
uint32_t sim_chip_qei_position_writes(void);

#ifdef __cplusplus
}
#endif
