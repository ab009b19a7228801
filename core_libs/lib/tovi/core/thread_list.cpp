// Thread list and CPU statistics (see thread_list.h).
#include <tovi/core/thread_list.h>

#include <stdlib.h>
#include <string.h>

#include <FreeRTOS.h>
#include <task.h>

#include <tovi/containers/array.h>
#include <tovi/containers/dict.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/platform.h>

// Keeps one record per RTOS task and turns successive run-time counters into CPU shares. A refresh
// goes through tovi_thread_enumerate: it snapshots the tasks with the scheduler suspended, finds
// or creates the record of each, copies the status in and stamps it with the current tick.
// tovi_thread_list_process then drops records without that stamp and computes shares from the
// difference between the last two refreshes, so meaningful figures need at least two. The list
// does no locking of its own around its getters.
#define CPU_SHARE_LIMIT 200.0f
#define HEAP_NOT_TRACED 0xFFFFFFFFu

// Both containers hold pointers to the same heap records, so an insertion or removal must touch
// both. The array is the one walked to free the records.
struct ToviThreadList {
    ToviArray* items;     // ToviThreadListItem*, in first-seen order
    ToviDictPtr* search;  // task handle -> ToviThreadListItem*
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
};

ToviThreadList* tovi_thread_list_alloc(void) {
    ToviThreadList* list = (ToviThreadList*)calloc(1, sizeof(ToviThreadList));
    list->items = tovi_array_alloc(sizeof(ToviThreadListItem*));
    list->search = tovi_dict_ptr_alloc(sizeof(ToviThreadListItem*));
    return list;
}

static ToviThreadListItem* item_at(ToviThreadList* list, size_t index) {
    return *(ToviThreadListItem**)tovi_array_get(list->items, index);
}

static void item_free(ToviThreadListItem* item) {
    free(item->app_id);
    free(item);
}

void tovi_thread_list_free(ToviThreadList* list) {
    tovi_check(list);
    for (size_t i = 0; i < tovi_array_size(list->items); i++) item_free(item_at(list, i));
    tovi_array_free(list->items);
    tovi_dict_ptr_free(list->search);
    free(list);
}

size_t tovi_thread_list_size(ToviThreadList* list) {
    tovi_check(list);
    return tovi_array_size(list->items);
}

ToviThreadListItem* tovi_thread_list_get_at(ToviThreadList* list, size_t index) {
    tovi_check(list);
    tovi_check(index < tovi_array_size(list->items));
    return item_at(list, index);
}

// The returned record belongs to the list and stays valid until a refresh drops it or the list is
// freed. A new one is zeroed, so its first update leaves counter_previous at 0.
ToviThreadListItem* tovi_thread_list_get_or_insert(ToviThreadList* list, ToviThreadId thread) {
    tovi_check(list);
    ToviThreadListItem** found = (ToviThreadListItem**)tovi_dict_ptr_get(list->search, thread);
    if (found) return *found;
    ToviThreadListItem* item = (ToviThreadListItem*)calloc(1, sizeof(ToviThreadListItem));
    item->thread = thread;
    tovi_array_push_back(list->items, &item);
    tovi_dict_ptr_set(list->search, thread, &item);
    return item;
}

// Expects the records of living tasks to be stamped with this same tick beforehand; the others are
// freed here.
void tovi_thread_list_process(ToviThreadList* list, uint32_t runtime, uint32_t tick) {
    tovi_assert(list);
    list->runtime_previous = list->runtime_current;
    list->runtime_current = runtime;
    list->isr_previous = list->isr_current;
    list->isr_current = tovi_platform_time_in_isr_total();
    // Unsigned subtraction survives one counter wrap: from 0xFFFFFFF0 to 0x10 gives 0x20.
    const uint32_t interval = list->runtime_current - list->runtime_previous;

    size_t i = 0;
    while (i < tovi_array_size(list->items)) {
        ToviThreadListItem* item = item_at(list, i);
        if (item->tick != tick) {
            tovi_array_remove(list->items, i);
            // The key is read from the record, so this must come before item_free.
            tovi_dict_ptr_remove(list->search, item->thread);
            item_free(item);
            // The index stays put because removal moved the next record into this slot.
            continue;
        }
        const uint32_t delta = item->counter_current - item->counter_previous;
        // A zero previous counter means there is no baseline yet; without this test a new record
        // would be charged its whole run time since start.
        if (delta == 0 || item->counter_previous == 0 || item->counter_current == 0) {
            item->cpu = 0.0f;
        } else {
            float cpu = (float)delta / (float)interval * 100.0f;
            // A delta of 250 over an interval of 1000 gives 25. With an interval of 0 the division
            // yields infinity, which exceeds the limit and becomes 0 as well.
            item->cpu = cpu > CPU_SHARE_LIMIT ? 0.0f : cpu;
        }
        i++;
    }
}

