// The compact formatter behind every formatted text of the firmware (printf, snprintf, log lines,
// ToviString formatting).
//
// Conversions d i u x X o b c s p f F e E g G and %%; flags - + blank # 0; width and precision, also
// as *; lengths hh h l ll j z t. Where it differs from the C library on purpose:
//  - %p prints the pointer as eight upper-case hexadecimal digits, without a prefix;
//  - %b prints base 2 ("0b" prefix with #);
//  - floating point prints "nan", "inf", "-inf" ("+inf" with +), also for the upper-case conversions;
//    fraction digits past the ninth print as 0; %f of a magnitude above 1e9 switches to %e;
//  - %s of NULL prints "(null)";
//  - any other conversion character is printed as it is, and consumes no argument (so %n writes
//    nothing).
#pragma once

#include <stdarg.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Receives the formatted text in pieces, in order; a piece is never empty.
typedef void (*ToviFormatSink)(const char* data, size_t size, void* context);

// Formats into the sink and returns the length of the whole text. As in C, a text longer than INT_MAX,
// or a width or precision above INT_MAX, is a failure: -1, and the field that does not fit is not
// written. A NULL format is a crash.
int tovi_format(ToviFormatSink sink, void* context, const char* format, va_list args);

#ifdef __cplusplus
}
#endif
