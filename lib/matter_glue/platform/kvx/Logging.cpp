// The Matter stack's log sink: every message becomes one line of the firmware log with tag "Matter".
#include <platform/logging/LogV.h>

#include <lib/support/logging/Constants.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>

namespace chip {
namespace Logging {
namespace Platform {

void LogV(const char* module, uint8_t category, const char* msg, va_list v) {
    ToviLogLevel level;
    switch (category) {
        case kLogCategory_Error:
            level = ToviLogLevelError;
            break;
        case kLogCategory_Detail:
            level = ToviLogLevelDebug;
            break;
        default:
            level = ToviLogLevelInfo;
            break;
    }
    // The backspace closes the text up to the log prefix on a terminal.
    ToviString* text = tovi_string_alloc();
    tovi_string_printf(text, "\x08[%s] ", module);
    tovi_string_cat_vprintf(text, msg, v);
    tovi_log_print_format(level, "Matter", "%s", tovi_string_get_cstr(text));
    tovi_string_free(text);
}

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
