// STAND-INS for HAL modules that are not built yet (see tovi_hal_later_standins.h). Each does nothing:
// the bring-up reaches it at the right point of its sequence, and the module's own implementation
// replaces it.
#include "tovi_hal_later_standins.h"

extern "C" {}  // extern "C"
