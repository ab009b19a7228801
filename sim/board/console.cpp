// The log port's output on the host: the raw bytes the firmware writes to its log port go to the
// process's standard output (the console), unbuffered, so lines appear as the firmware writes them.
#include <cerrno>
#include <cstddef>

#include <unistd.h>

extern "C" void tovi_hal_console_write(const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(STDOUT_FILENO, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nobody is reading: the firmware does not care
        }
        data += n;
        size -= (size_t)n;
    }
}
