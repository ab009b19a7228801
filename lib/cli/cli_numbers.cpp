/*
 * Reads numbers one after another through one shared template, which moves the position on after a
 * success and latches the failure flag otherwise.
 */
#include <cli/cli_numbers.h>

#include <toolbox/strint.h>
#include <tovi/core/string.h>

namespace {

template <typename T>
T next(CliNumbers* numbers, StrintParseError (*parse)(const char*, char**, T*, uint8_t), uint8_t base) {
    T value = 0;
    char* end = nullptr;
    if (numbers->failed || parse(numbers->at, &end, &value, base) != StrintParseNoError) {
        numbers->failed = true;
        return 0;
    }
    // Moved only on success: after a failure, at still points to the text that did not parse.
    numbers->at = end;
    return value;
}

}  // namespace

// Keeps a pointer into the text of args, so args must outlive the reader and stay unchanged
// meanwhile.
CliNumbers::CliNumbers(const ToviString* args) : at(args ? tovi_string_get_cstr(args) : "") {}

uint8_t CliNumbers::u8(uint8_t base) {
    return next<uint8_t>(this, strint_to_uint8, base);
}

int8_t CliNumbers::i8(uint8_t base) {
    return next<int8_t>(this, strint_to_int8, base);
}

uint16_t CliNumbers::u16(uint8_t base) {
    return next<uint16_t>(this, strint_to_uint16, base);
}

uint32_t CliNumbers::u32(uint8_t base) {
    return next<uint32_t>(this, strint_to_uint32, base);
}

int32_t CliNumbers::i32(uint8_t base) {
    return next<int32_t>(this, strint_to_int32, base);
}

// Catches what a successful read leaves behind: '12abc' reads as 12 without failing, and 'abc'
// remains.
bool CliNumbers::text_remains() const {
    for (const char* c = at; *c; c++) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') return true;
    }
    return false;
}
