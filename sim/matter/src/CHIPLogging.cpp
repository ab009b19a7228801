// The stack's log entry: the module's short name and the category to the platform's sink.
#include <lib/support/logging/CHIPLogging.h>

#include <platform/logging/LogV.h>

namespace chip {
namespace Logging {

namespace {

const char* const kModuleNames[kLogModule_Max] = {
    "-",    // NotSpecified
    "IN",   // Inet
    "BLE",  // Ble
    "EM",   // ExchangeManager
    "CR",   // Crypto
    "SC",   // SecureChannel
    "CSL",  // chipSystemLayer
    "SPT",  // Support
    "DL",   // DeviceLayer
    "DMG",  // DataManagement
    "IM",   // InteractionModel
    "SVR",  // AppServer
    "DIS",  // Discovery
    "ZCL",  // Zcl
    "SPL",  // SetupPayload
    "TST",  // Test
};

}  // namespace

const char* GetModuleName(LogModule module) {
    return module < kLogModule_Max ? kModuleNames[module] : "-";
}

void LogV(uint8_t module, uint8_t category, const char* msg, va_list args) {
    Platform::LogV(GetModuleName(static_cast<LogModule>(module)), category, msg, args);
}

void Log(uint8_t module, uint8_t category, const char* msg, ...) {
    va_list args;
    va_start(args, msg);
    LogV(module, category, msg, args);
    va_end(args);
}

}  // namespace Logging
}  // namespace chip
