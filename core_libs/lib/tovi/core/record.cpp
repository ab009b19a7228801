// The record directory.
#include <tovi/core/record.h>

#include <stdint.h>
#include <stdlib.h>

#include <tovi/containers/dict.h>
#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/mutex.h>

#define RECORD_FLAG_READY 1u

namespace {

// An entry is made by whichever of create and open asks for the name first, so it can exist with
// no data while openers already wait on its flags.
struct ToviRecordData {
    ToviEventFlag* flags;
    void* data;
    uint32_t holders_count;
};

struct ToviRecord {
    ToviMutex* mutex;
    ToviDictStr* records;  // name (own copy) -> ToviRecordData*
};

ToviRecord* tovi_record = NULL;

void lock(void) {
    tovi_check(tovi_mutex_acquire(tovi_record->mutex, ToviWaitForever) == ToviStatusOk);
}

void unlock(void) {
    tovi_check(tovi_mutex_release(tovi_record->mutex) == ToviStatusOk);
}

// Under the directory mutex. Entries are never removed, so the pointer stays valid outside it.
ToviRecordData* find_or_add(const char* name) {
    ToviRecordData** found = (ToviRecordData**)tovi_dict_str_get(tovi_record->records, name);
    if (found) return *found;
    ToviRecordData* record = (ToviRecordData*)calloc(1, sizeof(ToviRecordData));
    record->flags = tovi_event_flag_alloc();
    tovi_dict_str_set(tovi_record->records, name, &record);
    return record;
}

}  // namespace

// Has to run once, before any create or open: both check the pointer set here, and a second call
// fails its own check.
void tovi_record_init(void) {
    tovi_check(tovi_record == NULL);
    tovi_record = (ToviRecord*)calloc(1, sizeof(ToviRecord));
    tovi_record->mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    tovi_record->records = tovi_dict_str_alloc(sizeof(ToviRecordData*));
}

void tovi_record_create(const char* name, void* data) {
    tovi_check(tovi_record);
    tovi_check(name);
    lock();
    ToviRecordData* record = find_or_add(name);
    tovi_check(record->data == NULL);
    // The data is stored before the flag is set, so an opener released by the flag finds the
    // pointer in place.
    record->data = data;
    tovi_event_flag_set(record->flags, RECORD_FLAG_READY);
    unlock();
}

void* tovi_record_open(const char* name) {
    tovi_check(tovi_record);
    tovi_check(name);
    lock();
    ToviRecordData* record = find_or_add(name);
    record->holders_count++;
    unlock();

    // The wait happens after unlock because tovi_record_create needs the same mutex to set the
    // flag; waiting inside it would block both sides for good. ToviFlagNoClear leaves the flag
    // set, so later openers pass at once.
    uint32_t result = tovi_event_flag_wait(record->flags, RECORD_FLAG_READY,
                                           ToviFlagWaitAny | ToviFlagNoClear, ToviWaitForever);
    tovi_check(result == RECORD_FLAG_READY);
    return record->data;
}
