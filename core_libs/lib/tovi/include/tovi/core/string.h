// ToviString: the firmware's growable text string, on the firmware heap.
//
// Always NUL-terminated, so get_cstr needs no copy; any byte but NUL may be stored. Up to
// TOVI_STRING_INLINE_BYTES of content live in the handle itself; longer content lives in one heap buffer
// that grows to 1.5 times the size then needed. Allocation never fails, so no operation fails for lack of
// memory. Index rules are assertions: a violation is a crash whose message is the failed condition.
// Formatting uses the compact formatter (<print/formatter.h>); a formatting argument must not point into
// the string being written.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TOVI_STRING_INLINE_BYTES 6

// The not-found result of the searches.
#define TOVI_STRING_FAILURE ((size_t)-1)

typedef struct ToviString ToviString;

ToviString* tovi_string_alloc(void);
ToviString* tovi_string_alloc_set(const ToviString* source);
ToviString* tovi_string_alloc_set_str(const char* text);
void tovi_string_free(ToviString* string);
// The destination takes over the source's content; the source handle is freed.
void tovi_string_move(ToviString* destination, ToviString* source);
// Empties the string and releases its heap buffer.
void tovi_string_reset(ToviString* string);

void tovi_string_set(ToviString* destination, const ToviString* source);
void tovi_string_set_str(ToviString* destination, const char* text);
// At most length bytes of ref from offset (offset <= size of ref).
void tovi_string_set_n(ToviString* destination, const ToviString* ref, size_t offset, size_t length);

// Valid until the string is next changed or freed.
const char* tovi_string_get_cstr(const ToviString* string);
char tovi_string_get_char(const ToviString* string, size_t index);
size_t tovi_string_size(const ToviString* string);
bool tovi_string_empty(const ToviString* string);
// Key hash for dictionaries; equals tovi_hash_bytes (<tovi/containers/hash.h>) of the content.
size_t tovi_string_hash(const ToviString* string);

int tovi_string_cmp(const ToviString* a, const ToviString* b);
int tovi_string_cmp_str(const ToviString* a, const char* text);
bool tovi_string_equal(const ToviString* a, const ToviString* b);
bool tovi_string_start_with(const ToviString* string, const ToviString* prefix);

// First occurrence at or after start (start <= size), or TOVI_STRING_FAILURE.
size_t tovi_string_search_str(const ToviString* string, const char* needle, size_t start);
size_t tovi_string_search_char(const ToviString* string, char c, size_t start);

// A NUL byte is dropped (the content never holds one).
void tovi_string_push_back(ToviString* string, char c);
void tovi_string_cat(ToviString* destination, const ToviString* source);
void tovi_string_cat_str(ToviString* destination, const char* text);

// Keeps the first index bytes.
void tovi_string_left(ToviString* string, size_t index);
// Drops the first index bytes.
void tovi_string_right(ToviString* string, size_t index);
// Keeps at most size bytes from index.
void tovi_string_mid(ToviString* string, size_t index, size_t size);
// Removes every byte of the set from both ends.
void tovi_string_trim(ToviString* string, const char* set);
// Replaces len bytes at pos (pos + len <= size) by the replacement.
void tovi_string_replace_at(ToviString* string, size_t pos, size_t len, const char* replacement);

// Replace the content with the formatted text; return its length.
int tovi_string_vprintf(ToviString* string, const char* format, va_list args);
int tovi_string_printf(ToviString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Append the formatted text; return the appended length.
int tovi_string_cat_vprintf(ToviString* string, const char* format, va_list args);
int tovi_string_cat_printf(ToviString* string, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif
