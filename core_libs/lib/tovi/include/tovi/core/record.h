// The record directory: components publish an object under a name once; anyone may open the name before
// or after, and an early opener waits until it is created. Records live until power-off.
//
// Records of this system: "intercom", "cli", "cli_intercom", "status_lights", "ble", "wifi" (a
// ToviPubSub of WifiState changes) and "network" (NULL: a barrier created once the network stack runs).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Creates the directory; called once by tovi_init.
void tovi_record_init(void);

// Publishes `data` (may be NULL) under `name` and wakes every waiting opener. A name can be created
// with a non-NULL object only once; a name whose stored object is NULL may be created again.
void tovi_record_create(const char* name, void* data);

// The object published under `name`, waiting forever until it is created.
void* tovi_record_open(const char* name);

#ifdef __cplusplus
}
#endif
