// Bounded sends on the link (see intercom_sender.h).
#include <intercom/intercom_sender.h>

#include <tovi/core/check.h>
#include <tovi/core/log.h>

// Compares the byte count from intercom_tx with the size asked for, and keeps the outcome in the
// sender for the next call.
extern "C" bool intercom_sender_send(IntercomSender* sender, Intercom* intercom, IntercomChannel channel,
                                     const void* data, size_t size, uint32_t timeout) {
    tovi_check(sender);
    const size_t sent = intercom_tx(intercom, channel, data, size, timeout);
    if (sent == size) {
        sender->dropping = false;
        return true;
    }
    // A partial send counts as one loss: 1500 bytes with no slot for the second frame in time
    // gives 1019.
    sender->lost++;
    if (!sender->dropping)
        TOVI_LOG_W(sender->tag, "%s for the main controller lost: %u of %u bytes sent", sender->what,
                   (unsigned)sent, (unsigned)size);
    sender->dropping = true;
    return false;
}
