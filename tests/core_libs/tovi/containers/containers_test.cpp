// The containers against the standard library's as reference models, on the firmware heap (which is
// back at its starting level once a container is freed).
#include <gtest/gtest.h>

#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <tovi/containers/array.h>
#include <tovi/containers/dict.h>
#include <tovi/containers/list.h>
#include <tovi/core/memmgr.h>

#include "fw_test.h"

namespace {

// Each random test applies the same operation to a firmware container and to a standard container
// that serves as its model, then compares the two after every step. The generators have fixed
// seeds, so a failing step comes back on the next run. Heap use is read before the container is
// allocated and again after it is freed, and the two readings must agree. Shorter tests cover
// empty containers, an array inserting its own element, and indexes that must end in the crash
// path.
struct Value {
    uint32_t a;
    uint16_t b;
};

// Call it before allocating the container. The probe block is already freed when the level is
// read, so it does not count as used. The models live on the host's heap and do not disturb the
// reading.
size_t heap_level() {
    memmgr_heap_free(memmgr_heap_malloc(1));  // sets the heap up on first use
    return memmgr_get_free_heap();
}

TEST(DictStr, RandomOperationsMatchStdMap) {
    size_t level = heap_level();
    ToviDictStr* d = tovi_dict_str_alloc(sizeof(Value));
    std::map<std::string, Value> model;
    std::mt19937 rng(5);
    std::map<std::string, Value*> where;  // entries never move, also when the table grows
    for (int step = 0; step < 6000; step++) {
        // Only 400 keys for 6000 steps, about 15 steps per key, so replacing, removing and
        // re-adding the same key all happen often.
        std::string key = "cmd" + std::to_string(rng() % 400);
        // Two of the four outcomes store and one removes, so a key's latest change is a store
        // about two times in three. The dictionary therefore settles near 267 of the 400 keys.
        switch (rng() % 4) {
            case 0:
            case 1: {
                Value v{static_cast<uint32_t>(rng()), static_cast<uint16_t>(step)};
                char buf[32];
                snprintf(buf, sizeof buf, "%s", key.c_str());
                Value* stored = static_cast<Value*>(tovi_dict_str_set(d, buf, &v));
                buf[0] = '#';  // the dictionary keeps its own copy of the key
                ASSERT_EQ(stored->a, v.a);
                // Has to run before the model is updated: afterwards the key would always be
                // present and its old address overwritten.
                if (model.count(key) == 1) ASSERT_EQ(stored, where[key]);  // replaced in place
                model[key] = v;
                where[key] = stored;
                break;
            }
            case 2:
                // The model's erase returns 1 or 0, so this one comparison removes the key on both
                // sides and checks the reported result, also for a key that is absent.
                ASSERT_EQ(tovi_dict_str_remove(d, key.c_str()), model.erase(key) == 1);
                where.erase(key);
                break;
            default: {
                Value* got = static_cast<Value*>(tovi_dict_str_get(d, key.c_str()));
                auto it = model.find(key);
                ASSERT_EQ(got != nullptr, it != model.end()) << key;
                // The assertion above has tied a non-null result to a found model entry, so the
                // iterator may be dereferenced here.
                if (got != nullptr) {
                    ASSERT_EQ(got, where[key]);
                    ASSERT_EQ(got->a, it->second.a);
                    ASSERT_EQ(got->b, it->second.b);
                }
            }
        }
        ASSERT_EQ(tovi_dict_str_size(d), model.size());
    }
    // the walk visits every entry exactly once, with its value
    std::set<std::string> seen;
    // A zeroed iterator starts the walk from the beginning.
    ToviDictStrIt it = {};
    while (tovi_dict_str_next(d, &it)) {
        ASSERT_TRUE(seen.insert(it.key).second) << it.key;
        // at() throws on a key the model lacks, where operator[] would quietly add it and change
        // the size compared below.
        ASSERT_EQ(static_cast<Value*>(it.value)->a, model.at(it.key).a);
    }
    // With no key repeated and each one known to the model, equal counts prove that none was
    // missed.
    EXPECT_EQ(seen.size(), model.size());
    EXPECT_FALSE(tovi_dict_str_next(d, &it));  // stays at the end
    EXPECT_EQ(it.key, nullptr);

    tovi_dict_str_clear(d);
    EXPECT_EQ(tovi_dict_str_size(d), 0u);
    EXPECT_EQ(tovi_dict_str_get(d, "cmd1"), nullptr);
    // Also shows that the dictionary can still be used after a clear.
    tovi_dict_str_set(d, "again", nullptr);
    EXPECT_EQ(static_cast<Value*>(tovi_dict_str_get(d, "again"))->a, 0u);  // NULL stores zeros
    tovi_dict_str_free(d);
    EXPECT_EQ(memmgr_get_free_heap(), level);
}

TEST(DictStr, EmptyKeyAndEmptyDictionary) {
    ToviDictStr* d = tovi_dict_str_alloc(sizeof(int));
    ToviDictStrIt it = {};
    EXPECT_FALSE(tovi_dict_str_next(d, &it));
    EXPECT_FALSE(tovi_dict_str_remove(d, "x"));
    int v = 9;
    tovi_dict_str_set(d, "", &v);
    EXPECT_EQ(*static_cast<int*>(tovi_dict_str_get(d, "")), 9);
    tovi_dict_str_free(d);
}

TEST(DictPtr, RandomOperationsMatchStdMap) {
    size_t level = heap_level();
    ToviDictPtr* d = tovi_dict_ptr_alloc(sizeof(size_t));
    std::map<const void*, size_t> model;
    // Only supplies distinct addresses to use as keys; the bytes are never read. The largest
    // offset is 8 * 511 = 4088, inside the 4096 bytes.
    std::vector<char> arena(4096);
    std::mt19937 rng(8);
    for (int step = 0; step < 6000; step++) {
        const void* key = &arena[8 * (rng() % 512)];
        // One step in eight uses NULL, about 750 of the 6000, while each arena address gets about
        // 10, so the NULL entry is stored and removed many times.
        if (rng() % 8 == 0) key = nullptr;  // NULL is a key like any other
        size_t v = rng();
        switch (rng() % 3) {
            case 0:
                tovi_dict_ptr_set(d, key, &v);
                model[key] = v;
                break;
            case 1:
                ASSERT_EQ(tovi_dict_ptr_remove(d, key), model.erase(key) == 1);
                break;
            default: {
                size_t* got = static_cast<size_t*>(tovi_dict_ptr_get(d, key));
                ASSERT_EQ(got != nullptr, model.count(key) == 1);
                if (got != nullptr) ASSERT_EQ(*got, model[key]);
            }
        }
        ASSERT_EQ(tovi_dict_ptr_size(d), model.size());
    }
    size_t walked = 0;
    ToviDictPtrIt it = {};
    while (tovi_dict_ptr_next(d, &it)) {
        ASSERT_EQ(*static_cast<size_t*>(it.value), model.at(it.key));
        walked++;
    }
    EXPECT_EQ(walked, model.size());
    tovi_dict_ptr_free(d);
    EXPECT_EQ(memmgr_get_free_heap(), level);
}

TEST(List, RandomOperationsMatchStdList) {
    size_t level = heap_level();
    ToviList* l = tovi_list_alloc(sizeof(int));
    std::list<int> model;
    std::mt19937 rng(2);
    // Reaches element i by i steps from the front, so i must be below the list's size; on an empty
    // list it may only be called with care for the null result.
    auto element_at = [&](size_t i) {
        void* e = tovi_list_first(l);
        while (i-- > 0) e = tovi_list_next(l, e);
        return e;
    };
    for (int step = 0; step < 3000; step++) {
        int v = static_cast<int>(rng() % 1000);
        // The empty case is split off because a remainder by zero is undefined.
        size_t i = model.empty() ? 0 : rng() % model.size();
        // Three outcomes insert and two remove, a net gain of about one element per five steps, so
        // the list ends near 600 elements.
        switch (rng() % 5) {
            case 0:
                EXPECT_EQ(*static_cast<int*>(tovi_list_push_front(l, &v)), v);
                model.push_front(v);
                break;
            case 1:
                tovi_list_push_back(l, &v);
                model.push_back(v);
                break;
            case 2:
                // On an empty list there is no element to insert before, so NULL is passed and the
                // new element must become the only one.
                tovi_list_insert_before(l, model.empty() ? nullptr : element_at(i), &v);
                model.insert(std::next(model.begin(), static_cast<long>(i)), v);
                break;
            default:
                // Leaves the switch only; the comparisons below still run for this step.
                if (model.empty()) break;
                tovi_list_remove(l, element_at(i));
                model.erase(std::next(model.begin(), static_cast<long>(i)));
        }
        ASSERT_EQ(tovi_list_size(l), model.size());
        std::vector<int> forward, backward;
        for (void* e = tovi_list_first(l); e != nullptr; e = tovi_list_next(l, e))
            forward.push_back(*static_cast<int*>(e));
        // Walks from the tail and inserts at the front, which restores forward order. A wrong
        // backward link shows up even when the forward links are right.
        for (void* e = tovi_list_last(l); e != nullptr; e = tovi_list_prev(l, e))
            backward.insert(backward.begin(), *static_cast<int*>(e));
        ASSERT_EQ(forward, std::vector<int>(model.begin(), model.end()));
        ASSERT_EQ(backward, forward);
    }
    tovi_list_clear(l);
    EXPECT_TRUE(tovi_list_empty(l));
    EXPECT_EQ(tovi_list_first(l), nullptr);
    tovi_list_push_back(l, nullptr);
    EXPECT_EQ(*static_cast<int*>(tovi_list_last(l)), 0);
    tovi_list_free(l);
    EXPECT_EQ(memmgr_get_free_heap(), level);
}

TEST(Array, RandomOperationsMatchStdVector) {
    size_t level = heap_level();
    ToviArray* a = tovi_array_alloc(sizeof(Value));
    std::vector<uint32_t> model;
    std::mt19937 rng(4);
    for (int step = 0; step < 4000; step++) {
        Value v{static_cast<uint32_t>(rng()), 1};
        size_t n = model.size();
        // Four outcomes add an element and one removes, so the array ends near 2400 elements and
        // has to grow many times.
        switch (rng() % 5) {
            case 0:
            case 1:
                tovi_array_push_back(a, &v);
                model.push_back(v.a);
                break;
            case 2: {
                // The remainder by n + 1 lets i equal n, which inserts at the end.
                size_t i = rng() % (n + 1);
                tovi_array_insert(a, i, &v);
                model.insert(model.begin() + static_cast<long>(i), v.a);
                break;
            }
            case 3:
                if (n == 0) break;
                {
                    // an element of the array itself, inserted while the storage may move
                    size_t from = rng() % n, to = rng() % (n + 1);
                    // The expected value is taken before either side shifts its elements.
                    uint32_t copy = model[from];
                    tovi_array_insert(a, to, tovi_array_get(a, from));
                    model.insert(model.begin() + static_cast<long>(to), copy);
                }
                break;
            default: {
                if (n == 0) break;
                size_t i = rng() % n;
                tovi_array_remove(a, i);
                model.erase(model.begin() + static_cast<long>(i));
            }
        }
        ASSERT_EQ(tovi_array_size(a), model.size());
        for (size_t k = 0; k < model.size(); k++)
            ASSERT_EQ(static_cast<Value*>(tovi_array_get(a, k))->a, model[k]);
    }
    tovi_array_clear(a);
    EXPECT_TRUE(tovi_array_empty(a));
    // Clearing must leave no storage behind, not just a size of zero.
    EXPECT_EQ(tovi_array_data(a), nullptr);
    tovi_array_free(a);
    EXPECT_EQ(memmgr_get_free_heap(), level);
}

TEST(Array, InsertingAnElementOfItselfCopiesItFirst) {
    ToviArray* a = tovi_array_alloc(sizeof(int));
    for (int i = 0; i < 4; i++) tovi_array_push_back(a, &i);  // full: the next insertion moves the storage
    // Element 3 holds 3 and goes to the front, giving 3 0 1 2 3. Were it read only after the
    // shift, its slot would already hold 2 and the result would start with 2.
    tovi_array_insert(a, 0, tovi_array_get(a, 3));
    std::vector<int> got;
    for (size_t k = 0; k < tovi_array_size(a); k++) got.push_back(*static_cast<int*>(tovi_array_get(a, k)));
    EXPECT_EQ(got, (std::vector<int>{3, 0, 1, 2, 3}));
    tovi_array_free(a);
}

TEST(Array, IndexOutOfRangeIsACrash) {
    ToviArray* a = tovi_array_alloc(sizeof(int));
    int v = 1;
    tovi_array_push_back(a, &v);
    // Each crash happens in a child process, so the parent's array still has one element for the
    // next check. Index 1 equals the size and is the first invalid one for get and remove.
    EXPECT_FW_CRASH(tovi_array_get(a, 1), "tovi_assert failed");
    EXPECT_FW_CRASH(tovi_array_remove(a, 1), "tovi_assert failed");
    // Insertion accepts an index equal to the size, so with one element 2 is the first that must
    // crash.
    EXPECT_FW_CRASH(tovi_array_insert(a, 2, &v), "tovi_assert failed");
    tovi_array_free(a);
}

}  // namespace
