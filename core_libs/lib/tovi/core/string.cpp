// ToviString storage: the handle is one heap block; `data` points either at the inline bytes of the
// handle or at one heap buffer of `capacity` bytes (terminator included).
#include <tovi/core/string.h>

#include <stdlib.h>
#include <string.h>

#include <tovi/containers/hash.h>
#include <print/formatter.h>
#include <tovi/core/check.h>

// Index rules crash with the failed condition as the message.
#define STRING_REQUIRE(condition)                                      \
    do {                                                               \
        if (__builtin_expect(!(condition), 0)) tovi_crash(#condition); \
    } while (0)

// The rules between calls are that size is below capacity and data[size] is the terminator. The
// handle must stay at its address, because data may point into the block itself.
struct ToviString {
    char* data;
    size_t size;
    size_t capacity;  // bytes at data, terminator included
    char inline_bytes[TOVI_STRING_INLINE_BYTES + 1];
};

namespace {

constexpr size_t kInlineCapacity = TOVI_STRING_INLINE_BYTES + 1;

// This pointer comparison is the sole record of the storage mode, and it decides whether data may
// be passed to free or realloc.
bool is_inline(const ToviString* s) {
    return s->data == s->inline_bytes;
}

void make_inline_empty(ToviString* s) {
    s->data = s->inline_bytes;
    s->capacity = kInlineCapacity;
    s->size = 0;
    s->inline_bytes[0] = '\0';
}

// Makes room for `needed` bytes, terminator included; grows to 1.5 times the need.
void reserve(ToviString* s, size_t needed) {
    if (needed <= s->capacity) return;
    // Keeps the 1.5 times growth below from overflowing. A need of 20 bytes gives a capacity of
    // 30.
    STRING_REQUIRE(needed < SIZE_MAX / 2);
    size_t capacity = needed + needed / 2;
    // Inline bytes are part of the handle and cannot be given to realloc, so the first growth
    // copies them, terminator included, into a new buffer.
    if (is_inline(s)) {
        char* buffer = static_cast<char*>(malloc(capacity));
        memcpy(buffer, s->inline_bytes, s->size + 1);
        s->data = buffer;
    } else {
        s->data = static_cast<char*>(realloc(s->data, capacity));
    }
    s->capacity = capacity;
}

// The caller must have made room first: size has to be below capacity, or the terminator lands
// outside the storage.
void set_size(ToviString* s, size_t size) {
    s->size = size;
    s->data[size] = '\0';
}

// Tests against the capacity, not the size, so a pointer to the terminator or to spare bytes also
// counts as inside.
bool points_into(const ToviString* s, const char* p) {
    return p >= s->data && p < s->data + s->capacity;
}

// Appends n bytes from p, which may lie inside the string's own storage.
void append(ToviString* s, const char* p, size_t n) {
    if (n == 0) return;
    // The position is kept as an offset because reserve may move the storage and leave p dangling.
    // SIZE_MAX marks a source outside the string. This is what lets a string be appended to
    // itself: "ab" becomes "abab".
    size_t offset = points_into(s, p) ? static_cast<size_t>(p - s->data) : SIZE_MAX;
    reserve(s, s->size + n + 1);
    if (offset != SIZE_MAX) p = s->data + offset;
    memmove(s->data + s->size, p, n);
    set_size(s, s->size + n);
}

// Replaces the content by n bytes from p, which may lie inside the string's own storage.
void assign(ToviString* s, const char* p, size_t n) {
    if (points_into(s, p)) {
        // A source inside the storage already fits, so no growth is needed; memmove is used
        // because the two ranges may overlap.
        memmove(s->data, p, n);
        set_size(s, n);
        return;
    }
    reserve(s, n + 1);
    memcpy(s->data, p, n);
    set_size(s, n);
}

// Write position and bytes left for one formatter run, passed to the sink through its context
// pointer.
struct RoomSink {
    char* at;
    size_t room;
};

void room_sink(const char* data, size_t size, void* context) {
    RoomSink* r = static_cast<RoomSink*>(context);
    // Excess output is dropped, not treated as an error, so the first run in format_at can measure
    // the full length while filling what fits.
    size_t n = size < r->room ? size : r->room;
    memcpy(r->at, data, n);
    r->at += n;
    r->room -= n;
}

// Formats into the storage from offset on; the content then ends with the formatted text.
int format_at(ToviString* s, size_t offset, const char* format, va_list args) {
    va_list again;
    va_copy(again, args);  // the first run consumes args wherever va_list is a reference type
    RoomSink r{s->data + offset, s->capacity - offset};
    int len = tovi_format(room_sink, &r, format, args);
    // The length of the first run decides whether a second is needed. With a capacity of 30 and 40
    // characters from offset 0, the need is 41, reserve grows to 61, and the text is formatted
    // again in full. A text of 29 characters fits exactly, its terminator taking the last byte.
    if (len >= 0 && offset + static_cast<size_t>(len) + 1 > s->capacity) {
        reserve(s, offset + static_cast<size_t>(len) + 1);
        r = RoomSink{s->data + offset, s->capacity - offset};
        len = tovi_format(room_sink, &r, format, again);
    }
    va_end(again);
    if (len < 0) {
        // On a formatter error the partial output is cut off, leaving the content before offset.
        // Both branches also restore the terminator, which the sink may have overwritten.
        set_size(s, offset);
    } else {
        set_size(s, offset + static_cast<size_t>(len));
    }
    return len;
}

}  // namespace

extern "C" {

ToviString* tovi_string_alloc(void) {
    ToviString* s = static_cast<ToviString*>(malloc(sizeof(ToviString)));
    make_inline_empty(s);
    return s;
}

ToviString* tovi_string_alloc_set(const ToviString* source) {
    STRING_REQUIRE(source != nullptr);
    ToviString* s = tovi_string_alloc();
    assign(s, source->data, source->size);
    return s;
}

ToviString* tovi_string_alloc_set_str(const char* text) {
    STRING_REQUIRE(text != nullptr);
    ToviString* s = tovi_string_alloc();
    assign(s, text, strlen(text));
    return s;
}

void tovi_string_free(ToviString* string) {
    STRING_REQUIRE(string != nullptr);
    if (!is_inline(string)) free(string->data);
    free(string);
}

// Consumes source: its handle is freed and must not be used again. A heap buffer changes owner
// without a copy, while inline text has to be copied because it lives in the handle about to be
// freed.
void tovi_string_move(ToviString* destination, ToviString* source) {
    STRING_REQUIRE(destination != nullptr && source != nullptr && destination != source);
    if (!is_inline(destination)) free(destination->data);
    if (is_inline(source)) {
        make_inline_empty(destination);
        memcpy(destination->inline_bytes, source->inline_bytes, source->size + 1);
        destination->size = source->size;
    } else {
        destination->data = source->data;
        destination->size = source->size;
        destination->capacity = source->capacity;
    }
    free(source);
}

// Gives a heap buffer back and returns to inline storage, unlike tovi_string_left with 0, which
// empties the string but keeps its capacity.
void tovi_string_reset(ToviString* string) {
    STRING_REQUIRE(string != nullptr);
    if (!is_inline(string)) free(string->data);
    make_inline_empty(string);
}

void tovi_string_set(ToviString* destination, const ToviString* source) {
    STRING_REQUIRE(destination != nullptr && source != nullptr);
    if (destination == source) return;
    assign(destination, source->data, source->size);
}

void tovi_string_set_str(ToviString* destination, const char* text) {
    STRING_REQUIRE(destination != nullptr && text != nullptr);
    assign(destination, text, strlen(text));
}

// A length past the end is clamped: "hello" with offset 3 and length 10 gives "lo". An offset
// equal to the size gives an empty string. ref may be the destination, since assign handles an
// overlapping source.
void tovi_string_set_n(ToviString* destination, const ToviString* ref, size_t offset, size_t length) {
    STRING_REQUIRE(destination != nullptr && ref != nullptr);
    STRING_REQUIRE(offset <= ref->size);
    size_t n = ref->size - offset;
    if (length < n) n = length;
    assign(destination, ref->data + offset, n);
}

// The pointer holds until the next call that changes or frees the string, as growth may move the
// storage.
const char* tovi_string_get_cstr(const ToviString* string) {
    STRING_REQUIRE(string != nullptr);
    return string->data;
}

char tovi_string_get_char(const ToviString* string, size_t index) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(index < string->size);
    return string->data[index];
}

size_t tovi_string_size(const ToviString* string) {
    STRING_REQUIRE(string != nullptr);
    return string->size;
}

bool tovi_string_empty(const ToviString* string) {
    return tovi_string_size(string) == 0;
}

// Covers the same bytes that tovi_string_equal compares, terminator excluded.
size_t tovi_string_hash(const ToviString* string) {
    STRING_REQUIRE(string != nullptr);
    return tovi_hash_bytes(string->data, string->size);
}

int tovi_string_cmp(const ToviString* a, const ToviString* b) {
    STRING_REQUIRE(a != nullptr && b != nullptr);
    return strcmp(a->data, b->data);
}

int tovi_string_cmp_str(const ToviString* a, const char* text) {
    STRING_REQUIRE(a != nullptr && text != nullptr);
    return strcmp(a->data, text);
}

bool tovi_string_equal(const ToviString* a, const ToviString* b) {
    STRING_REQUIRE(a != nullptr && b != nullptr);
    return a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

// An empty prefix matches any string; the size test comes first so memcmp stays within the shorter
// content.
bool tovi_string_start_with(const ToviString* string, const ToviString* prefix) {
    STRING_REQUIRE(string != nullptr && prefix != nullptr);
    return prefix->size <= string->size && memcmp(string->data, prefix->data, prefix->size) == 0;
}

size_t tovi_string_search_str(const ToviString* string, const char* needle, size_t start) {
    STRING_REQUIRE(string != nullptr && needle != nullptr);
    STRING_REQUIRE(start <= string->size);
    const char* found = strstr(string->data + start, needle);
    // The result counts from the beginning of the string, not from start. An empty needle is found
    // at start itself.
    return found != nullptr ? static_cast<size_t>(found - string->data) : TOVI_STRING_FAILURE;
}

size_t tovi_string_search_char(const ToviString* string, char c, size_t start) {
    STRING_REQUIRE(string != nullptr);
    STRING_REQUIRE(start <= string->size);
    // The search length leaves out the terminator, so looking for NUL does not report the end of
    // the string.
    const void* found = memchr(string->data + start, c, string->size - start);
    return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - string->data)
                            : TOVI_STRING_FAILURE;
}

void tovi_string_push_back(ToviString* string, char c) {
    STRING_REQUIRE(string != nullptr);
    if (c == '\0') return;  // the content never holds a NUL; a stray one from a byte stream is dropped
    // Two bytes beyond the size: the new character and its terminator.
    reserve(string, string->size + 2);
    string->data[string->size] = c;
    set_size(string, string->size + 1);
}

void tovi_string_cat(ToviString* destination, const ToviString* source) {
    STRING_REQUIRE(destination != nullptr && source != nullptr);
    append(destination, source->data, source->size);
}

void tovi_string_cat_str(ToviString* destination, const char* text) {
    STRING_REQUIRE(destination != nullptr && text != nullptr);
    append(destination, text, strlen(text));
}

// Keeps the first index characters; an index at or past the end changes nothing.
void tovi_string_left(ToviString* string, size_t index) {
    STRING_REQUIRE(string != nullptr);
    if (index < string->size) set_size(string, index);
}

// Drops the first index characters, so "hello" with 2 becomes "llo"; an index at or past the end
// empties the string.
void tovi_string_right(ToviString* string, size_t index) {
    STRING_REQUIRE(string != nullptr);
    if (index >= string->size) {
        set_size(string, 0);
        return;
    }
    size_t n = string->size - index;
    memmove(string->data, string->data + index, n);
    set_size(string, n);
}

// The front is cut first, so size counts from index: "hello" with index 1 and size 3 becomes
// "ello", then "ell".
void tovi_string_mid(ToviString* string, size_t index, size_t size) {
    tovi_string_right(string, index);
    tovi_string_left(string, size);
}

void tovi_string_trim(ToviString* string, const char* set) {
    STRING_REQUIRE(string != nullptr && set != nullptr);
    // The two bounds close in on the part to keep. Trimming spaces from "  ab " gives begin 2 and
    // end 4, so two bytes move to the front. If each character is in the set, begin reaches end
    // and the string becomes empty.
    size_t begin = 0, end = string->size;
    while (begin < end && strchr(set, string->data[begin]) != nullptr) begin++;
    while (end > begin && strchr(set, string->data[end - 1]) != nullptr) end--;
    memmove(string->data, string->data + begin, end - begin);
    set_size(string, end - begin);
}

void tovi_string_replace_at(ToviString* string, size_t pos, size_t len, const char* replacement) {
    STRING_REQUIRE(string != nullptr && replacement != nullptr);
    // Written as a subtraction because pos + len could overflow and slip past the test.
    STRING_REQUIRE(pos <= string->size && len <= string->size - pos);
    size_t n = strlen(replacement);
    // a replacement taken from the string itself would move under us
    char* copy = nullptr;
    if (n > 0 && points_into(string, replacement)) {
        copy = static_cast<char*>(malloc(n));
        memcpy(copy, replacement, n);
        replacement = copy;
    }
    size_t tail = string->size - pos - len;
    size_t size = string->size - len + n;
    reserve(string, size + 1);
    // The tail moves before the replacement is written, since a longer replacement would overwrite
    // it. For "hello" with pos 1, len 3 and "XY", the tail is 1 byte and the new size 4: "o" moves
    // from 4 to 3, giving "hXYo".
    memmove(string->data + pos + n, string->data + pos + len, tail);
    memcpy(string->data + pos, replacement, n);
    set_size(string, size);
    free(copy);
}

int tovi_string_vprintf(ToviString* string, const char* format, va_list args) {
    STRING_REQUIRE(string != nullptr && format != nullptr);
    // Writes straight over the old content, so arguments must not point into this string;
    // tovi_string_cat_vprintf accepts such arguments.
    return format_at(string, 0, format, args);
}

int tovi_string_printf(ToviString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = tovi_string_vprintf(string, format, args);
    va_end(args);
    return len;
}

int tovi_string_cat_vprintf(ToviString* string, const char* format, va_list args) {
    STRING_REQUIRE(string != nullptr && format != nullptr);
    // formatted apart first, so arguments taken from the string itself stay intact
    ToviString* part = tovi_string_alloc();
    int len = format_at(part, 0, format, args);
    // An error or empty output leaves the string unchanged, and len still tells the caller which
    // it was.
    if (len > 0) append(string, part->data, part->size);
    tovi_string_free(part);
    return len;
}

int tovi_string_cat_printf(ToviString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int len = tovi_string_cat_vprintf(string, format, args);
    va_end(args);
    return len;
}

}  // extern "C"
