// Doubly linked list on the firmware heap, holding values of one size.
//
// Each element is one heap block; an element is named by the pointer to its value, which stays valid
// until the element is removed. Nothing here locks: the owner serialises access. Element pointers
// passed in must belong to the list (checked only by assertion of non-NULL).
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ToviList ToviList;

ToviList* tovi_list_alloc(size_t value_size);
// Frees every element and the list.
void tovi_list_free(ToviList* list);
void tovi_list_clear(ToviList* list);
size_t tovi_list_size(const ToviList* list);
bool tovi_list_empty(const ToviList* list);

// Each inserts a copy of value (NULL: zeros) and returns the new element.
void* tovi_list_push_front(ToviList* list, const void* value);
void* tovi_list_push_back(ToviList* list, const void* value);
// Inserts before position; a NULL position appends.
void* tovi_list_insert_before(ToviList* list, void* position, const void* value);

// Unlinks and frees the element.
void tovi_list_remove(ToviList* list, void* element);

// Walking: NULL past either end.
void* tovi_list_first(const ToviList* list);
void* tovi_list_last(const ToviList* list);
void* tovi_list_next(const ToviList* list, const void* element);
void* tovi_list_prev(const ToviList* list, const void* element);

#ifdef __cplusplus
}
#endif
