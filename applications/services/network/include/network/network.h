// Network start-up: the network stack's thread runs once the record "network" exists. Services open
// that record (it holds no object) to wait for the stack.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Network Network;

// The second start-up hook: starts the network stack, then creates the record "network".
void network_on_system_start(void);
// The stack's init-done callback; `arg` is the start-up semaphore.
void network_tcpip_init_done_callback(void* arg);
// Called by a thread before it uses the network stack; nothing is needed here.
void network_init_current_thread(Network* instance);

#ifdef __cplusplus
}
#endif