// Returns a fraction, not a percentage as in the records' cpu: 250 of 1000 gives 0.25.
float tovi_thread_list_get_isr_time(ToviThreadList* list) {
    tovi_check(list);
    // A first refresh has no interval, as for the tasks: the interrupt total since start against a
    // run-time counter that started elsewhere (or wrapped since) is no share. Nor have two refreshes
    // at the same run-time counter.
    if (list->runtime_previous == 0) return 0.0f;
    const uint32_t interval = list->runtime_current - list->runtime_previous;
    if (interval == 0) return 0.0f;
    return (float)(list->isr_current - list->isr_previous) / (float)interval;
}

const char* tovi_thread_state_name(uint32_t state) {
    // The order must follow the RTOS's eTaskState values, which index this table.
    static const char* const NAMES[] = {"Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid"};
    return state < sizeof(NAMES) / sizeof(NAMES[0]) ? NAMES[state] : "?";
}

static void set_app_id(ToviThreadListItem* item, const char* app_id) {
    if (app_id == NULL) app_id = "";
    // An unchanged id keeps its existing copy, avoiding a free and an allocation at each refresh.
    // A new record has a NULL app_id, hence the first test.
    if (item->app_id && strcmp(item->app_id, app_id) == 0) return;
    free(item->app_id);
    item->app_id = strdup(app_id);
}

static void update_item(ToviThreadListItem* item, const TaskStatus_t* status, uint32_t tick) {
    item->thread = (ToviThreadId)status->xHandle;
    set_app_id(item, tovi_thread_get_appid(item->thread));
    strncpy(item->name, status->pcTaskName ? status->pcTaskName : "", sizeof(item->name) - 1);
    // strncpy adds no terminator when the name fills the space.
    item->name[sizeof(item->name) - 1] = '\0';
    item->priority = (ToviThreadPriority)status->uxCurrentPriority;
    const uintptr_t base = (uintptr_t)status->pxStackBase;
    const uintptr_t end = (uintptr_t)status->pxEndOfStack & ~(uintptr_t)7;
    item->stack_address = (uint32_t)base;
    const size_t heap = memmgr_heap_get_thread_memory(item->thread);
    item->heap = heap == HEAP_NOT_TRACED ? 0 : (uint32_t)heap;
    // The end address is that of the last stack word, so one word is added: base 0x20001000 and
    // end 0x200013F8 with 4-byte words give 1020 bytes.
    item->stack_size = (uint32_t)(end - base + sizeof(StackType_t));
    item->stack_min_free = tovi_thread_get_stack_space(item->thread);
    item->state = tovi_thread_state_name((uint32_t)status->eCurrentState);
    // The old reading must be saved before the next line overwrites it.
    item->counter_previous = item->counter_current;
    item->counter_current = (uint32_t)status->ulRunTimeCounter;
    item->tick = tick;
}

bool tovi_thread_enumerate(ToviThreadList* list) {
    tovi_check(list);
    tovi_check(!tovi_kernel_is_irq());

    // No task is created, deleted or runs during the snapshot; the heap nests with this lock.
    vTaskSuspendAll();
    const uint32_t tick = tovi_get_tick();
    const UBaseType_t count = uxTaskGetNumberOfTasks();
    TaskStatus_t* statuses = (TaskStatus_t*)malloc(count * sizeof(TaskStatus_t));
    uint32_t total = 0;
    // Returns 0 if the array is too small for the tasks, so the count is taken under the same
    // suspension.
    const UBaseType_t filled = uxTaskGetSystemState(statuses, count, &total);
    for (UBaseType_t i = 0; i < filled; i++) {
        update_item(tovi_thread_list_get_or_insert(list, (ToviThreadId)statuses[i].xHandle), &statuses[i],
                    tick);
    }
    free(statuses);
    // Must follow the whole loop, since a record not yet stamped would be dropped as a vanished
    // task.
    tovi_thread_list_process(list, (uint32_t)total, tick);
    xTaskResumeAll();
    return true;
}
