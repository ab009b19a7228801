// The intercom link (see intercom.h): USART0 with RTS/CTS and DMA both ways, the sync line, the
// handshake, the transmit slot and its watchdog, the receive thread and the channel receivers.
//
// No error here is final. A bad frame is dropped and counted, a transmit the peer does not take
// within a second ends that frame, and a handshake the peer asked for may fail: each is logged once
// and published, and the link then waits for the peer's next sync request, which brings it back.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tovi/core/check.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/record.h>
#include <tovi_hal/tovi_hal_gpio.h>
#include <tovi_hal/tovi_hal_pins.h>
#include <tovi_hal/tovi_hal_serial_control.h>

#include "intercom_i.h"

static_assert(sizeof(IntercomFrame) == INTERCOM_FRAME_SIZE, "a frame is 1024 bytes on the wire");
static_assert(offsetof(IntercomFrame, data_size) == 1 && offsetof(IntercomFrame, data) == 3 &&
                  offsetof(IntercomFrame, check) == 1022,
              "frame layout");

#define TAG "IntercomSrv"
#define INTERCOM_RX_STACK_SIZE 2048u
#define INTERCOM_PHASE_TIMEOUT_MS 1000u
#define INTERCOM_TX_TIMEOUT_MS 1000u
#define INTERCOM_RETRY_MS 500u
#define INTERCOM_SETTLE_MS 100u
#define INTERCOM_PULSE_US 10u
// A sender whose frame is on the wire looks this often whether the watchdog ended it.
#define INTERCOM_TX_FAIL_POLL_TICKS 50u

const IntercomSyncSequence intercom_sync_sequences[2] = {
    {0x55, 5, true},
    {0xAA, 1, false},
};

extern "C" uint16_t intercom_crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0;
    for (size_t i = 0; i < size; i++) {
        const uint16_t a = (uint16_t)(data[i] ^ (crc >> 8));
        crc = (uint16_t)((crc << 8) ^ a ^ (a << 1) ^ (a << 2));
    }
    return crc;
}

// The check covers the channel, both size bytes and the used data bytes.
static uint16_t frame_check(const IntercomFrame* frame, size_t data_size) {
    return intercom_crc16(reinterpret_cast<const uint8_t*>(frame), data_size + 3);
}

extern "C" bool intercom_frame_is_valid(const IntercomFrame* frame) {
    const uint16_t size = frame->data_size;
    return size <= INTERCOM_FRAME_DATA_SIZE && frame->check == frame_check(frame, size);
}

static const char* error_message(IntercomError error) {
    switch (error) {
        case IntercomErrorSync:
            return "Externally requested sync failed";
        case IntercomErrorFraming:
            return "Corrupted frame received";
        case IntercomErrorTransmit:
            return "Other side has died";
        default:
            return "Unknown error";
    }
}

// Reported once per occurrence; the caller then goes on.
static void intercom_error(Intercom* instance, IntercomError error) {
    tovi_check(instance);
    if (instance->error_handling_disabled) {
        TOVI_LOG_E(TAG, "Intercom error in disabled state: %d", (int)error);
        return;
    }
    IntercomEvent event = {IntercomEventTypeError, error_message(error)};
    tovi_pubsub_publish(instance->pubsub, &event);
    TOVI_LOG_E(TAG, "%s", event.message);
}

// What a bad frame may show of itself: never its payload, which may be a passphrase.
static void dump_frame(const IntercomFrame* frame) {
    const uint16_t size = frame->data_size;
    const size_t covered = size <= INTERCOM_FRAME_DATA_SIZE ? size : INTERCOM_FRAME_DATA_SIZE;
    char text[96];
    snprintf(text, sizeof(text), "chan : %u\r\nsize : %u\r\ncheck: 0x%04X (computed 0x%04X)\r\n",
             (unsigned)frame->channel, (unsigned)size, (unsigned)frame->check,
             (unsigned)frame_check(frame, covered));
    tovi_log_puts(text);
}

// ---- Receive thread ----

static void rx_start(Intercom* instance) {
    tovi_hal_serial_dma_rx_start(instance->serial, reinterpret_cast<uint8_t*>(&instance->rx_frame),
                                 INTERCOM_FRAME_SIZE);
    instance->rx_running = true;
}

static void rx_frame(Intercom* instance) {
    IntercomFrame* frame = &instance->rx_frame;
    if (!intercom_frame_is_valid(frame)) {
        instance->stats.frames_dropped++;
        // A run of bad frames (the peer out of step until it resyncs) is one report.
        if (!instance->rx_out_of_step) {
            instance->rx_out_of_step = true;
            dump_frame(frame);
            intercom_error(instance, IntercomErrorFraming);
        }
        return;
    }
    instance->stats.frames_received++;
    instance->rx_out_of_step = false;
    const uint8_t channel = frame->channel;
    if (channel >= IntercomChannelMax) return;
    // Callback and context are read as one pair, so a receiver being replaced is never called with
    // the other one's context.
    const int32_t lock = tovi_kernel_lock();
    const IntercomChannelData receiver = instance->channels[channel];
    tovi_kernel_restore_lock(lock);
    if (receiver.rx_callback != NULL)
        receiver.rx_callback(frame->data, frame->data_size, receiver.callback_context);
}

