// Log modules and categories of the Matter stack.
#pragma once

#include <stdint.h>

namespace chip {
namespace Logging {

enum LogModule : uint8_t {
    kLogModule_NotSpecified = 0,
    kLogModule_Inet,
    kLogModule_Ble,
    kLogModule_ExchangeManager,
    kLogModule_Crypto,
    kLogModule_SecureChannel,
    kLogModule_chipSystemLayer,
    kLogModule_Support,
    kLogModule_DeviceLayer,
    kLogModule_DataManagement,
    kLogModule_InteractionModel,
    kLogModule_AppServer,
    kLogModule_Discovery,
    kLogModule_Zcl,
    kLogModule_SetupPayload,
    kLogModule_Test,
    kLogModule_Max
};

// The numbers are the platform sink's: Error 1, Progress 2, Detail 3, Automation 4.
enum LogCategory : uint8_t {
    kLogCategory_None = 0,
    kLogCategory_Error = 1,
    kLogCategory_Progress = 2,
    kLogCategory_Detail = 3,
    kLogCategory_Automation = 4,
    kLogCategory_Max = kLogCategory_Automation
};

}  // namespace Logging
}  // namespace chip
