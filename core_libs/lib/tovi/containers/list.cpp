// Each element is a node header followed by the value; the list is a ring through a sentinel node, so
// insertion and removal need no special cases at the ends.
#include <tovi/containers/list.h>

#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>

namespace {

// The 8-byte alignment also rounds sizeof(Node) up to a multiple of 8, so a value placed right
// after the header is 8-aligned whenever the block itself is.
struct alignas(8) Node {
    Node* prev;
    Node* next;
};

// Inverse of value_of. It only steps back over the header, so the element must be a pointer this
// module returned and not yet removed.
Node* node_of(const void* element) {
    return reinterpret_cast<Node*>(const_cast<char*>(static_cast<const char*>(element)) - sizeof(Node));
}

void* value_of(Node* n) {
    return reinterpret_cast<char*>(n) + sizeof(Node);
}

}  // namespace

struct ToviList {
    Node ring;  // sentinel: ring.next is the first element, ring.prev the last
    size_t size;
    size_t value_size;
};

namespace {

void* insert_before_node(ToviList* list, Node* at, const void* value) {
    // A value size of 0 still reserves one byte, which keeps the returned pointer inside the
    // block.
    Node* n = static_cast<Node*>(malloc(sizeof(Node) + (list->value_size > 0 ? list->value_size : 1)));
    if (value != nullptr) {
        memcpy(value_of(n), value, list->value_size);
    } else {
        // A null value gives a zeroed element, which the caller can fill in through the returned
        // pointer.
        memset(value_of(n), 0, list->value_size);
    }
    // at->prev is read twice before it is overwritten, so this order matters. In an empty list at
    // and at->prev are both the sentinel, and the four writes leave ring.next and ring.prev
    // pointing at n.
    n->next = at;
    n->prev = at->prev;
    at->prev->next = n;
    at->prev = n;
    list->size++;
    return value_of(n);
}

}  // namespace

extern "C" {

ToviList* tovi_list_alloc(size_t value_size) {
    ToviList* list = static_cast<ToviList*>(malloc(sizeof(ToviList)));
    // An empty list is a sentinel linked to itself, so the links are never null.
    list->ring.prev = list->ring.next = &list->ring;
    list->size = 0;
    list->value_size = value_size;
    return list;
}

void tovi_list_free(ToviList* list) {
    tovi_assert(list != nullptr);
    tovi_list_clear(list);
    free(list);
}

void tovi_list_clear(ToviList* list) {
    tovi_assert(list != nullptr);
    Node* n = list->ring.next;
    while (n != &list->ring) {
        // The link must be read before its node is freed.
        Node* next = n->next;
        free(n);
        n = next;
    }
    list->ring.prev = list->ring.next = &list->ring;
    list->size = 0;
}

size_t tovi_list_size(const ToviList* list) {
    tovi_assert(list != nullptr);
    return list->size;
}

bool tovi_list_empty(const ToviList* list) {
    return tovi_list_size(list) == 0;
}

void* tovi_list_push_front(ToviList* list, const void* value) {
    tovi_assert(list != nullptr);
    return insert_before_node(list, list->ring.next, value);
}

void* tovi_list_push_back(ToviList* list, const void* value) {
    tovi_assert(list != nullptr);
    return insert_before_node(list, &list->ring, value);
}

// A null position stands for the end, so the value is appended.
void* tovi_list_insert_before(ToviList* list, void* position, const void* value) {
    tovi_assert(list != nullptr);
    return insert_before_node(list, position != nullptr ? node_of(position) : &list->ring, value);
}

// Frees the element, so a caller walking the list must fetch the next one first. Pointers to other
// elements stay valid.
void tovi_list_remove(ToviList* list, void* element) {
    tovi_assert(list != nullptr && element != nullptr && list->size > 0);
    Node* n = node_of(element);
    n->prev->next = n->next;
    n->next->prev = n->prev;
    list->size--;
    free(n);
}

void* tovi_list_first(const ToviList* list) {
    tovi_assert(list != nullptr);
    // In an empty ring this link leads to the sentinel, which has no value behind it.
    return list->size > 0 ? value_of(list->ring.next) : nullptr;
}

void* tovi_list_last(const ToviList* list) {
    tovi_assert(list != nullptr);
    return list->size > 0 ? value_of(list->ring.prev) : nullptr;
}

void* tovi_list_next(const ToviList* list, const void* element) {
    tovi_assert(list != nullptr && element != nullptr);
    Node* n = node_of(element)->next;
    return n != &list->ring ? value_of(n) : nullptr;
}

void* tovi_list_prev(const ToviList* list, const void* element) {
    tovi_assert(list != nullptr && element != nullptr);
    Node* n = node_of(element)->prev;
    return n != &list->ring ? value_of(n) : nullptr;
}

}  // extern "C"
