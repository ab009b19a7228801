// The C library's buffer formatting, on the compact formatter: at most size - 1 characters and a
// terminator are written, and the result is the length of the whole text, as C specifies.
// (No <stdio.h> here: its declarations carry the C library's exception specifications.)
#include <stdarg.h>
#include <stddef.h>
#include <string.h>

#include <print/formatter.h>

namespace {

struct BufferSink {
    char* buffer;
    size_t room;  // characters that still fit before the terminator
};

void buffer_sink(const char* data, size_t size, void* context) {
    BufferSink* b = static_cast<BufferSink*>(context);
    size_t n = size < b->room ? size : b->room;
    if (n == 0) return;  // also when there is no buffer at all
    memcpy(b->buffer, data, n);
    b->buffer += n;
    b->room -= n;
}

}  // namespace

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    BufferSink b{buffer, size > 0 ? size - 1 : 0};
    int len = tovi_format(buffer_sink, &b, format, args);
    if (size > 0) *b.buffer = '\0';
    return len;
}

extern "C" int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = vsnprintf(buffer, size, format, args);
    va_end(args);
    return len;
}