static int32_t intercom_rx_thread(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    const uint32_t all =
        IntercomThreadFlagFrameReceived | IntercomThreadFlagSyncStarted | IntercomThreadFlagSyncFinished;
    for (;;) {
        const uint32_t flags = tovi_thread_flags_wait(all, ToviFlagWaitAny, ToviWaitForever);
        tovi_check((flags & ToviFlagError) == 0);
        // A completion that raced with a handshake's stop is stale: the handshake owns the port.
        if ((flags & IntercomThreadFlagFrameReceived) && instance->rx_running) {
            rx_frame(instance);
            rx_start(instance);
        }
        if (flags & IntercomThreadFlagSyncStarted) {
            tovi_hal_serial_dma_rx_stop(instance->serial);
            instance->rx_running = false;
            tovi_check(tovi_semaphore_release(instance->sync_semaphore) == ToviStatusOk);
        }
        if (flags & IntercomThreadFlagSyncFinished) {
            instance->rx_out_of_step = false;
            rx_start(instance);
            tovi_check(tovi_semaphore_release(instance->sync_semaphore) == ToviStatusOk);
        }
    }
    return 0;
}

// ---- Interrupt context ----

static void intercom_tx_callback(ToviHalSerialHandle* handle, ToviHalSerialTxEvent event, void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    if (event & ToviHalSerialTxEventComplete)
        tovi_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventFrameSent);
}

static void intercom_rx_callback(ToviHalSerialHandle* handle, ToviHalSerialRxEvent event, void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    if (event & ToviHalSerialRxEventData)
        tovi_thread_flags_set(tovi_thread_get_id(instance->rx_thread), IntercomThreadFlagFrameReceived);
}

static void intercom_sync_line_callback(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    tovi_check(instance);
    tovi_hal_gpio_remove_int_callback(&gpio_u5_irq);
    tovi_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventSyncRequested);
}

// ---- Handshake ("IntercomSrv") ----

static void intercom_sync_request(void) {
    tovi_hal_gpio_init(&gpio_u5_irq, GpioModeOutputOpenDrain, GpioPullNo, GpioSpeedLow);
    tovi_hal_gpio_write_open_drain(&gpio_u5_irq, false);
    tovi_delay_us(INTERCOM_PULSE_US);
    tovi_hal_gpio_write_open_drain(&gpio_u5_irq, true);
    tovi_hal_gpio_init(&gpio_u5_irq, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

static bool intercom_sync_sequence(ToviHalSerialHandle* serial, const IntercomSyncSequence* sequence) {
    const uint32_t start = tovi_get_tick();
    const uint32_t limit = tovi_ms_to_ticks(INTERCOM_PHASE_TIMEOUT_MS);
    bool send = true;
    for (;;) {
        if (tovi_get_tick() - start >= limit) return false;
        if (send) {
            if (tovi_hal_serial_tx(serial, &sequence->leader, 1, INTERCOM_PHASE_TIMEOUT_MS) != 1)
                return false;
            if (!tovi_hal_serial_tx_wait_complete(serial, INTERCOM_PHASE_TIMEOUT_MS)) return false;
            if (!sequence->repeat_leader) send = false;
        }
        if (tovi_hal_serial_rx_available(serial) && tovi_hal_serial_rx(serial) == sequence->leader)
            return true;
        tovi_delay_ms(sequence->interval);
    }
}

static void wait_rx_thread(Intercom* instance, uint32_t flag) {
    tovi_thread_flags_set(tovi_thread_get_id(instance->rx_thread), flag);
    tovi_check(tovi_semaphore_acquire(instance->sync_semaphore, ToviWaitForever) == ToviStatusOk);
}

static void arm_sync_line(Intercom* instance) {
    tovi_hal_gpio_add_int_callback(&gpio_u5_irq, GpioConditionFall, intercom_sync_line_callback, instance);
}

// The first handshake's news for the loops that wait for it (each told once).
static void tell_connected(Intercom* instance) {
    const int32_t lock = tovi_kernel_lock();
    const bool told = instance->connected_told;
    instance->connected_told = true;
    tovi_kernel_restore_lock(lock);
    if (told) return;
    // No waiter is added once the news is out, so the list stands still now.
    for (size_t i = 0; i < instance->connected_waiter_count; i++)
        tovi_event_loop_set_custom_event(instance->connected_waiters[i].loop,
                                         instance->connected_waiters[i].events);
}

// Runs with the transmit slot held by the link: before the first success, while the link is down,
// or taken by the caller.
static bool intercom_try_sync(Intercom* instance) {
    wait_rx_thread(instance, IntercomThreadFlagSyncStarted);
    bool ok = true;
    for (size_t i = 0; ok && i < sizeof(intercom_sync_sequences) / sizeof(intercom_sync_sequences[0]); i++) {
        ok = intercom_sync_sequence(instance->serial, &intercom_sync_sequences[i]);
    }
    if (ok) {
        arm_sync_line(instance);
        tovi_hal_serial_clear(instance->serial, ToviHalSerialDirectionTxRx);
        instance->is_initial_sync_done = true;
        instance->down = false;
        instance->stats.syncs++;
        tovi_delay_ms(INTERCOM_SETTLE_MS);
        tovi_semaphore_release(instance->tx_semaphore);
        tell_connected(instance);
    } else if (instance->is_initial_sync_done) {
        // The slot stays with the link, so senders wait (within their timeouts) for the peer's next
        // request, which the re-armed line lets in.
        instance->down = true;
        instance->stats.syncs_failed++;
        intercom_error(instance, IntercomErrorSync);
        arm_sync_line(instance);
    }
    wait_rx_thread(instance, IntercomThreadFlagSyncFinished);
    return ok;
}

// A handshake needs the transmit slot. While a sender holds it for a frame, the handshake waits for
// that frame's transmit-complete (or its watchdog), so leader bytes never mix into a DMA transmit.
static void intercom_sync_requested(Intercom* instance) {
    if (instance->down || tovi_semaphore_acquire(instance->tx_semaphore, 0) == ToviStatusOk) {
        intercom_try_sync(instance);
    } else {
        instance->sync_pending = true;
    }
}

// After a frame's end, a handshake that waited for it takes the slot over from the frame.
static void frame_done(Intercom* instance) {
    instance->tx_in_flight = false;
    if (instance->sync_pending) {
        instance->sync_pending = false;
        intercom_try_sync(instance);
    } else if (!instance->down) {
        tovi_semaphore_release(instance->tx_semaphore);
    }
}

static void intercom_tx_timeout(void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    tovi_check(instance);
    if (!instance->tx_in_flight) return;
    tovi_hal_serial_dma_tx_stop(instance->serial);
    tovi_hal_serial_clear(instance->serial, ToviHalSerialDirectionTx);
    instance->tx_failed_seq = instance->tx_queued_seq;
    instance->stats.frames_failed++;
    instance->down = true;
    intercom_error(instance, IntercomErrorTransmit);
    frame_done(instance);
}

static void intercom_custom_event(uint32_t events, void* context) {
    Intercom* instance = static_cast<Intercom*>(context);
    // The frame's end first: a handshake asked for in the same pass then finds the slot free.
    if ((events & IntercomCustomEventFrameSent) && instance->tx_in_flight) {
        tovi_event_loop_timer_stop(instance->tx_timer);
        instance->stats.frames_sent++;
        frame_done(instance);
    }
    if (events & IntercomCustomEventSyncRequested) intercom_sync_requested(instance);
    if (events & IntercomCustomEventDataAvailable) {
        instance->tx_in_flight = true;
        tovi_event_loop_timer_start(instance->tx_timer, tovi_ms_to_ticks(INTERCOM_TX_TIMEOUT_MS));
        tovi_hal_serial_dma_tx(instance->serial, reinterpret_cast<const uint8_t*>(&instance->tx_frame),
                               INTERCOM_FRAME_SIZE);
    }
}

// ---- Creation and the public calls ----

extern "C" Intercom* intercom_alloc(void) {
    Intercom* instance = new Intercom();
    instance->rx_thread =
        tovi_thread_alloc_service("IntercomRxSrv", INTERCOM_RX_STACK_SIZE, intercom_rx_thread, instance);
    instance->sync_semaphore = tovi_semaphore_alloc(1, 0);
    instance->tx_semaphore = tovi_semaphore_alloc(1, 0);
    instance->event_loop = tovi_event_loop_alloc();
    instance->tx_timer = tovi_event_loop_timer_alloc(instance->event_loop, intercom_tx_timeout,
                                                     ToviEventLoopTimerTypeOnce, instance);
    instance->serial = tovi_hal_serial_control_acquire(ToviHalSerialIdUsart0);
    tovi_check(instance->serial);
    instance->pubsub = tovi_pubsub_alloc();
    intercom_error_handling_enable(instance);

    tovi_event_loop_set_custom_event_callback(instance->event_loop, intercom_custom_event, instance);
    tovi_hal_serial_init(instance->serial, INTERCOM_BAUD_RATE);
    tovi_hal_serial_set_hw_flow_control(instance->serial, ToviHalSerialHwFlowControlRtsCts);
    tovi_hal_serial_set_callback(instance->serial, intercom_tx_callback, intercom_rx_callback, instance);

    tovi_thread_start(instance->rx_thread);
    tovi_record_create("intercom", instance);

    for (;;) {
        intercom_sync_request();
        if (intercom_try_sync(instance)) break;
        TOVI_LOG_E(TAG, "Initial sync failed, retrying in %ld ms", (long)INTERCOM_RETRY_MS);
        tovi_delay_ms(INTERCOM_RETRY_MS);
    }
    return instance;
}

extern "C" int32_t intercom_srv(void* arg) {
    Intercom* instance = intercom_alloc();
    tovi_event_loop_run(instance->event_loop);
    tovi_crash(TOVI_CRASH_KIND_FATAL);
}

extern "C" size_t intercom_tx(Intercom* instance, IntercomChannel channel, const void* data, size_t data_size,
                              uint32_t timeout) {
    tovi_check(instance);
    tovi_check(data);
    tovi_check(data_size > 0);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const uint32_t start = tovi_get_tick();
    size_t queued = 0;
    size_t last_chunk = 0;  // the chunk queued last, while it may still fail
    uint32_t last_seq = 0;
    for (;;) {
        ToviStatus status;
        for (;;) {
            if (last_chunk != 0 && instance->tx_failed_seq == last_seq) return queued - last_chunk;
            ToviWait left = timeout;
            if (timeout != ToviWaitForever) {
                const uint32_t elapsed = tovi_get_tick() - start;
                left = elapsed >= timeout ? 0 : timeout - elapsed;
            }
            const bool sliced = last_chunk != 0 && left > INTERCOM_TX_FAIL_POLL_TICKS;
            status =
                tovi_semaphore_acquire(instance->tx_semaphore, sliced ? INTERCOM_TX_FAIL_POLL_TICKS : left);
            if (status == ToviStatusOk || !sliced) break;
        }
        if (last_chunk != 0 && instance->tx_failed_seq == last_seq) {
            if (status == ToviStatusOk) tovi_semaphore_release(instance->tx_semaphore);
            return queued - last_chunk;
        }
        if (status != ToviStatusOk) return queued;

        const size_t rest = data_size - queued;
        const size_t chunk = rest < INTERCOM_FRAME_DATA_SIZE ? rest : INTERCOM_FRAME_DATA_SIZE;
        IntercomFrame* frame = &instance->tx_frame;
        memcpy(frame->data, bytes + queued, chunk);
        frame->data_size = (uint16_t)chunk;
        frame->channel = (uint8_t)channel;
        frame->check = frame_check(frame, chunk);
        last_seq = instance->tx_queued_seq + 1;
        instance->tx_queued_seq = last_seq;
        last_chunk = chunk;
        queued += chunk;
        tovi_event_loop_set_custom_event(instance->event_loop, IntercomCustomEventDataAvailable);

        if (queued == data_size) return data_size;
        if (timeout != ToviWaitForever && tovi_get_tick() - start >= timeout) return queued;
    }
}

extern "C" void intercom_set_rx_callback(Intercom* instance, IntercomChannel channel,
                                         IntercomRxCallback callback, void* context) {
    tovi_check(instance);
    tovi_check((unsigned)channel < IntercomChannelMax);
    const int32_t lock = tovi_kernel_lock();
    instance->channels[channel].callback_context = context;
    instance->channels[channel].rx_callback = callback;
    tovi_kernel_restore_lock(lock);
}

extern "C" void intercom_notify_connected(Intercom* instance, ToviEventLoop* loop, uint32_t events) {
    tovi_check(instance);
    tovi_check(loop);
    const int32_t lock = tovi_kernel_lock();
    const bool told = instance->connected_told;
    if (!told) {
        tovi_check(instance->connected_waiter_count < INTERCOM_CONNECTED_WAITERS);
        instance->connected_waiters[instance->connected_waiter_count].loop = loop;
        instance->connected_waiters[instance->connected_waiter_count].events = events;
        instance->connected_waiter_count++;
    }
    tovi_kernel_restore_lock(lock);
    if (told) tovi_event_loop_set_custom_event(loop, events);
}

extern "C" void intercom_error_handling_enable(Intercom* instance) {
    tovi_check(instance);
    instance->error_handling_disabled = false;
}

extern "C" ToviPubSub* intercom_get_pubsub(Intercom* instance) {
    tovi_check(instance);
    return instance->pubsub;
}

extern "C" const IntercomStats* intercom_get_stats(Intercom* instance) {
    tovi_check(instance);
    return &instance->stats;
}
