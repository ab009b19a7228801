// Thread-local storage pointers. They live in the firmware-visible control block, so they stay
// readable after the task is deleted.
#include "kernel_internal.h"
#include "task.h"

using namespace kern;

extern "C" {

void vTaskSetThreadLocalStoragePointer(TaskHandle_t xTaskToSet, BaseType_t xIndex, void* pvValue) {
    kernel_entry();
    KASSERT(xIndex >= 0 && xIndex < configNUM_THREAD_LOCAL_STORAGE_POINTERS);
    TcbBlock* b = xTaskToSet ? reinterpret_cast<TcbBlock*>(xTaskToSet) : task_of(nullptr)->block;
    b->tls[xIndex] = pvValue;
}

void* pvTaskGetThreadLocalStoragePointer(TaskHandle_t xTaskToQuery, BaseType_t xIndex) {
    kernel_entry();
    if (xIndex < 0 || xIndex >= configNUM_THREAD_LOCAL_STORAGE_POINTERS) return nullptr;
    TcbBlock* b = xTaskToQuery ? reinterpret_cast<TcbBlock*>(xTaskToQuery) : task_of(nullptr)->block;
    return b->tls[xIndex];
}

}  // extern "C"
