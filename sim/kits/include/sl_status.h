// Status codes of the network processor's kit, shared by all of its calls. Target-neutral: on the chip
// the kit defines the same values.
#pragma once

#include <stdint.h>

typedef uint32_t sl_status_t;

#define SL_STATUS_OK ((sl_status_t)0x0000)
#define SL_STATUS_FAIL ((sl_status_t)0x0001)
#define SL_STATUS_IN_PROGRESS ((sl_status_t)0x0005)
#define SL_STATUS_TIMEOUT ((sl_status_t)0x0007)
#define SL_STATUS_NOT_SUPPORTED ((sl_status_t)0x000F)
#define SL_STATUS_NOT_AVAILABLE ((sl_status_t)0x000E)
#define SL_STATUS_INVALID_PARAMETER ((sl_status_t)0x0021)
#define SL_STATUS_FAILED_TO_INITIALIZE ((sl_status_t)0x0010)
#define SL_STATUS_NOT_INITIALIZED ((sl_status_t)0x0011)
#define SL_STATUS_ALREADY_INITIALIZED ((sl_status_t)0x0012)
#define SL_STATUS_NULL_POINTER ((sl_status_t)0x0022)
#define SL_STATUS_SI91X_COMMAND_GIVEN_IN_INVALID_STATE ((sl_status_t)0x0B36)
#define SL_STATUS_TRNG_DUPLICATE_ENTROPY ((sl_status_t)0x0B62)
#define SL_STATUS_SI91X_ALREADY_CONNECTED ((sl_status_t)0x10002)
#define SL_STATUS_SI91X_NO_AP_FOUND ((sl_status_t)0x10003)
#define SL_STATUS_SI91X_COMMAND_NOT_VALID ((sl_status_t)0x10021)
#define RSI_ERROR_BLE_PHY_UPDATE_NOT_SUPPORTED ((sl_status_t)0x4E0C)

// The host platform's answer for a kit call whose simulation is not written yet: a clear failure,
// never a silent success. The chip's kit never returns it.
#define SL_STATUS_NOT_SIMULATED ((sl_status_t)0x7F5E)
