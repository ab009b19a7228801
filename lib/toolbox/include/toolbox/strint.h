// Number parsing for command arguments: text to a fixed-width integer, with the error named.
//
// Leading white space (0x09 to 0x0D, space) and one sign are accepted. With base 0 the base follows the
// prefix: "0x" 16, "0b" 2, a lone leading '0' 8, else 10. An explicit base takes only its own prefix
// ("0x" for 16, "0b" for 2), so "0x10" in base 10 stops at the 'x', as strtol does. Digits stop at the
// first byte that is not a digit of the base, without error; the caller checks *end when the whole text
// must be a number. Nothing is written on an error.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StrintParseNoError = 0,
    StrintParseSignError = 1,      // a sign where none may stand
    StrintParseAbsentError = 2,    // no digits (also for a base other than 0 and 2 to 36)
    StrintParseOverflowError = 3,  // the value does not fit
} StrintParseError;

// end (optional) receives the position after the last digit; out (optional) the value.
StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base);
StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base);
StrintParseError strint_to_uint16(const char* str, char** end, uint16_t* out, uint8_t base);
StrintParseError strint_to_uint8(const char* str, char** end, uint8_t* out, uint8_t base);
StrintParseError strint_to_int8(const char* str, char** end, int8_t* out, uint8_t base);

#ifdef __cplusplus
}
#endif
