// Readers that commands use to take words, numbers and hex bytes off their argument text.
//
// The first word of args is the text before its first space (0x20), or the whole text when there is
// none; an args that starts with a space therefore has an empty first word and nothing to read. The
// readers that consume a word trim what is left at both ends with CLI_ARGS_TRIM_SET.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviString ToviString;

// Space, LF, CR, TAB.
#define CLI_ARGS_TRIM_SET "  \n\r\t"

// Index of the first space, or the length of args when there is none.
size_t args_get_first_word_length(const ToviString* args);

// Reads a decimal integer from the start of args; digits stop at the first other byte, so '12abc rest'
// reads 12 and leaves 'rest'. A "0x" or "0b" prefix is refused rather than read as the value 0. On
// success stores the value, removes the first word and trims args; on failure (empty first word, no
// digits, overflow) changes nothing.
bool args_read_int_and_trim(ToviString* args, int* value);

// Moves the first word into word and trims args; false (nothing changed) when the first word is empty.
bool args_read_string_and_trim(ToviString* args, ToviString* word);

// Two hex digits to one byte (hi * 16 + lo); false, byte untouched, unless both are hex digits.
bool args_char_to_hex(char hi, char lo, uint8_t* byte);

// The first word must be exactly 2 * count hex digits; converts them in order into bytes. Stops at the
// first bad pair (the pairs before it are already stored). Never consumes anything from args.
bool args_read_hex_bytes(const ToviString* args, uint8_t* bytes, size_t count);

#ifdef __cplusplus
}
#endif
