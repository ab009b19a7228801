// Both dictionaries share one chained hash table: an array of buckets, each a singly linked chain of
// entries. An entry is one heap block: its header, the value, and (for text keys) the key's bytes, so an
// insertion costs one allocation and entries never move. The bucket array doubles when the table holds
// more entries than buckets.
#include <tovi/containers/dict.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/containers/hash.h>
#include <tovi/core/check.h>

namespace {

// Maps text or pointer keys to values of one fixed size, held as raw bytes. The public functions
// check their arguments and pass on to the table templates, where StrKeys or PtrKeys decides how a
// key is hashed, compared and stored. Set, get and remove share one lookup, which yields the link
// that leads to an entry, so the same result serves for reading and for unlinking. Because growth
// relinks entries without copying them, a value pointer holds until its entry is removed or the
// table is cleared. Iteration walks the buckets in order, so its sequence follows the hashes and
// not the insertions.
struct alignas(8) Entry {
    Entry* next;
    size_t hash;
    const void* key;  // the pointer key, or the text key stored after the value
};

// Must be a power of two: bucket indexes are taken with the mask count - 1, and doubling keeps the
// count a power of two.
constexpr size_t kFirstBuckets = 8;

struct Table {
    Entry** buckets;
    size_t bucket_count;
    size_t size;
    size_t value_size;
};

// Rounds up to a multiple of 8: 5 becomes 8, 8 stays 8, 0 stays 0.
size_t round8(size_t n) {
    return (n + 7) & ~static_cast<size_t>(7);
}

// The alignment of Entry makes its size a multiple of 8, so the value starts at a multiple of 8
// from the start of the block.
void* entry_value(Entry* e) {
    return reinterpret_cast<char*>(e) + sizeof(Entry);
}

// No buckets are allocated here; the first insertion does that through table_grow.
void table_init(Table* t, size_t value_size) {
    t->buckets = nullptr;
    t->bucket_count = 0;
    t->size = 0;
    t->value_size = value_size;
}

// Leaves the table as table_init does, with value_size kept, so it can be filled again afterwards.
void table_clear(Table* t) {
    for (size_t i = 0; i < t->bucket_count; i++) {
        Entry* e = t->buckets[i];
        while (e != nullptr) {
            Entry* next = e->next;
            free(e);
            e = next;
        }
    }
    free(t->buckets);
    t->buckets = nullptr;
    t->bucket_count = 0;
    t->size = 0;
}

// Reuses the stored hashes, so no key is read again. Entries are pushed at the head of their new
// chain, which can change their order within it.
void table_grow(Table* t) {
    size_t count = t->bucket_count == 0 ? kFirstBuckets : t->bucket_count * 2;
    Entry** buckets = static_cast<Entry**>(calloc(count, sizeof(Entry*)));
    for (size_t i = 0; i < t->bucket_count; i++) {
        Entry* e = t->buckets[i];
        while (e != nullptr) {
            Entry* next = e->next;
            // Going from 8 to 16 buckets, hashes 13 and 21 part: both were in bucket 5 (mask 7),
            // but with mask 15 they go to 13 and 5.
            size_t b = e->hash & (count - 1);
            e->next = buckets[b];
            buckets[b] = e;
            e = next;
        }
    }
    free(t->buckets);
    t->buckets = buckets;
    t->bucket_count = count;
}

// Key operations of one dictionary kind.
struct StrKeys {
    static size_t hash(const void* key) { return tovi_hash_str(static_cast<const char*>(key)); }
    static bool equal(const void* a, const void* b) {
        return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    }
    // Counts the terminator, so "abc" takes 4 bytes; store copies the same number.
    static size_t extra(const void* key) { return strlen(static_cast<const char*>(key)) + 1; }
    static const void* store(const void* key, void* room) {
        memcpy(room, key, strlen(static_cast<const char*>(key)) + 1);
        return room;
    }
};

// Compares addresses, not what they point to. Nothing is copied, so the pointed-to object stays
// the caller's, and null is a key like the others.
struct PtrKeys {
    static size_t hash(const void* key) { return tovi_hash_ptr(key); }
    static bool equal(const void* a, const void* b) { return a == b; }
    static size_t extra(const void*) { return 0; }
    static const void* store(const void* key, void*) { return key; }
};

// Returns the address of the pointer that leads to the entry, either a bucket slot or the next
// field of the entry before it, or null when the key is absent. The result is good only until the
// chains change.
template <typename K>
Entry** table_find(const Table* t, const void* key, size_t hash) {
    // Before the first insertion there is no bucket array, and the mask would be computed from 0 -
    // 1.
    if (t->bucket_count == 0) return nullptr;
    Entry** link = &t->buckets[hash & (t->bucket_count - 1)];
    for (; *link != nullptr; link = &(*link)->next) {
        // Comparing the hashes first spares the full key comparison for most other entries in the
        // chain.
        if ((*link)->hash == hash && K::equal((*link)->key, key)) return link;
    }
    return nullptr;
}

// Overwrites the value in place when the key exists, leaving the stored key and the entry's
// address as they were; otherwise links a new entry at the head of its chain. Returns the stored
// value in both cases.
template <typename K>
void* table_set(Table* t, const void* key, const void* value) {
    size_t hash = K::hash(key);
    Entry** link = table_find<K>(t, key, hash);
    void* stored;
    if (link != nullptr) {
        stored = entry_value(*link);
    } else {
        // The ninth entry in 8 buckets triggers the doubling to 16. This has to come before the
        // bucket index is computed below, because the mask changes with it.
        if (t->size >= t->bucket_count) table_grow(t);
        size_t value_room = round8(t->value_size);
        Entry* e = static_cast<Entry*>(malloc(sizeof(Entry) + value_room + K::extra(key)));
        e->hash = hash;
        e->key = K::store(key, reinterpret_cast<char*>(e) + sizeof(Entry) + value_room);
        size_t b = hash & (t->bucket_count - 1);
        e->next = t->buckets[b];
        t->buckets[b] = e;
        t->size++;
        stored = entry_value(e);
    }
    if (value != nullptr) {
        // The value may be the very bytes already stored under this key, as when a pointer from a
        // get is passed back, so the copy must allow overlap.
        memmove(stored, value, t->value_size);
    } else {
        memset(stored, 0, t->value_size);
    }
    return stored;
}

template <typename K>
void* table_get(const Table* t, const void* key) {
    Entry** link = table_find<K>(t, key, K::hash(key));
    return link != nullptr ? entry_value(*link) : nullptr;
}

// Writing through the found link unlinks the first entry of a chain and a later one alike. Value
// and text key go with the entry's block; the bucket array never shrinks.
template <typename K>
bool table_remove(Table* t, const void* key) {
    Entry** link = table_find<K>(t, key, K::hash(key));
    if (link == nullptr) return false;
    Entry* e = *link;
    *link = e->next;
    free(e);
    t->size--;
    return true;
}

// Advances (bucket, entry); returns the next entry or NULL at the end.
Entry* table_next(const Table* t, size_t* bucket, void** cursor) {
    Entry* e = static_cast<Entry*>(*cursor);
    // Reads the entry returned last, so that entry must still exist: removing it between two calls
    // leaves the cursor on freed memory. Growth in between relinks the chains, so entries could be
    // skipped or seen twice.
    if (e != nullptr) e = e->next;
    while (e == nullptr && *bucket < t->bucket_count) e = t->buckets[(*bucket)++];
    // If bucket were left equal to bucket_count, a later growth would let a finished iteration
    // resume in the new buckets.
    if (e == nullptr) *bucket = SIZE_MAX;  // stays at the end on further calls
    *cursor = e;
    return e;
}

}  // namespace

