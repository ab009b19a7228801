// Inside the intercom link: the frame, the CRC-16, the link object and the error channel, shared by
// the link's source and its tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/pubsub.h>
#include <tovi/core/semaphore.h>
#include <tovi/core/thread.h>
#include <tovi_hal/tovi_hal_serial.h>

#include <intercom/intercom.h>

#ifdef __cplusplus
extern "C" {
#endif

#define INTERCOM_FRAME_SIZE 1024u
#define INTERCOM_FRAME_DATA_SIZE 1019u
#define INTERCOM_BAUD_RATE 11250000u

typedef struct __attribute__((packed)) {
    uint8_t channel;
    uint16_t data_size;
    uint8_t data[INTERCOM_FRAME_DATA_SIZE];
    uint16_t check;
} IntercomFrame;

typedef struct {
    uint8_t leader;
    uint32_t interval;  // ms between polls
    bool repeat_leader;
} IntercomSyncSequence;

typedef enum {
    IntercomErrorSync = 0,
    IntercomErrorFraming = 1,
    IntercomErrorTransmit = 2,
} IntercomError;

typedef enum __attribute__((packed)) {
    IntercomEventTypeError = 0,
} IntercomEventType;

// Published on the link's error channel.
typedef struct {
    IntercomEventType type;
    const char* message;
} IntercomEvent;

typedef enum {
    IntercomCustomEventSyncRequested = 1,
    IntercomCustomEventFrameSent = 2,
    IntercomCustomEventDataAvailable = 4,
} IntercomCustomEvent;

typedef enum {
    IntercomThreadFlagFrameReceived = 1,
    IntercomThreadFlagSyncStarted = 2,
    IntercomThreadFlagSyncFinished = 4,
} IntercomThreadFlag;

typedef struct {
    IntercomRxCallback rx_callback;
    void* callback_context;
} IntercomChannelData;

// Counters a test or a diagnostic may read; they only grow.
typedef struct {
    uint32_t frames_received;  // valid frames, delivered or not
    uint32_t frames_dropped;   // invalid frames
    uint32_t frames_sent;
    uint32_t frames_failed;  // transmits the watchdog ended
    uint32_t syncs;          // successful handshakes
    uint32_t syncs_failed;   // failed handshakes asked for by the peer
} IntercomStats;

struct Intercom {
    ToviThread* rx_thread;
    ToviSemaphore* sync_semaphore;
    ToviEventLoop* event_loop;
    ToviSemaphore* tx_semaphore;
    ToviEventLoopTimer* tx_timer;
    ToviHalSerialHandle* serial;
    ToviPubSub* pubsub;
    bool is_initial_sync_done;
    bool error_handling_disabled;
    IntercomChannelData channels[IntercomChannelMax];
    IntercomFrame tx_frame;
    IntercomFrame rx_frame;

    // Event loop only. The link is down after a transmit the watchdog ended or a failed handshake,
    // until the peer's next handshake succeeds; the slot is held meanwhile.
    bool tx_in_flight;
    bool sync_pending;  // the peer asked for a handshake while a sender held the slot
    bool down;
    // Sequence numbers of queued frames: the sender of a frame the watchdog ended learns it by these.
    volatile uint32_t tx_queued_seq;
    volatile uint32_t tx_failed_seq;
    // Loops told of the first handshake, and whether it has been told; under the kernel lock.
    struct {
        ToviEventLoop* loop;
        uint32_t events;
    } connected_waiters[INTERCOM_CONNECTED_WAITERS];
    size_t connected_waiter_count;
    bool connected_told;
    // Receive thread only.
    bool rx_running;
    bool rx_out_of_step;  // the last frame was invalid: further invalid frames are only counted
    IntercomStats stats;
};

extern const IntercomSyncSequence intercom_sync_sequences[2];

// CRC-16, polynomial 0x0007, initial value 0, MSB first, no reflection, no final XOR.
uint16_t intercom_crc16(const uint8_t* data, size_t size);
// Whether a received frame is whole: data_size below 1020 and the check matches.
bool intercom_frame_is_valid(const IntercomFrame* frame);

Intercom* intercom_alloc(void);
ToviPubSub* intercom_get_pubsub(Intercom* instance);
const IntercomStats* intercom_get_stats(Intercom* instance);

#ifdef __cplusplus
}
#endif
