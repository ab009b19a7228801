// STAND-INS: entry points of HAL modules that are not built yet, called by the bring-up sequences.
// Each module's own header replaces its line here when the module lands, and its stand-in in
// tovi_hal_later_standins.cpp is deleted.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
