// Matter log messages in the firmware log: category to level, the bracketed module, text passed as an
// argument, and level filtering after formatting.
#include <gtest/gtest.h>

#include <string>

#include <lib/support/logging/CHIPLogging.h>
#include <tovi/core/log.h>

#include "matter_fixture.h"

using matter_test::log_text;
using matter_test::run_in_thread;

namespace {

// The letter is the one expected in the first bracket of the log line, so each case pairs a Matter
// category with the firmware level it must map to.
struct Case {
    uint8_t category;
    const char* letter;
};

class LogBridge : public testing::TestWithParam<Case> {};

TEST_P(LogBridge, CategoryGivesTheLevel) {
    run_in_thread([] {
        chip::Logging::Log(chip::Logging::kLogModule_DeviceLayer, GetParam().category, "value %d", 42);
        // The expected text holds the raw bytes: a colour reset and a backspace, which on a
        // terminal moves back over the space after the tag. For an error the line reads
        // "[E][Matter] ", reset, backspace, "[DL] value 42".
        const std::string expected =
            std::string("[") + GetParam().letter + "][Matter] \x1b[0m\x08[DL] value 42\r\n";
        EXPECT_NE(log_text().find(expected), std::string::npos) << log_text();
    });
}

// Automation, 0 and 9 have no level letter of their own here and are expected at "I", like
// Progress.
INSTANTIATE_TEST_SUITE_P(Categories, LogBridge,
                         testing::Values(Case{chip::Logging::kLogCategory_Error, "E"},
                                         Case{chip::Logging::kLogCategory_Progress, "I"},
                                         Case{chip::Logging::kLogCategory_Detail, "D"},
                                         Case{chip::Logging::kLogCategory_Automation, "I"}, Case{0, "I"},
                                         Case{9, "I"}));

TEST(LogBridgeText, PercentAfterFormattingIsPrintedAsItStands) {
    run_in_thread([] {
        // The text arrives as the argument of "%s". If the finished message were used as a format
        // again, its "%d", "%s" and "%n" would look for arguments that do not exist.
        ChipLogProgress(Crypto, "%s", "100%d %s %n done");
        EXPECT_NE(log_text().find("\x08[CR] 100%d %s %n done\r\n"), std::string::npos) << log_text();
    });
}

TEST(LogBridgeText, DetailIsDroppedAtInfo) {
    run_in_thread([] {
        // run_in_thread sets the debug level before the body runs, so the level has to be lowered
        // in here.
        tovi_log_set_level(ToviLogLevelInfo);
        ChipLogDetail(DeviceLayer, "detail line");
        // The error line shows that logging still works, so the absent detail line is due to the
        // level.
        ChipLogError(DeviceLayer, "error line");
        EXPECT_EQ(log_text().find("detail line"), std::string::npos);
        EXPECT_NE(log_text().find("[E][Matter] \x1b[0m\x08[DL] error line"), std::string::npos) << log_text();
    });
}

}  // namespace
