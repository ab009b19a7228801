// Serial control on the host kernel with the UART models: the control thread, handing ports out,
// and the log port as the models see it (which port carries the log, at which divisor).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <FreeRTOS.h>
#include <sim_control.h>
#include <task.h>

#include <fw_test.h>
#include <tovi/core/kernel.h>
#include <tovi_fixture.h>

#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_serial_control.h>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Checks who owns each serial port and which one carries the log. Test bodies run in a firmware
// thread after a small bring-up; they change the log configuration or acquire ports, then log a
// line and collect what each simulated peer received. Configuration and ownership are separate: a
// port can be configured for the log and still carry nothing while it is held. Results go into
// static variables, because the bodies are mostly captureless lambdas and the checks run after the
// thread has ended.
constexpr uint32_t kLogBaud = 230400;

// What serial control needs of the bring-up: the clock tree the UARTs count their baud from, the
// cycle timer, DMA, and the GPIO clocks for the pins.
void hal_ready() {
    // The PLL comes first because UART divisors are computed from the core clock. A failed
    // assertion leaves just this function, so the caller would still go on.
    ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);
    tovi_hal_cortex_init_early();
    tovi_hal_dma_init_early();
    tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
    tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
}

// Runs the body in a firmware thread with serial control up.
void with_serial_control(std::function<void()> body) {
    tovi_test::run_in_thread([&] {
        hal_ready();
        tovi_hal_serial_control_init();
        body();
    });
}

// Logs a line and lets the line drain; returns what each port's peer received meanwhile.
struct Seen {
    std::string port[SimChipUartCount];
};
Seen log_and_drain(const char* message) {
    // Bytes already sent are taken and thrown away first, so that what is collected later belongs
    // to this message.
    for (int p = 0; p < SimChipUartCount; p++) {
        std::string ignored(sim_chip_uart_sent((SimChipUart)p), '\0');
        sim_chip_uart_take((SimChipUart)p, reinterpret_cast<uint8_t*>(ignored.data()),
                           (uint32_t)ignored.size());
    }
    TOVI_LOG_I("Test", "%s", message);
    // Logging and sending need time to pass, so the thread sleeps before it collects.
    tovi_delay_tick(20);
    Seen seen;
    for (int p = 0; p < SimChipUartCount; p++) {
        std::string& s = seen.port[p];
        s.resize(sim_chip_uart_sent((SimChipUart)p));
        sim_chip_uart_take((SimChipUart)p, reinterpret_cast<uint8_t*>(s.data()), (uint32_t)s.size());
    }
    return seen;
}

SimChipUartInfo info(SimChipUart port) {
    SimChipUartInfo i;
    sim_chip_uart_info(port, &i);
    return i;
}

uint32_t divisor_for(uint32_t baud) {
    // The divisor counts in 1/64 steps and the UART samples 16 times per bit, hence clock * 64 /
    // 16 / baud. At 180 MHz, 230400 baud gives 720000000 / 230400 = 3125.
    return (uint32_t)(((uint64_t)SystemCoreClock * 4u) / baud);
}

}  // namespace

TEST(SerialControl, InitStartsTheDriverThreadWithNoLogPort) {
    static UBaseType_t priority;
    static std::string name;
    static ToviHalSerialControl before;
    with_serial_control([] {
        TaskHandle_t task = (TaskHandle_t)tovi_thread_get_id(tovi_hal_serial_control->thread);
        ASSERT_NE(task, nullptr);
        name = pcTaskGetName(task);
        priority = uxTaskPriorityGet(task);
        // A copy of the whole structure, taken inside the thread, records the state right after
        // init.
        before = *tovi_hal_serial_control;
    });
    EXPECT_EQ(name, "SerialControlDriver");
    EXPECT_EQ(priority, 18u);
    // The id one past the last port stands for no log port.
    EXPECT_EQ(before.log_config_serial_id, ToviHalSerialIdMax);
    EXPECT_EQ(before.log_config_serial_baud_rate, 0u);
    EXPECT_EQ(before.log_serial, nullptr);
    for (int i = 0; i < ToviHalSerialIdMax; i++) {
        EXPECT_EQ(before.handles[i].id, i);
        EXPECT_FALSE(before.handles[i].in_use);
    }
    // All eight places are free, so init leaves no message waiting in the queue.
    EXPECT_EQ(tovi_message_queue_get_space(before.queue), 8u);
}

TEST(SerialControl, LoggingOffThenOnAgainAtTheNewRate) {
    static Seen on, off, again;
    static SimChipUartInfo first, second;
    static bool ulp_clock_after_off;
    with_serial_control([] {
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, kLogBaud);
        first = info(SimChipUartUlp);
        on = log_and_drain("first line");
        // Choosing no port switches the log off and also turns the port's clock off. The rate is
        // ignored as a setting here but still lies in the accepted range.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdMax, kLogBaud);
        ulp_clock_after_off = sim_chip_gate_on(SIM_CHIP_ULP_MISC_SOFT_SET_REG, 10);
        off = log_and_drain("while off");
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 115200);
        second = info(SimChipUartUlp);
        again = log_and_drain("on again");
    });
    EXPECT_EQ(first.divisor, divisor_for(kLogBaud));
    EXPECT_EQ(first.baud, kLogBaud);
    EXPECT_THAT(on.port[SimChipUartUlp], HasSubstr("[I][Test] \x1b[0mfirst line\r\n"));
    EXPECT_FALSE(ulp_clock_after_off);
    for (const std::string& port : off.port) EXPECT_EQ(port, "");
    // Switching on again programs the new rate and does not reuse the old divisor: 720000000 /
    // 115200 = 6250.
    EXPECT_EQ(second.divisor, divisor_for(115200));
    EXPECT_EQ(second.baud, 115200u);
    EXPECT_THAT(again.port[SimChipUartUlp], HasSubstr("on again\r\n"));
    EXPECT_EQ(again.port[SimChipUartUsart0] + again.port[SimChipUartUart1], "");
}

