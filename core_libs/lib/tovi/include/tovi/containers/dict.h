// Hash dictionaries on the firmware heap: one keyed by text, one keyed by pointer value.
//
// Values are held by value: a dictionary is made for one value size, and every entry stores that many
// bytes, copied in on insertion. The text dictionary keeps its own copy of each key. Lookups return a
// pointer to the stored value, valid until that entry is removed or the dictionary is freed (entries do
// not move when the dictionary grows). The walk order is the dictionary's own bucket order: neither
// sorted nor the order of insertion. A dictionary must not change while it is walked, except that the
// walker may change the values it is given. Nothing here locks: the owner serialises access.
// Allocation never fails (the heap crashes instead), so no operation reports a lack of memory.
#pragma once

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- text keys ---------------------------------------------------------------------------------

typedef struct ToviDictStr ToviDictStr;

// Position of a walk; start it zero-filled ({0}) and pass it to tovi_dict_str_next.
typedef struct {
    const char* key;  // the current entry's key, NUL-terminated
    void* value;      // the current entry's value
    size_t bucket;    // private
    void* entry;      // private
} ToviDictStrIt;

ToviDictStr* tovi_dict_str_alloc(size_t value_size);
void tovi_dict_str_free(ToviDictStr* dict);

// Inserts or replaces the value of key (value NULL stores zeros); returns the stored value.
void* tovi_dict_str_set(ToviDictStr* dict, const char* key, const void* value);
// The stored value of key, or NULL.
void* tovi_dict_str_get(const ToviDictStr* dict, const char* key);
// Removes key; false when it was absent.
bool tovi_dict_str_remove(ToviDictStr* dict, const char* key);
size_t tovi_dict_str_size(const ToviDictStr* dict);
void tovi_dict_str_clear(ToviDictStr* dict);
// Advances the walk; false (and it->key, it->value NULL) after the last entry.
bool tovi_dict_str_next(const ToviDictStr* dict, ToviDictStrIt* it);

// ---- pointer keys ------------------------------------------------------------------------------

typedef struct ToviDictPtr ToviDictPtr;

typedef struct {
    const void* key;
    void* value;
    size_t bucket;  // private
    void* entry;    // private
} ToviDictPtrIt;

ToviDictPtr* tovi_dict_ptr_alloc(size_t value_size);
void tovi_dict_ptr_free(ToviDictPtr* dict);
void* tovi_dict_ptr_set(ToviDictPtr* dict, const void* key, const void* value);
void* tovi_dict_ptr_get(const ToviDictPtr* dict, const void* key);
bool tovi_dict_ptr_remove(ToviDictPtr* dict, const void* key);
size_t tovi_dict_ptr_size(const ToviDictPtr* dict);
void tovi_dict_ptr_clear(ToviDictPtr* dict);
bool tovi_dict_ptr_next(const ToviDictPtr* dict, ToviDictPtrIt* it);

#ifdef __cplusplus
}
#endif
