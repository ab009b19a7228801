// One heap buffer of capacity × element size; it grows by half (at least to four elements) when full.
#include <tovi/containers/array.h>

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>

// Keeps a growable sequence of equally sized, untyped elements, which are copied in as raw bytes.
// Appending is an insertion at the end, so both take the same path: save a value that lies inside
// the array, make room, shift the tail, store. Elements are handed out as pointers into the
// buffer, so such a pointer is good only until a growth, a shift or a clear moves or frees what it
// points to.
struct ToviArray {
    char* data;
    size_t size;
    size_t capacity;
    size_t element_size;
};

namespace {

char* element_at(const ToviArray* a, size_t index) {
    return a->data + index * a->element_size;
}

// A null value gives a zero-filled element, which the caller can fill through the returned
// pointer.
void store(ToviArray* a, char* at, const void* value) {
    if (value != nullptr) {
        memcpy(at, value, a->element_size);
    } else {
        memset(at, 0, a->element_size);
    }
}

void grow_for(ToviArray* a, size_t needed) {
    if (needed <= a->capacity) return;
    // From empty, single insertions give capacities 4, 6, 9, 13. The minimum of four also gets 0
    // and 1 moving, since half of either rounds down to nothing.
    size_t capacity = a->capacity + a->capacity / 2;
    if (capacity < 4) capacity = 4;
    if (capacity < needed) capacity = needed;
    size_t bytes = capacity * a->element_size;
    // Dividing back detects a product that wrapped around size_t; an element size of 0 is let
    // through first because it cannot be a divisor.
    tovi_assert(a->element_size == 0 || bytes / a->element_size == capacity);
    // With zero-sized elements one byte is requested, because realloc with size 0 may free the
    // block and return null.
    a->data = static_cast<char*>(realloc(a->data, bytes > 0 ? bytes : 1));
    a->capacity = capacity;
}

}  // namespace

extern "C" {

ToviArray* tovi_array_alloc(size_t element_size) {
    ToviArray* a = static_cast<ToviArray*>(malloc(sizeof(ToviArray)));
    a->data = nullptr;
    a->size = 0;
    a->capacity = 0;
    a->element_size = element_size;
    return a;
}

void tovi_array_free(ToviArray* array) {
    tovi_assert(array != nullptr);
    free(array->data);
    free(array);
}

size_t tovi_array_size(const ToviArray* array) {
    tovi_assert(array != nullptr);
    return array->size;
}

bool tovi_array_empty(const ToviArray* array) {
    return tovi_array_size(array) == 0;
}

void* tovi_array_get(const ToviArray* array, size_t index) {
    tovi_assert(array != nullptr && index < array->size);
    return element_at(array, index);
}

// Null for an empty array even when storage is reserved, so a non-null result means at least one
// element.
void* tovi_array_data(const ToviArray* array) {
    tovi_assert(array != nullptr);
    return array->size > 0 ? array->data : nullptr;
}

void* tovi_array_push_back(ToviArray* array, const void* value) {
    return tovi_array_insert(array, tovi_array_size(array), value);
}

void* tovi_array_insert(ToviArray* array, size_t index, const void* value) {
    tovi_assert(array != nullptr && index <= array->size);
    // the value may point into the array itself, so copy it out before the storage moves
    char copy[64];
    char* held = nullptr;
    // The test covers the whole capacity, not just the elements in use, since realloc can move any
    // of it.
    if (value != nullptr && array->data != nullptr && static_cast<const char*>(value) >= array->data &&
        static_cast<const char*>(value) < array->data + array->capacity * array->element_size) {
        // Elements of up to 64 bytes are held on the stack; larger ones take a heap block that is
        // freed after the store.
        held = array->element_size <= sizeof copy ? copy : static_cast<char*>(malloc(array->element_size));
        memcpy(held, value, array->element_size);
        value = held;
    }
    grow_for(array, array->size + 1);
    char* at = element_at(array, index);
    // With 5 elements and index 2, three elements move up one place; at index 5 nothing moves and
    // this is an append.
    memmove(at + array->element_size, at, (array->size - index) * array->element_size);
    store(array, at, value);
    array->size++;
    if (held != nullptr && held != copy) free(held);
    return at;
}

void tovi_array_remove(ToviArray* array, size_t index) {
    tovi_assert(array != nullptr && index < array->size);
    char* at = element_at(array, index);
    // With 5 elements and index 1, the last three move down one place. The capacity stays, so
    // later insertions can reuse the slot.
    memmove(at, at + array->element_size, (array->size - index - 1) * array->element_size);
    array->size--;
}

void tovi_array_clear(ToviArray* array) {
    tovi_assert(array != nullptr);
    free(array->data);
    array->data = nullptr;
    array->size = 0;
    array->capacity = 0;
}

// Allocates exactly the requested capacity, without the growth by half, and never shrinks.
void tovi_array_reserve(ToviArray* array, size_t capacity) {
    tovi_assert(array != nullptr);
    if (capacity <= array->capacity) return;
    size_t bytes = capacity * array->element_size;
    tovi_assert(array->element_size == 0 || bytes / array->element_size == capacity);
    array->data = static_cast<char*>(realloc(array->data, bytes > 0 ? bytes : 1));
    array->capacity = capacity;
}

}  // extern "C"
