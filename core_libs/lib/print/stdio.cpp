// The C library's character and formatted output and character input, per thread: every call works on
// the calling thread's standard streams (tovi_thread_stdout_write and tovi_thread_stdin_read), so a
// command that prints writes into its own pipe and a thread without redirection writes to the log.
// Firmware code only: on the host, the build redirects the firmware's references to these.
#include <stdarg.h>
#include <stdio.h>

#include <print/formatter.h>
#include <tovi/core/thread.h>

extern "C" void _putchar(char character);

// The formatter's output hook: one byte to the thread's standard output.
extern "C" void _putchar(char character) {
    tovi_thread_stdout_write(&character, 1);
}

// printf emits one character at a time; the line buffer of the thread decides when the sink is called.
static void putchar_sink(const char* data, size_t size, void* context) {
    for (size_t i = 0; i < size; i++) _putchar(data[i]);
}

extern "C" int vprintf(const char* format, va_list args) {
    return tovi_format(putchar_sink, NULL, format, args);
}

extern "C" int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int length = vprintf(format, args);
    va_end(args);
    return length;
}

static size_t text_length(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

extern "C" int puts(const char* text) {
    size_t length = text_length(text);
    tovi_thread_stdout_write(text, length);
    tovi_thread_stdout_write("\n", 1);
    return (int)(length + 1);
}

extern "C" int putchar(int character) {
    char byte = (char)character;
    tovi_thread_stdout_write(&byte, 1);
    return (unsigned char)byte;
}

// Always the thread's standard output, whatever the stream.
extern "C" int putc(int character, FILE* stream) {
    return putchar(character);
}

extern "C" int fflush(FILE* stream) {
    if (stream == stdout) tovi_thread_stdout_flush();
    return 0;
}

extern "C" int fgetc(FILE* stream) {
    if (stream != stdin) return EOF;
    char byte;
    if (tovi_thread_stdin_read(&byte, 1, ToviWaitForever) == 0) return EOF;
    return (unsigned char)byte;
}

// The C library turns getchar into getc(stdin) when it inlines.
extern "C" int getc(FILE* stream) {
    return fgetc(stream);
}

extern "C" int getchar(void) {
    return fgetc(stdin);
}
