// The processor's common flash: NOR rules, the user range, the processor down, and the file that keeps
// it across a restart.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sl_si91x_driver.h>
#include <sl_wifi.h>

#include "sim_nwp.h"
#include <radio_config/sl_wifi_config.h>
#include "tovi_fixture.h"

using tovi_test::run_in_thread;

namespace {

std::string fresh_flash_file() {
    std::string path = testing::TempDir() + "nwp_flash_" + std::to_string(getpid()) + ".bin";
    unlink(path.c_str());
    return path;
}

std::vector<uint8_t> read_flash(uint32_t address, uint16_t length) {
    std::vector<uint8_t> out(length, 0xA5);
    EXPECT_EQ(sl_si91x_command_to_read_common_flash(address, length, out.data()), SL_STATUS_OK);
    return out;
}

void boot_on(const std::string& path) {
    sim_nwp_reset();
    sim_nwp_flash_set_path(path.c_str());
    ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
}

}  // namespace

TEST(NwpFlash, ProgrammingOnlyClearsBitsAndEraseSetsThemAgain) {
    static std::string path = fresh_flash_file();
    run_in_thread([] {
        boot_on(path);
        EXPECT_EQ(read_flash(0x4FF0, 16), std::vector<uint8_t>(16, 0xFF));  // a new file is erased

        const uint8_t first[2] = {0xF0, 0x3C};
        const uint8_t second[2] = {0x0F, 0xFF};
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x100, first, 2, 0), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x100, second, 2, 0), SL_STATUS_OK);
        EXPECT_EQ(read_flash(0x100, 2), (std::vector<uint8_t>{0x00, 0x3C}));

        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x101, nullptr, 1, 1), SL_STATUS_OK);
        EXPECT_EQ(read_flash(0x100, 3), (std::vector<uint8_t>{0x00, 0xFF, 0xFF}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}

TEST(NwpFlash, AccessOutsideTheUserRangeOrWhileDownIsRefused) {
    static std::string path = fresh_flash_file();
    run_in_thread([] {
        boot_on(path);
        struct Case {
            uint32_t address;
            uint16_t length;
            bool ok;
        };
        const Case cases[] = {
            {0x0000, 1, true},  {0x4FFF, 1, true},      {0x4000, 0x1000, true}, {0x5000, 1, false},
            {0x4FFF, 2, false}, {0xFFFFFFFF, 2, false}, {0x083F5000, 1, false},
        };
        uint8_t buffer[0x1000];
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.address << " +" << c.length);
            sl_status_t read = sl_si91x_command_to_read_common_flash(c.address, c.length, buffer);
            sl_status_t erase = sl_si91x_command_to_write_common_flash(c.address, nullptr, c.length, 1);
            memset(buffer, 0, sizeof buffer);
            sl_status_t write = sl_si91x_command_to_write_common_flash(c.address, buffer, c.length, 0);
            EXPECT_EQ(read == SL_STATUS_OK, c.ok);
            EXPECT_EQ(erase == SL_STATUS_OK, c.ok);
            EXPECT_EQ(write == SL_STATUS_OK, c.ok);
        }
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_command_to_read_common_flash(0, 1, buffer), SL_STATUS_NOT_INITIALIZED);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0, buffer, 1, 0), SL_STATUS_NOT_INITIALIZED);
    });
}

TEST(NwpFlash, ContentsSurviveARestartInTheFile) {
    static std::string path = fresh_flash_file();
    run_in_thread([] {
        boot_on(path);
        const uint8_t record[4] = {'R', 'V', 'A', 'Z'};
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x4000, record, 4, 0), SL_STATUS_OK);
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);

        sim_nwp_flash_reload();  // what a new process finds
        ASSERT_EQ(sl_wifi_init(&wifi_config_client, nullptr, nullptr), SL_STATUS_OK);
        EXPECT_EQ(read_flash(0x4000, 5), (std::vector<uint8_t>{'R', 'V', 'A', 'Z', 0xFF}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), SIM_NWP_COMMON_FLASH_SIZE);
    EXPECT_EQ(std::string(bytes.begin() + 0x4000, bytes.begin() + 0x4004), "RVAZ");
    EXPECT_EQ(bytes[0x3FFF], 0xFF);
}

// A power cut inside an operation: a program keeps the bytes before the cut and, of the bits the
// byte at the cut was to clear, only the chosen ones; an erase sets the bytes before the cut and the
// chosen bits of the byte at it. The file holds the same, and nothing later reaches the flash.
TEST(NwpFlash, APowerCutInsideAnOperationLeavesItPartlyDone) {
    static std::string path = fresh_flash_file();
    run_in_thread([] {
        boot_on(path);
        const uint8_t data[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
        sim_nwp_flash_cut_power_at(0, 2, 0xF0);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x200, data, 6, 0), SL_STATUS_FAIL);
        // 0x22 clears 0xDD of 0xFF; of those only 0xD0 are cleared.
        const std::vector<uint8_t> cut_program = {0x00, 0x11, 0x2F, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(read_flash(0x200, 6), cut_program);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x300, data, 1, 0), SL_STATUS_FAIL);
        EXPECT_EQ(read_flash(0x300, 1), std::vector<uint8_t>{0xFF});

        sim_nwp_flash_cut_power_after(-1);
        const std::vector<uint8_t> zeros(8, 0);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x400, zeros.data(), 8, 0), SL_STATUS_OK);
        sim_nwp_flash_cut_power_at(1, 4, 0x81);  // the second operation from now
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x500, data, 1, 0), SL_STATUS_OK);
        EXPECT_EQ(sl_si91x_command_to_write_common_flash(0x400, nullptr, 8, 1), SL_STATUS_FAIL);
        EXPECT_EQ(read_flash(0x400, 8), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0, 0, 0}));
        EXPECT_EQ(sim_nwp_flash_operations(), 2u);  // the two whole ones since the file was loaded

        // The file holds what the flash held at the cut.
        sim_nwp_flash_cut_power_after(-1);
        sim_nwp_flash_reload();
        EXPECT_EQ(read_flash(0x200, 6), cut_program);
        EXPECT_EQ(read_flash(0x400, 5), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x81}));
        EXPECT_EQ(sl_wifi_deinit(), SL_STATUS_OK);
    });
}
