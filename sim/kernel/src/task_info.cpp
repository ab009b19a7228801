// Introspection of tasks: names, priorities, states, stack high-water marks and the system state
// that the thread list shows.
#include <algorithm>

#include "kernel_internal.h"
#include "task.h"

namespace kern {
namespace {

// The fewer free words of two measurements: the host stack the task's code runs on, scaled to the
// given stack (task_stacks.cpp), and the given stack block itself, whose words still holding the
// creation's fill are free (firmware code may use the block directly).
UBaseType_t high_water_mark(Task* t) {
    UBaseType_t max = (UBaseType_t)(t->stack_end - t->stack) + 1;
    if (t->wm_override) return std::min(t->wm_value, max);
    UBaseType_t n = 0;
    while (n < max && t->stack[n] == kStackFill) n++;
    return std::min<UBaseType_t>(n, host_stack_free_words(t));
}

eTaskState state_of(Task* t) {
    if (t == g_current && g_started) return eRunning;
    switch (t->state) {
        case State::Ready:
            return eReady;
        case State::Blocked:
            return eBlocked;
        case State::Suspended:
            return eSuspended;
    }
    return eInvalid;
}

}  // namespace
}  // namespace kern

using namespace kern;

extern "C" {

TaskHandle_t xTaskGetIdleTaskHandle(void) {
    kernel_entry();
    KASSERT(g_idle != nullptr);
    return g_idle->handle;
}

char* pcTaskGetName(TaskHandle_t xTaskToQuery) {
    kernel_entry();
    TcbBlock* b =
        xTaskToQuery ? reinterpret_cast<TcbBlock*>(xTaskToQuery) : (g_current ? g_current->block : nullptr);
    KASSERT(b != nullptr);
    return b->name;
}

UBaseType_t uxTaskGetNumberOfTasks(void) {
    kernel_entry();
    return (UBaseType_t)g_all.size();
}

UBaseType_t uxTaskPriorityGet(const TaskHandle_t xTask) {
    kernel_entry();
    return task_of(xTask)->prio;
}

eTaskState eTaskGetState(TaskHandle_t xTask) {
    kernel_entry();
    Task* t = task_or_null(xTask);
    return t ? state_of(t) : eDeleted;
}

UBaseType_t uxTaskGetStackHighWaterMark(TaskHandle_t xTask) {
    kernel_entry();
    return high_water_mark(task_of(xTask));
}

UBaseType_t uxTaskGetSystemState(TaskStatus_t* const pxTaskStatusArray, const UBaseType_t uxArraySize,
                                 uint32_t* const pulTotalRunTime) {
    kernel_entry();
    if (uxArraySize < g_all.size()) return 0;
    std::vector<Task*> order;
    for (int p = configMAX_PRIORITIES - 1; p >= 0; p--)
        for (Task* t : g_ready[p]) order.push_back(t);
    for (auto& d : g_delayed) order.push_back(d.second);
    for (Task* t : g_all)
        if (std::find(order.begin(), order.end(), t) == order.end()) order.push_back(t);
    UBaseType_t n = 0;
    for (Task* t : order) {
        TaskStatus_t& s = pxTaskStatusArray[n++];
        s.xHandle = t->handle;
        s.pcTaskName = t->block->name;
        s.xTaskNumber = t->number;
        s.eCurrentState = state_of(t);
        s.uxCurrentPriority = t->prio;
        s.uxBasePriority = t->base_prio;
        s.ulRunTimeCounter = t->run_time;
        s.pxStackBase = t->stack;
        s.pxEndOfStack = t->stack_end;
        s.usStackHighWaterMark = (uint16_t)high_water_mark(t);
    }
    if (pulTotalRunTime) *pulTotalRunTime = sim::cyccnt_peek();
    return n;
}

}  // extern "C"
