// The platform's sink for every Matter log message: the platform layer implements it.
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace chip {
namespace Logging {
namespace Platform {

// `module` is the module's short name, `category` a LogCategory.
void LogV(const char* module, uint8_t category, const char* msg, va_list v)
    __attribute__((format(printf, 3, 0)));

}  // namespace Platform
}  // namespace Logging
}  // namespace chip
