// Weak forwards from the firmware object's redirected names (fw_malloc, fw_printf, ...) to glibc.
// The firmware object's references to the C library's allocator, stdio, abort and assert hook are
// renamed to fw_<name> when it is linked (tools/build/fwlink.sh). Until the firmware supplies its own
// implementation of one of them, the weak definition here keeps the program linkable. These live on
// the host side: inside the firmware object a forward would be renamed too and call itself.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// glibc declares it only without NDEBUG.
extern "C" [[noreturn]] void __assert_fail(const char*, const char*, unsigned int, const char*) noexcept;

#define FW_WEAK extern "C" __attribute__((weak))

FW_WEAK void* fw_malloc(size_t n) {
    return malloc(n);
}
FW_WEAK void fw_free(void* p) {
    free(p);
}
FW_WEAK void* fw_calloc(size_t n, size_t s) {
    return calloc(n, s);
}
FW_WEAK void* fw_realloc(void* p, size_t n) {
    return realloc(p, n);
}
FW_WEAK char* fw_strdup(const char* s) {
    return strdup(s);
}
FW_WEAK char* fw_strndup(const char* s, size_t n) {
    return strndup(s, n);
}

FW_WEAK void* fw__Znwj(size_t n) {
    return ::operator new(n);
}
FW_WEAK void* fw__Znaj(size_t n) {
    return ::operator new[](n);
}
FW_WEAK void* fw__ZnwjRKSt9nothrow_t(size_t n, const std::nothrow_t& t) {
    return ::operator new(n, t);
}
FW_WEAK void* fw__ZnajRKSt9nothrow_t(size_t n, const std::nothrow_t& t) {
    return ::operator new[](n, t);
}
FW_WEAK void fw__ZdlPv(void* p) {
    ::operator delete(p);
}
FW_WEAK void fw__ZdaPv(void* p) {
    ::operator delete[](p);
}
FW_WEAK void fw__ZdlPvj(void* p, size_t) {
    ::operator delete(p);
}
FW_WEAK void fw__ZdaPvj(void* p, size_t) {
    ::operator delete[](p);
}

FW_WEAK int fw_vprintf(const char* f, va_list ap) {
    return vprintf(f, ap);
}
FW_WEAK int fw_printf(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int r = fw_vprintf(f, ap);
    va_end(ap);
    return r;
}
FW_WEAK int fw_vsnprintf(char* b, size_t n, const char* f, va_list ap) {
    return vsnprintf(b, n, f, ap);
}
FW_WEAK int fw_snprintf(char* b, size_t n, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int r = fw_vsnprintf(b, n, f, ap);
    va_end(ap);
    return r;
}
FW_WEAK int fw_puts(const char* s) {
    return puts(s);
}
FW_WEAK int fw_putchar(int c) {
    return putchar(c);
}
FW_WEAK int fw_fflush(FILE* f) {
    return fflush(f);
}
FW_WEAK int fw_getchar(void) {
    return getchar();
}

extern "C" {
__attribute__((weak)) FILE* fw_stdin = stdin;
__attribute__((weak)) FILE* fw_stdout = stdout;
__attribute__((weak)) FILE* fw_stderr = stderr;
}

FW_WEAK void fw_abort(void) {
    abort();
}
FW_WEAK void fw___assert_fail(const char* e, const char* file, unsigned line, const char* fn) {
    ::__assert_fail(e, file, line, fn);
}
