// The kits' hooks that end in the crash path. C, as the kits are: it keeps the API header C-clean.
#include <sl_glue/cmsis_os2.h>

#include <tovi/core/check.h>

void assertEFM(const char* file, int line) {
    tovi_crash("AssertEFM");
}

int __wrap__write_r(void* reent, int fd, const void* buffer, size_t length) {
    tovi_crash("write_r()");
}
