// The Matter stack's log macros. Every message goes, with its module's short name and its category,
// to the platform's sink chip::Logging::Platform::LogV (platform/logging/LogV.h); level filtering is
// the sink's business.
//
//     ChipLogError(DeviceLayer, "Failed to schedule work: %lx", (unsigned long)err.AsInteger());
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <lib/support/logging/Constants.h>

namespace chip {
namespace Logging {

// The module's short name as the log shows it ("DL" for DeviceLayer); "-" for an unknown module.
const char* GetModuleName(LogModule module);

void Log(uint8_t module, uint8_t category, const char* msg, ...) __attribute__((format(printf, 3, 4)));
void LogV(uint8_t module, uint8_t category, const char* msg, va_list args);

}  // namespace Logging
}  // namespace chip

#define ChipLogError(MOD, MSG, ...)                                                                   \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Error, MSG, \
                         ##__VA_ARGS__)
#define ChipLogProgress(MOD, MSG, ...)                                                                   \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Progress, MSG, \
                         ##__VA_ARGS__)
#define ChipLogDetail(MOD, MSG, ...)                                                                   \
    ::chip::Logging::Log(::chip::Logging::kLogModule_##MOD, ::chip::Logging::kLogCategory_Detail, MSG, \
                         ##__VA_ARGS__)
#define ChipLogAutomation(MSG, ...)                                                                          \
    ::chip::Logging::Log(::chip::Logging::kLogModule_NotSpecified, ::chip::Logging::kLogCategory_Automation, \
                         MSG, ##__VA_ARGS__)