TEST(SerialControl, AcquiringTheLogPortSilencesItAndASecondAcquireGetsNull) {
    static Seen before, after;
    static ToviHalSerialHandle *first, *second, *other;
    with_serial_control([] {
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, kLogBaud);
        before = log_and_drain("before acquire");
        // Acquiring takes the port away from the log without asking the log's user, so the next
        // message goes nowhere.
        first = tovi_hal_serial_control_acquire(ToviHalSerialIdUlpuart);
        after = log_and_drain("after acquire");
        second = tovi_hal_serial_control_acquire(ToviHalSerialIdUlpuart);
        // A failed second acquire of one port does not affect the others.
        other = tovi_hal_serial_control_acquire(ToviHalSerialIdUsart0);
    });
    EXPECT_THAT(before.port[SimChipUartUlp], HasSubstr("before acquire"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, ToviHalSerialIdUlpuart);
    EXPECT_TRUE(first->in_use);
    EXPECT_EQ(after.port[SimChipUartUlp], "");
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->id, ToviHalSerialIdUsart0);
    // The log configuration stays: the port would carry the log again once free.
    EXPECT_EQ(tovi_hal_serial_control->log_config_serial_id, ToviHalSerialIdUlpuart);
}

TEST(SerialControl, AHeldPortKeepsTheConfigurationButCarriesNoLog) {
    static Seen seen;
    static ToviHalSerialControl state;
    with_serial_control([] {
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, kLogBaud);
        ASSERT_NE(tovi_hal_serial_control_acquire(ToviHalSerialIdUart1), nullptr);
        // The log moves from a working port to one that is already held. The old port is given up
        // as well, so afterwards no port receives the message.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUart1, 115200);
        state = *tovi_hal_serial_control;
        seen = log_and_drain("to a held port");
    });
    EXPECT_EQ(state.log_config_serial_id, ToviHalSerialIdUart1);
    EXPECT_EQ(state.log_config_serial_baud_rate, 115200u);
    EXPECT_EQ(state.log_serial, nullptr);
    for (const std::string& port : seen.port) EXPECT_EQ(port, "");
}

TEST(SerialControl, SetLoggingConfigBeforeInitStoresNothing) {
    static ToviHalSerialControl* before_init;
    static ToviHalSerialControl after_init;
    static Seen seen;
    tovi_test::run_in_thread([] {
        hal_ready();
        // The call returns quietly while there is no control structure, and the setting is not
        // kept for later. Callers have to configure the log after init.
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, kLogBaud);
        before_init = tovi_hal_serial_control;
        tovi_hal_serial_control_init();
        after_init = *tovi_hal_serial_control;
        seen = log_and_drain("no port yet");
    });
    EXPECT_EQ(before_init, nullptr);
    EXPECT_EQ(after_init.log_config_serial_id, ToviHalSerialIdMax);
    EXPECT_EQ(after_init.log_config_serial_baud_rate, 0u);
    EXPECT_EQ(seen.port[SimChipUartUlp], "");
}

// 9600 and 4000000 are both accepted. The crash cases below try one step outside each limit, 9599
// and 4000001.
TEST(SerialControl, LogRateLimitsAreInclusive) {
    static Seen fast, slow;
    with_serial_control([] {
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 4000000);
        fast = log_and_drain("at 4 Mbaud");
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 9600);
        slow = log_and_drain("at 9600");
    });
    EXPECT_THAT(fast.port[SimChipUartUlp], HasSubstr("at 4 Mbaud\r\n"));
    EXPECT_THAT(slow.port[SimChipUartUlp], HasSubstr("at 9600\r\n"));
}

// Each case starts in a new firmware thread with its own bring-up. An out-of-range rate crashes
// even before init, so the range check precedes the quiet return for a missing control structure.
// Id 3 means no port and is valid, which makes 4 the first bad id.
TEST(SerialControl, ProgrammingErrorsCrash) {
    struct Case {
        const char* name;
        void (*call)();
        bool init_first;
    };
    const Case cases[] = {
        {"second init", [] { tovi_hal_serial_control_init(); }, true},
        {"acquire before init", [] { tovi_hal_serial_control_acquire(ToviHalSerialIdUsart0); }, false},
        {"log rate 4 000 001",
         [] { tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 4000001); }, true},
        {"log rate 9599", [] { tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 9599); },
         true},
        {"log rate out of range before init",
         [] { tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 4000001); }, false},
        {"log id 4", [] { tovi_hal_serial_control_set_logging_config((ToviHalSerialId)4, kLogBaud); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FW_CRASH(tovi_test::run_in_thread([&] {
                            hal_ready();
                            if (c.init_first) tovi_hal_serial_control_init();
                            c.call();
                        }),
                        "tovi_check failed");
    }
}

// An empty message is a valid log call; the serial driver takes a write of no bytes for a fault.
TEST(SerialControl, EmptyLogMessagesDoNotReachTheDriver) {
    static Seen seen;
    with_serial_control([] {
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, kLogBaud);
        // Both ways into the log are tried: a raw string and a formatted message with empty text.
        // The line logged afterwards shows that the driver thread survived them.
        tovi_log_puts("");
        TOVI_LOG_I("Test", "%s", "");
        seen = log_and_drain("still logging");
    });
    EXPECT_THAT(seen.port[SimChipUartUlp], HasSubstr("still logging\r\n"));
    EXPECT_THAT(tovi_test::log_text(), Not(HasSubstr("CRASH")));
}
