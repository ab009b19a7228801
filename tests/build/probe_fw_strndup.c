// Firmware code calling strndup, which the firmware's runtime does not define.
#include <string.h>
char* probe_copy_prefix(const char* text) {
    return strndup(text, 3);
}
