// Growable array on the firmware heap, holding elements of one size contiguously.
//
// The storage grows by half when full, so appending stays linear. Element pointers are valid until the
// next insertion, removal or clear. An index out of range is a crash ("tovi_assert failed"). Nothing
// here locks: the owner serialises access.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviArray ToviArray;

ToviArray* tovi_array_alloc(size_t element_size);
void tovi_array_free(ToviArray* array);
size_t tovi_array_size(const ToviArray* array);
bool tovi_array_empty(const ToviArray* array);

// The element at index (index < size).
void* tovi_array_get(const ToviArray* array, size_t index);
// The first element, NULL when empty; the elements follow contiguously.
void* tovi_array_data(const ToviArray* array);

// Each stores a copy of value (NULL: zeros) and returns the stored element.
void* tovi_array_push_back(ToviArray* array, const void* value);
// Inserts at index (index <= size), moving the later elements up.
void* tovi_array_insert(ToviArray* array, size_t index, const void* value);

// Removes the element at index (index < size), moving the later elements down.
void tovi_array_remove(ToviArray* array, size_t index);
// Empties the array and releases its storage.
void tovi_array_clear(ToviArray* array);
// Makes room for at least capacity elements.
void tovi_array_reserve(ToviArray* array, size_t capacity);

#ifdef __cplusplus
}
#endif
