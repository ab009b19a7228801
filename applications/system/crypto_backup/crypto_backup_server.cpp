// The key-backup server.
//
// Everything the link delivers is checked before it is used: a frame shorter than the request header
// is answered with Nack, and a Write must stay within the 512 data bytes it carries and within the key
// area. A Read that fails part-way ends with a Nack, so the peer never takes a short stream for a
// whole backup. The server holds the processor through the one hold count with a hold of its own.
#include <crypto_backup/crypto_backup_server.h>

#include <stdlib.h>
#include <string.h>

#include <intercom/intercom.h>
#include <intercom/intercom_sender.h>
#include <sl_si91x_driver.h>
#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/record.h>
#include <tovi/core/thread.h>

#include <tovi_hal/tovi_hal_nwp.h>

#define TAG "CryptoBackupServer"

static_assert(sizeof(CryptoBackupEvent) == 524);

namespace {

constexpr uint32_t kKeyAreaStart = TOVI_HAL_NWP_KEY_AREA_START;
constexpr uint32_t kKeyAreaSize = TOVI_HAL_NWP_KEY_AREA_SIZE;
static_assert(kKeyAreaStart == 0, "addresses of the channel count from the key area's start");
constexpr uint32_t kPacingMs = 10;
constexpr uint32_t kQueueDepth = 4;
constexpr uint32_t kStackSize = 2048;

// A request as received: the bytes the link delivered (at most one frame's worth) and their count.
struct Request {
    uint32_t size;
    CryptoBackupEvent frame;
};

struct CryptoBackupServer {
    Intercom* intercom;
    ToviMessageQueue* queue;
    ToviThread* thread;
    Request request;  // the one being served
    CryptoBackupEvent reply;
    IntercomSender sender;      // replies on channel 6 (the server's thread)
    volatile uint32_t dropped;  // requests that found the queue full (the link's receive thread)
};

// A reply the link does not take in time is lost (logged once per outage, counted); false then.
bool send(CryptoBackupServer* s, const CryptoBackupEvent* frame) {
    tovi_check(s);
    tovi_check(frame);
    return intercom_sender_send(&s->sender, s->intercom, IntercomChannelCryptoBackup, frame, sizeof(*frame),
                                tovi_ms_to_ticks(INTERCOM_SENDER_WAIT_MS));
}

bool answer(CryptoBackupServer* s, uint32_t cmd) {
    memset(&s->reply, 0, sizeof(s->reply));
    s->reply.cmd = cmd;
    return send(s, &s->reply);
}

void serve_read(CryptoBackupServer* s) {
    TOVI_LOG_D(TAG, "Get command received");
    if (!tovi_hal_nwp_is_initialized()) {
        TOVI_LOG_E(TAG, "NWP is not initialized");
        answer(s, CryptoBackupCmdNack);
        return;
    }
    // A stream whose reply was lost is over: the peer has timed out on it.
    if (!answer(s, CryptoBackupCmdAsk)) return;
    tovi_delay_ms(kPacingMs);
    uint32_t packets = 0;
    for (uint32_t offset = kKeyAreaStart; offset < kKeyAreaSize; offset += CRYPTO_BACKUP_DATA_SIZE) {
        memset(&s->reply, 0, sizeof(s->reply));
        const sl_status_t status =
            sl_si91x_command_to_read_common_flash(offset, CRYPTO_BACKUP_DATA_SIZE, s->reply.data);
        if (status != SL_STATUS_OK) {
            TOVI_LOG_E(TAG, "Failed to read from NWP flash: 0x%08lx", (unsigned long)status);
            answer(s, CryptoBackupCmdNack);
            return;
        }
        s->reply.cmd = CryptoBackupCmdRead;
        s->reply.data_size = CRYPTO_BACKUP_DATA_SIZE;
        if (!send(s, &s->reply)) return;
        packets++;
        TOVI_LOG_T(TAG, "Transmitted %d packets, %ld  bytes", (int)packets,
                   (long)(packets * CRYPTO_BACKUP_DATA_SIZE));
        tovi_delay_ms(kPacingMs);
    }
}

void serve_write(CryptoBackupServer* s) {
    TOVI_LOG_D(TAG, "Set command received");
    const CryptoBackupEvent& r = s->request.frame;
    const uint32_t carried = s->request.size - CRYPTO_BACKUP_HEADER_SIZE;
    if (r.data_size > CRYPTO_BACKUP_DATA_SIZE || r.data_size > carried || r.address > kKeyAreaSize ||
        r.data_size > kKeyAreaSize - r.address) {
        TOVI_LOG_E(TAG, "Write refused: %lu bytes at 0x%08lx", (unsigned long)r.data_size,
                   (unsigned long)r.address);
        answer(s, CryptoBackupCmdNack);
        return;
    }
    if (!tovi_hal_nwp_is_initialized()) {
        TOVI_LOG_E(TAG, "NWP is not initialized");
        answer(s, CryptoBackupCmdNack);
        return;
    }
    const sl_status_t status = sl_si91x_command_to_write_common_flash(r.address, const_cast<uint8_t*>(r.data),
                                                                      (uint16_t)r.data_size, 0);
    if (status != SL_STATUS_OK) {
        TOVI_LOG_E(TAG, "Failed to write to NWP flash: 0x%08lx", (unsigned long)status);
        answer(s, CryptoBackupCmdNack);
        return;
    }
    answer(s, CryptoBackupCmdAsk);
}

void serve(CryptoBackupServer* s) {
    TOVI_LOG_D(TAG, "Start");
    if (s->request.size < CRYPTO_BACKUP_HEADER_SIZE) {
        TOVI_LOG_E(TAG, "Short request: %lu bytes", (unsigned long)s->request.size);
        answer(s, CryptoBackupCmdNack);
        return;
    }
    const uint32_t cmd = s->request.frame.cmd;
    TOVI_LOG_D(TAG, "Cmd: %d", (int)cmd);
    switch (cmd) {
        case CryptoBackupCmdRead:
            serve_read(s);
            break;
        case CryptoBackupCmdWrite:
            serve_write(s);
            break;
        case CryptoBackupCmdNwpInit: {
            TOVI_LOG_D(TAG, "NWP Init command received");
            const uint32_t status = tovi_hal_nwp_hold(ToviHalNwpUserKeyBackup);
            if (status == SL_STATUS_OK || status == SL_STATUS_ALREADY_INITIALIZED) {
                answer(s, CryptoBackupCmdAsk);
            } else {
                TOVI_LOG_E(TAG, "NWP is not initialized");
                answer(s, CryptoBackupCmdNack);
            }
            break;
        }
        case CryptoBackupCmdNwpDeinit:
            TOVI_LOG_D(TAG, "NWP Deinit command received");
            tovi_hal_nwp_release(ToviHalNwpUserKeyBackup);
            answer(s, CryptoBackupCmdAsk);
            break;
        case CryptoBackupCmdUserDataWipe: {
            TOVI_LOG_D(TAG, "User Data Wipe command received");
            const sl_status_t status =
                sl_si91x_command_to_write_common_flash(kKeyAreaStart, nullptr, kKeyAreaSize, 1);
            if (status == SL_STATUS_OK) {
                TOVI_LOG_D(TAG, "Wiped NWP flash");
                answer(s, CryptoBackupCmdAsk);
            } else {
                TOVI_LOG_E(TAG, "Failed to wipe NWP flash: 0x%08lx", (unsigned long)status);
                answer(s, CryptoBackupCmdNack);
            }
            break;
        }
        default:
            TOVI_LOG_E(TAG, "Unknown command: %d", (int)cmd);
            answer(s, CryptoBackupCmdError);
            break;
    }
    TOVI_LOG_D(TAG, "Stopping thread");
}

int32_t server_thread(void* context) {
    CryptoBackupServer* s = static_cast<CryptoBackupServer*>(context);
    tovi_assert(s);
    for (;;) {
        if (tovi_message_queue_get(s->queue, &s->request, ToviWaitForever) == ToviStatusOk) serve(s);
    }
    return 0;
}

// Every object of the server, its thread started; the receiver is set after.
CryptoBackupServer* crypto_backup_server_alloc() {
    CryptoBackupServer* s = new CryptoBackupServer();
    s->sender = INTERCOM_SENDER_INIT(TAG, "Reply");
    s->queue = tovi_message_queue_alloc(kQueueDepth, sizeof(Request));
    s->intercom = static_cast<Intercom*>(tovi_record_open("intercom"));
    s->thread = tovi_thread_alloc_service("CryptoBackup", kStackSize, server_thread, s);
    tovi_thread_start(s->thread);
    return s;
}

}  // namespace

extern "C" {

void crypto_backup_server_rx_callback(const void* data, size_t size, void* context) {
    tovi_check(data);
    tovi_check(context);
    CryptoBackupServer* s = static_cast<CryptoBackupServer*>(context);
    // Static: the receive thread's stack is not the place for a frame.
    static Request incoming;
    memset(&incoming, 0, sizeof(incoming));
    incoming.size = (uint32_t)size;
    memcpy(&incoming.frame, data, size < sizeof(incoming.frame) ? size : sizeof(incoming.frame));
    if (tovi_message_queue_put(s->queue, &incoming, 0) != ToviStatusOk) {
        s->dropped = s->dropped + 1;
        TOVI_LOG_E(TAG, "Busy: request dropped");
    }
}

int32_t crypto_backup_server_init(void* arg) {
    TOVI_LOG_I(TAG, "Server Init");
    CryptoBackupServer* s = crypto_backup_server_alloc();
    intercom_set_rx_callback(s->intercom, IntercomChannelCryptoBackup, crypto_backup_server_rx_callback, s);
    return 0;
}

}  // extern "C"
