/*
 * Takes typed values off the front of a command's argument text. Each reader of args first
 * measures the first word, and an empty one fails the integer and word readers. Those two cut the
 * word off only once it has been read, so a failed read leaves args whole for another reader to
 * try.
 */
#include <cli/cli_args.h>

#include <stdint.h>

#include <toolbox/hex.h>
#include <toolbox/strint.h>
#include <tovi/core/check.h>
#include <tovi/core/string.h>

namespace {

bool is_prefix_letter(char c) {
    return c == 'x' || c == 'X' || c == 'b' || c == 'B';
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The cut leaves the separating space in front, which the trim then removes: 'ab cd' with length 2
// becomes ' cd', then 'cd'.
void drop_first_word(ToviString* args, size_t length) {
    tovi_string_right(args, length);
    tovi_string_trim(args, CLI_ARGS_TRIM_SET);
}

}  // namespace

extern "C" {

size_t args_get_first_word_length(const ToviString* args) {
    tovi_check(args);
    size_t space = tovi_string_search_char(args, ' ', 0);
    return space == TOVI_STRING_FAILURE ? tovi_string_size(args) : space;
}

bool args_read_int_and_trim(ToviString* args, int* value) {
    tovi_check(value);
    size_t length = args_get_first_word_length(args);
    if (length == 0) return false;

    const char* text = tovi_string_get_cstr(args);
    char* end = nullptr;
    int32_t parsed = 0;
    if (strint_to_int32(text, &end, &parsed, 10) != StrintParseNoError) return false;
    // The parser skips leading white space; digits found past the first word belong to another word.
    if ((size_t)(end - text) > length) return false;
    // In base 10 "0x1F" parses as 0 followed by text; a prefix the user typed must not read as zero.
    if (is_prefix_letter(*end) && end - text >= 1 && end[-1] == '0' &&
        (end - text == 1 || !is_digit(end[-2]))) {
        // '10x' does not come here: a digit stands before its 0, so it reads as 10.
        return false;
    }

    *value = parsed;
    // text and end point into the string that changes here, so neither may be used afterwards.
    drop_first_word(args, length);
    return true;
}

bool args_read_string_and_trim(ToviString* args, ToviString* word) {
    tovi_check(word);
    size_t length = args_get_first_word_length(args);
    if (length == 0) return false;
    tovi_string_set_n(word, args, 0, length);
    drop_first_word(args, length);
    return true;
}

bool args_char_to_hex(char hi, char lo, uint8_t* byte) {
    tovi_check(byte);
    // Both digits go to locals first, so a bad lo leaves byte untouched. '1' and 'F' give 1 * 16 +
    // 15 = 31.
    uint8_t high = 0, low = 0;
    if (!hex_char_to_hex_nibble(hi, &high) || !hex_char_to_hex_nibble(lo, &low)) return false;
    *byte = (uint8_t)(high * 16 + low);
    return true;
}

bool args_read_hex_bytes(const ToviString* args, uint8_t* bytes, size_t count) {
    tovi_check(bytes || count == 0);
    size_t length = args_get_first_word_length(args);
    // The first test keeps count * 2 from wrapping round to a small length. A count of 0 succeeds
    // only on an empty first word.
    if (count > SIZE_MAX / 2 || length != count * 2) return false;
    const char* text = tovi_string_get_cstr(args);
    for (size_t i = 0; i < count; i++) {
        if (!args_char_to_hex(text[2 * i], text[2 * i + 1], &bytes[i])) return false;
    }
    return true;
}

}  // extern "C"
