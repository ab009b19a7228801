// The log port's console: the low-power UART's line reaches the console byte by byte, and a crash
// report longer than the port's FIFO reaches it whole before the process ends at the halt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <sim_control.h>

#include <fw_test.h>
#include <tovi/core/check.h>
#include <tovi/core/log.h>
#include <tovi/core/tovi.h>

#include "sim_board.h"
#include "sim_chip.h"
#include <tovi_hal/tovi_hal_bus.h>
#include <tovi_hal/tovi_hal_cortex.h>
#include <tovi_hal/tovi_hal_dma.h>
#include <tovi_hal/tovi_hal_serial_control.h>

namespace {

// The runtime and the log port as "Init" sets it up, the log reaching only the console.
void boot_log_port(std::function<void()> body) {
    sim_set_time_mode(SIM_TIME_VIRTUAL);
    tovi_init();
    tovi_log_set_level(ToviLogLevelDebug);
    sim_run_in_task([&] {
        ASSERT_EQ(sim_kit_clock_run_pll(180000000u), 0);  // the UARTs' baud clock, as the HAL sets it
        tovi_hal_cortex_init_early();
        tovi_hal_dma_init_early();
        tovi_hal_bus_enable(ToviHalBusEGPIO_CLK);
        tovi_hal_bus_enable(ToviHalBusUlpEGPIO_CLK_EN);
        tovi_hal_serial_control_init();
        tovi_hal_serial_control_set_logging_config(ToviHalSerialIdUlpuart, 230400);
        body();
    });
}

std::string read_file(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace

TEST(Console, LogLinesReachTheConsoleAndTheFileAtTheBaud) {
    char console_path[] = "/tmp/console_test_XXXXXX";
    char copy_path[] = "/tmp/console_copy_XXXXXX";
    const int console_fd = mkstemp(console_path);
    const int copy_fd = mkstemp(copy_path);
    ASSERT_GE(console_fd, 0);
    ASSERT_GE(copy_fd, 0);
    sim_board_console_attach(console_fd, copy_fd);
    static uint64_t took_ns;
    static std::string at_once;
    boot_log_port([&] {
        const uint64_t start = sim_time_now_ns();
        TOVI_LOG_I("Console", "%s", std::string(100, 'x').c_str());
        at_once = read_file(console_path);
        while (read_file(console_path).find("x\r\n") == std::string::npos) sim_advance_time_ns(10000);
        took_ns = sim_time_now_ns() - start;
    });
    const std::string text = read_file(console_path);
    EXPECT_THAT(text, ::testing::HasSubstr("[I][Console] \x1b[0m" + std::string(100, 'x') + "\r\n"));
    // The file's copy is plain text: no colour sequences, LF line ends.
    std::string plain;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e)) i++;
            continue;
        }
        if (text[i] != '\r') plain += text[i];
    }
    EXPECT_EQ(read_file(copy_path), plain);
    EXPECT_THAT(plain, ::testing::HasSubstr("[I][Console] " + std::string(100, 'x') + "\n"));
    // The call returns with the FIFO's worth still on its way; every byte takes 43.4 us on the line.
    EXPECT_THAT(at_once, ::testing::Not(::testing::HasSubstr("x\r\n")));
    const uint64_t bytes = text.size();
    EXPECT_GE(took_ns, (bytes - 17) * 43000);
    EXPECT_LE(took_ns, bytes * 44000 + 1000000);
    unlink(console_path);
    unlink(copy_path);
}

TEST(Console, CrashReportLongerThanTheFifoEndsWithTheHaltLine) {
    EXPECT_EXIT(
        {
            sim_board_console_attach(STDERR_FILENO, -1);
            boot_log_port([] { tovi_crash("the report is much longer than sixteen bytes"); });
        },
        ::testing::ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
        ::testing::AllOf(
            ::testing::HasSubstr("the report is much longer than sixteen bytes"),
            ::testing::EndsWith("System halted. Connect debugger for more info\r\n\x1b[0m\r\n")));
}
