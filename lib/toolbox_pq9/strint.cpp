// One core parser on a 64-bit magnitude serves every width; the typed entries give its limits and
// narrow the result.
#include <toolbox/strint.h>

#include <stddef.h>

namespace {

// Turns text into a bounded integer in one left-to-right pass: white space, sign, prefix, digits.
// Each typed entry passes its positive and negative limits to parse_to, which calls parse and
// narrows the result only on success. parse accumulates an unsigned magnitude, compares it with
// the limit for the sign seen, and applies the sign last.
bool is_space(char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

// Letters count up to 35 for base 36; 99 exceeds every accepted base, so the terminating NUL and
// punctuation end the digit loop.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return 99;
}

// max_negative 0: the type has no negative values.
StrintParseError parse(const char* str, char** end, uint64_t max_positive, uint64_t max_negative,
                       uint8_t base, int64_t* result) {
    if (str == nullptr || base == 1 || base > 36) return StrintParseAbsentError;
    const char* p = str;
    while (is_space(*p)) p++;

    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        p++;
        if (*p == '-' || *p == '+') return StrintParseSignError;
        if (negative && max_negative == 0) return StrintParseSignError;
    }

    // A prefix is taken only where it names the base in use, so "0x10" in base 10 is 0 followed by 'x'.
    bool lone_zero = false;
    // With base 16, "0b1" keeps its b as a digit and gives 177; with base 0 it gives 1.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (base == 0 || base == 16)) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && (p[1] == 'b' || p[1] == 'B') && (base == 0 || base == 2)) {
        base = 2;
        p += 2;
    } else if (p[0] == '0' && base == 0) {
        base = 8;
        // The zero just skipped is itself a digit, so "0" succeeds with value 0, and "08" stops at
        // the 8.
        lone_zero = true;
        p += 1;
    } else if (base == 0) {
        base = 10;
    }

    // "-128" fits int8_t because the negative magnitude may reach 128, while "+128" exceeds 127.
    uint64_t limit = negative ? max_negative : max_positive;
    uint64_t value = 0;
    const char* first = p;
    for (;; p++) {
        int d = digit_value(*p);
        if (d >= base) break;
        uint64_t digit = static_cast<uint64_t>(d);
        // Dividing first keeps the product from wrapping. For uint8_t and "256", 25 passes the
        // first test, then 250 > 255 - 6 reports overflow.
        if (value > limit / base || value * base > limit - digit) return StrintParseOverflowError;
        value = value * base + digit;
    }
    // "0x" without a hex digit after it ends here, since the prefix alone is no number.
    if (p == first && !lone_zero) return StrintParseAbsentError;

    *result = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    if (end != nullptr) *end = const_cast<char*>(p);
    return StrintParseNoError;
}

template <typename T>
StrintParseError parse_to(const char* str, char** end, T* out, uint8_t base, uint64_t max_positive,
                          uint64_t max_negative) {
    int64_t v = 0;
    StrintParseError e = parse(str, end, max_positive, max_negative, base, &v);
    if (e == StrintParseNoError && out != nullptr) *out = static_cast<T>(v);
    return e;
}

}  // namespace

extern "C" {

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_to(str, end, out, base, 0xFFFFFFFFu, 0);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_to(str, end, out, base, 0x7FFFFFFFu, 0x80000000u);
}

StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base) {
    return parse_to(str, end, out, base, 0xFFFFu, 0);
}

StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base) {
    return parse_to(str, end, out, base, 0xFFu, 0);
}

StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base) {
    return parse_to(str, end, out, base, 0x7Fu, 0x80u);
}

}  // extern "C"
