// One rule for every sender on the link: a slow or vanished main controller costs a message, never a
// crash. Each send waits a bounded time; a message the link did not take (the main controller held its
// flow control past the link's watchdog, or the link is down) is lost, logged once per outage and
// counted, and the next message goes once the link is back.
//
// A sender keeps one IntercomSender per thread that sends (its state is not locked).
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <intercom/intercom.h>

#ifdef __cplusplus
extern "C" {
#endif

// How long a service's answer may wait for the link: longer than the link's watchdog (1000 ms), so a
// frame the main controller holds up is given up by the link, not cut short by its sender.
#define INTERCOM_SENDER_WAIT_MS 2000u

typedef struct {
    const char* tag;   // the sender's log tag
    const char* what;  // what is lost, first word of the log line ("Frame", "Response", ...)
    bool dropping;     // the last message was lost: the outage's line is out
    uint32_t lost;     // messages lost since start
} IntercomSender;

#define INTERCOM_SENDER_INIT(tag, what) \
    { (tag), (what), false, 0u }

// Sends `size` bytes on `channel`, waiting at most `timeout` ticks. True when the link took all of
// them. Otherwise the message is lost: counted, and the first loss of an outage logs (Warn, the
// sender's tag) "<what> for the main controller lost: <sent> of <size> bytes sent". Never from a
// receiver (see IntercomRxCallback).
bool intercom_sender_send(IntercomSender* sender, Intercom* intercom, IntercomChannel channel,
                          const void* data, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
