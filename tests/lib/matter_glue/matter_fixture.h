// The Matter platform layer in a test: a configuration manager of the test's own behind the
// interface, a Matter thread that initialises the stack and runs the event loop, and a way to run code
// on that thread with the stack lock held.
//
// The system layer aborts in its destructor while it is initialised or holds a node, and test programs
// return from main: a test ends with finish_matter(), which cancels what it names and shuts the layer
// down on the Matter thread.
#pragma once

#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include <platform/CHIPDeviceLayer.h>
#include <platform/ConfigurationManager.h>
#include <system/SystemLayer.h>
#include <tovi/core/thread.h>

namespace matter_test {

class FakeConfigurationManager : public chip::DeviceLayer::ConfigurationManager {
  public:
    CHIP_ERROR Init() override { return init_error; }
    CHIP_ERROR GetRebootCount(uint32_t& value) override { return Read(reboot_count, value); }
    CHIP_ERROR StoreRebootCount(uint32_t value) override { return Store(reboot_count, value); }
    CHIP_ERROR GetTotalOperationalHours(uint32_t& value) override {
        if (fail_hours_reads > 0) {
            fail_hours_reads--;
            return CHIP_DEVICE_ERROR_CONFIG_NOT_FOUND;
        }
        return Read(operational_hours, value);
    }
    CHIP_ERROR StoreTotalOperationalHours(uint32_t value) override { return Store(operational_hours, value); }
    CHIP_ERROR GetBootReason(uint32_t& value) override { return Read(boot_reason, value); }
    CHIP_ERROR StoreBootReason(uint32_t value) override { return Store(boot_reason, value); }

    CHIP_ERROR init_error = CHIP_NO_ERROR;
    CHIP_ERROR read_error = CHIP_NO_ERROR;
    int fail_hours_reads = 0;
    uint32_t reboot_count = 0;
    uint32_t operational_hours = 0;
    uint32_t boot_reason = 0;

  private:
    CHIP_ERROR Read(uint32_t stored, uint32_t& out) {
        if (read_error == CHIP_NO_ERROR) out = stored;
        return read_error;
    }
    CHIP_ERROR Store(uint32_t& stored, uint32_t value) {
        stored = value;
        return CHIP_NO_ERROR;
    }
};

FakeConfigurationManager& fake_config();

// As tovi_test::run_in_thread, but the scheduler's own task waits for body without polling, so long
// stretches of virtual time pass in one step. Once per process.
void run_in_thread(std::function<void()> body);
// The raw text the log handlers received since run_in_thread began.
std::string log_text();

// Spawns "MatterSrv", which initialises the stack (InitChipStack) and runs the event loop; returns
// once the stack is initialised, with its result.
CHIP_ERROR start_matter(ToviThreadPriority priority = ToviThreadPriorityNormal);
ToviThread* matter_thread();

// Runs fn on the Matter thread (scheduled work, stack lock held) and waits until it has run.
void on_matter_thread(std::function<void()> fn);

using TimerPair = std::pair<chip::System::TimerCompleteCallback, void*>;
// Cancels the timers named and shuts the system layer down, on the Matter thread.
void finish_matter(std::initializer_list<TimerPair> timers = {});

}  // namespace matter_test
