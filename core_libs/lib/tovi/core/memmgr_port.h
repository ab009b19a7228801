// What the heap needs of the RTOS and the core: its lock (suspend-all, which nests and works before the
// scheduler starts), the interrupt check and the current task.
#pragma once

// TEMPORARY until the host kernel is merged: no scheduler, never in an interrupt.
inline unsigned memmgr_port_depth;
inline bool memmgr_port_in_isr() {
    return false;
}
inline void memmgr_port_lock() {
    memmgr_port_depth++;
}
inline void memmgr_port_unlock() {
    memmgr_port_depth--;
}
inline void* memmgr_port_current_task() {
    return nullptr;
}
