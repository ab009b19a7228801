// The remote shell: the main controller opens a command shell on this chip through channel 4 of the
// intercom link. One message per frame: byte 0 holds the type (bits 7-6) and the payload length (bits
// 5-0), the payload follows. Spawn opens the shell, Data carries keystrokes in and output out, and
// either side ends it with Disconnect. At most one remote shell at a time.
//
// The service runs in the thread "CliIntercomSrv" and publishes itself as the record "cli_intercom".
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>
#include <tovi/core/event_flag.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PipeSide PipeSide;

typedef enum __attribute__((packed)) {
    CliIntercomMessageTypeSpawn = 0,       // main controller: open a remote shell
    CliIntercomMessageTypeDisconnect = 1,  // either side: close it
    CliIntercomMessageTypeData = 2,        // terminal bytes, either way
    CliIntercomMessageTypeMAX = 3,         // not a message
} CliIntercomMessageType;

// Longest payload of one message.
#define CLI_INTERCOM_PAYLOAD_MAX 63

typedef enum __attribute__((packed)) {
    CliIntercomInternalEventTypeProtocolSpawn = 0,
    CliIntercomInternalEventTypeProtocolDisconnect = 1,
    CliIntercomInternalEventTypeApiSpawn = 2,  // reserved
    CliIntercomInternalEventTypeApiJoin = 3,   // reserved
} CliIntercomInternalEventType;

typedef enum {
    CliIntercomSpawnStatusOk = 0,
    CliIntercomSpawnStatusChannelTaken = 1,
    CliIntercomSpawnStatusTimeout = 2,
} CliIntercomSpawnStatus;

// One entry of the service's internal queue (4 entries).
typedef struct {
    CliIntercomInternalEventType type;
    ToviApiLock api_lock;
    union {
        struct {
            PipeSide** pipe;
            CliIntercomSpawnStatus* status;
        } api;
        // Where the keystroke stream stood when the receiver took the message, and the session it
        // opened or closed: keystrokes are delivered to the session they were typed in, and no other.
        struct {
            uint32_t stream_mark;
            uint32_t session;
        } protocol;
    };
} CliIntercomInternalEvent;

typedef struct CliIntercom CliIntercom;

// Service entry: creates the service object and runs its event loop for good.
int32_t cli_intercom_srv(void* context);

// length | type << 6; a type above Data or a length above 63 is an assertion failure.
uint8_t cli_intercom_construct_status(CliIntercomMessageType type, uint8_t length);
void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, uint8_t* length);

// The senders go through the link of the one service object, once it exists.
// intercom_tx on channel 4; timeout 0 waits without limit. True when every byte was queued.
bool cli_intercom_send_protocol(const void* data, size_t size, uint32_t timeout);
// A Spawn or Disconnect message (any other type is an assertion failure).
bool cli_intercom_send_protocol_status(CliIntercomMessageType type, uint32_t timeout);
// The status byte and the payload in one frame; only Data carries a payload (any other type with a
// payload is an assertion failure).
bool cli_intercom_send_protocol_payload(CliIntercomMessageType type, const void* payload, size_t size,
                                        uint32_t timeout);

#ifdef __cplusplus
}
#endif
