// The intercom link: the only path between this chip and the main controller. Fixed 1024-byte frames
// on USART0, each addressed to one of 16 channels and protected by a CRC-16, after a sync handshake.
// The link knows nothing of any payload; each channel has at most one receiver.
//
// Users reach the link with tovi_record_open("intercom"), which waits until the link exists.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/core/event_loop.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    IntercomChannelInput = 0,         // input events, sent only by this side
    IntercomChannelWifi = 1,          // Wi-Fi requests and responses
    IntercomChannelWifiData = 2,      // raw Wi-Fi data frames
    IntercomChannelStatusLights = 3,  // status-light commands, received only
    IntercomChannelCli = 4,           // remote-shell messages
    IntercomChannelBle = 5,           // Bluetooth Low Energy frames
    IntercomChannelCryptoBackup = 6,  // key-backup frames
    IntercomChannelDebug = 15,        // no receiver and no sender
    IntercomChannelMax = 16,          // number of channel slots, not a channel
} IntercomChannel;

typedef struct Intercom Intercom;

// A channel's receiver. `data` points into the link's receive frame and is valid only during the
// call; `size` is the frame's data_size; `context` is the pointer given with the receiver.
//
// A receiver runs on the link's receive thread "IntercomRxSrv". It checks, copies and signals its
// service, and it never sends on the link (intercom_tx) nor waits without a bound: a handshake holds
// the transmit slot while it waits for that thread's acknowledgement, so a send from a receiver
// deadlocks the whole link, and a wait without a bound stalls every channel.
typedef void (*IntercomRxCallback)(const void* data, size_t size, void* context);

// Service entry of "IntercomSrv": creates the link, publishes it as the record "intercom" and runs
// its event loop for good.
int32_t intercom_srv(void* arg);

// Sends `data_size` bytes on `channel`, split into frames of at most 1019 bytes. Returns the number
// of bytes queued for sending: less than `data_size` only when `timeout` (ticks; ToviWaitForever
// waits without limit) ran out or the link failed the frame. Before the first handshake every
// sender waits. Callable from any thread but a receiver, not from an interrupt.
size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                   uint32_t timeout);

// Sets (or, with NULL, clears) the receiver of `channel`, replacing any earlier one; safe while
// frames arrive (a frame goes to the old receiver with its context or to the new one with its own).
// The receiver runs on "IntercomRxSrv" and never sends on the link nor waits without a bound: a
// handshake holds the transmit slot while it waits for that thread (see IntercomRxCallback).
void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel, IntercomRxCallback callback,
                              void* context);

// Sets the custom event bits `events` on `loop` once the link's first handshake has succeeded, or at
// once when it has already. A sender whose messages wait for a main controller that has not come
// yet (rather than being lost to one that went slow) keeps them until then instead of waiting in a
// send. At most INTERCOM_CONNECTED_WAITERS loops; any thread, not an interrupt.
#define INTERCOM_CONNECTED_WAITERS 4
void intercom_notify_connected(Intercom* instance, ToviEventLoop* loop, uint32_t events);

// Clears the link's error-handling-disabled flag; called once at creation.
void intercom_error_handling_enable(Intercom* instance);

#ifdef __cplusplus
}
#endif