struct ToviDictStr {
    Table table;
};

struct ToviDictPtr {
    Table table;
};

extern "C" {

ToviDictStr* tovi_dict_str_alloc(size_t value_size) {
    ToviDictStr* d = static_cast<ToviDictStr*>(malloc(sizeof(ToviDictStr)));
    table_init(&d->table, value_size);
    return d;
}

void tovi_dict_str_free(ToviDictStr* dict) {
    tovi_assert(dict != nullptr);
    table_clear(&dict->table);
    free(dict);
}

void* tovi_dict_str_set(ToviDictStr* dict, const char* key, const void* value) {
    tovi_assert(dict != nullptr && key != nullptr);
    return table_set<StrKeys>(&dict->table, key, value);
}

void* tovi_dict_str_get(const ToviDictStr* dict, const char* key) {
    tovi_assert(dict != nullptr && key != nullptr);
    return table_get<StrKeys>(&dict->table, key);
}

bool tovi_dict_str_remove(ToviDictStr* dict, const char* key) {
    tovi_assert(dict != nullptr && key != nullptr);
    return table_remove<StrKeys>(&dict->table, key);
}

size_t tovi_dict_str_size(const ToviDictStr* dict) {
    tovi_assert(dict != nullptr);
    return dict->table.size;
}

void tovi_dict_str_clear(ToviDictStr* dict) {
    tovi_assert(dict != nullptr);
    table_clear(&dict->table);
}

// The key handed out is the copy inside the entry, so it lives as long as the entry does. At the
// end both key and value are set to null.
bool tovi_dict_str_next(const ToviDictStr* dict, ToviDictStrIt* it) {
    tovi_assert(dict != nullptr && it != nullptr);
    Entry* e = table_next(&dict->table, &it->bucket, &it->entry);
    it->key = e != nullptr ? static_cast<const char*>(e->key) : nullptr;
    it->value = e != nullptr ? entry_value(e) : nullptr;
    return e != nullptr;
}

ToviDictPtr* tovi_dict_ptr_alloc(size_t value_size) {
    ToviDictPtr* d = static_cast<ToviDictPtr*>(malloc(sizeof(ToviDictPtr)));
    table_init(&d->table, value_size);
    return d;
}

void tovi_dict_ptr_free(ToviDictPtr* dict) {
    tovi_assert(dict != nullptr);
    table_clear(&dict->table);
    free(dict);
}

// Only the dictionary is checked, since a null key is valid here, unlike in the text variant.
void* tovi_dict_ptr_set(ToviDictPtr* dict, const void* key, const void* value) {
    tovi_assert(dict != nullptr);
    return table_set<PtrKeys>(&dict->table, key, value);
}

void* tovi_dict_ptr_get(const ToviDictPtr* dict, const void* key) {
    tovi_assert(dict != nullptr);
    return table_get<PtrKeys>(&dict->table, key);
}

bool tovi_dict_ptr_remove(ToviDictPtr* dict, const void* key) {
    tovi_assert(dict != nullptr);
    return table_remove<PtrKeys>(&dict->table, key);
}

size_t tovi_dict_ptr_size(const ToviDictPtr* dict) {
    tovi_assert(dict != nullptr);
    return dict->table.size;
}

void tovi_dict_ptr_clear(ToviDictPtr* dict) {
    tovi_assert(dict != nullptr);
    table_clear(&dict->table);
}

// A null key can be a real entry, so the end is told by the return value and not by the key.
bool tovi_dict_ptr_next(const ToviDictPtr* dict, ToviDictPtrIt* it) {
    tovi_assert(dict != nullptr && it != nullptr);
    Entry* e = table_next(&dict->table, &it->bucket, &it->entry);
    it->key = e != nullptr ? e->key : nullptr;
    it->value = e != nullptr ? entry_value(e) : nullptr;
    return e != nullptr;
}

}  // extern "C"
