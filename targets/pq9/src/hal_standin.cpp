// STAND-IN for serial control's log port (see hal_standin.h).
#include "hal_standin.h"

#include <tovi/core/log.h>

static void console_log_handler(const uint8_t* data, size_t size, void* context) {
    tovi_hal_console_write((const char*)data, size);
}

void tovi_hal_serial_control_set_logging_config(ToviHalSerialId id, uint32_t baud_rate) {
    ToviLogHandler handler = {console_log_handler, NULL};
    tovi_log_add_handler(handler);
}
