// The remote shell over channel 4.
//
// Two threads share the work. The link's receive thread runs the receiver: it checks each message,
// keeps the protocol's order (a Spawn opens a session, a Disconnect closes it, one session at a time),
// posts Spawn and Disconnect to the service's queue and writes keystrokes into a stream buffer; it
// never sends and never waits without a bound. The service thread creates and ends the shell, moves
// keystrokes from the stream into the shell's pipe, and the shell's output onto the link.
//
// Keystrokes belong to the session they were typed in: the receiver counts the bytes it has put into
// the stream and stamps every event with that count, so that the service discards, when a session
// closes, exactly the bytes typed before the close, and never hands them to the next shell.
#include <cli_intercom/cli_intercom.h>

#include <cli/shell/cli_shell.h>
#include <cli_pq9/cli_pq9.h>
#include <containers/pipe.h>
#include <intercom/intercom_sender.h>
#include <tovi/core/check.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/record.h>
#include <tovi/core/stream_buffer.h>

#define TAG "CliIntercom"

#define CLI_INTERCOM_QUEUE_SIZE 4
#define CLI_INTERCOM_RX_STREAM_SIZE 252
#define CLI_INTERCOM_PIPE_SIZE 1024
#define CLI_INTERCOM_MOVE_MAX 126
#define CLI_INTERCOM_DISCONNECT_TIMEOUT_MS 100
// How long the receiver waits for room in the keystroke stream before it drops what does not fit: the
// link's receive thread serves every channel, and a handshake waits for it.
#define CLI_INTERCOM_RX_WAIT_MS 100

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(CliIntercomInternalEvent) == 16, "an internal event is 16 bytes");
#endif
static_assert(sizeof(CliIntercomMessageType) == 1 && sizeof(CliIntercomInternalEventType) == 1,
              "the types are one byte");

struct CliIntercom {
    Intercom* intercom;
    CliRegistry* registry;
    ToviMessageQueue* msg_queue;
    ToviStreamBuffer* intercom_rx_stream;
    ToviEventLoop* event_loop;
    CliShell* cli_shell;
    PipeSide* own_pipe;
    ToviApiLock join_lock;

    // The protocol's state as the receiver keeps it, changed with the scheduler locked; the service
    // closes the session too when its shell ends by itself.
    bool rx_session_open;
    uint32_t rx_session;       // number of the session the last Spawn opened
    uint32_t rx_stream_total;  // keystroke bytes written into the stream so far (wraps)

    // The service thread's own.
    uint32_t session;       // the open shell's session
    uint32_t stream_taken;  // keystroke bytes taken out of the stream so far (wraps)
    bool stream_paused;     // the stream is not watched while the shell's pipe has no room
    IntercomSender sender;  // the shell's output on channel 4
};

namespace {

CliIntercom* g_instance;

// Both sides of the shared state are threads: holding the scheduler keeps them apart.
struct SchedulerLock {
    int32_t state;
    SchedulerLock() : state(tovi_kernel_lock()) {}
    ~SchedulerLock() { tovi_kernel_restore_lock(state); }
};

// ---- the receiver, on the link's receive thread ----

const char* const kTypeNames[] = {"Spawn", "Disconnect", "Data", "type 3"};

// Posts a Spawn or Disconnect in the protocol's order. The text of a refusal, or NULL.
//
// The channel has one session and no session number on the line, so a Spawn while a shell is open
// means the main controller has lost its session (it restarted, or its Disconnect never reached the
// line): the open shell ends as at a Disconnect, and the new one opens.
const char* post_protocol_event(CliIntercom* cli, bool spawn) {
    SchedulerLock lock;
    if (!spawn && !cli->rx_session_open) return "no shell is open";
    if (spawn && cli->rx_session_open) {
        if (tovi_message_queue_get_space(cli->msg_queue) < 2) return "the queue is full";
        CliIntercomInternalEvent end = {};
        end.type = CliIntercomInternalEventTypeProtocolDisconnect;
        end.protocol.stream_mark = cli->rx_stream_total;
        end.protocol.session = cli->rx_session;
        tovi_check(tovi_message_queue_put(cli->msg_queue, &end, 0) == ToviStatusOk);
        cli->rx_session_open = false;
    }
    CliIntercomInternalEvent event = {};
    event.type =
        spawn ? CliIntercomInternalEventTypeProtocolSpawn : CliIntercomInternalEventTypeProtocolDisconnect;
    event.protocol.stream_mark = cli->rx_stream_total;
    event.protocol.session = spawn ? cli->rx_session + 1 : cli->rx_session;
    if (tovi_message_queue_put(cli->msg_queue, &event, 0) != ToviStatusOk) return "the queue is full";
    cli->rx_session_open = spawn;
    cli->rx_session = event.protocol.session;
    return NULL;
}

void receive_keystrokes(CliIntercom* cli, const uint8_t* payload, size_t length) {
    bool open;
    {
        SchedulerLock lock;
        open = cli->rx_session_open;
    }
    if (!open) {
        TOVI_LOG_D(TAG, "Data dropped: no shell is open");
        return;
    }
    const size_t written = tovi_stream_buffer_send(cli->intercom_rx_stream, payload, length,
                                                   tovi_ms_to_ticks(CLI_INTERCOM_RX_WAIT_MS));
    {
        SchedulerLock lock;
        cli->rx_stream_total += (uint32_t)written;
    }
    if (written < length) TOVI_LOG_D(TAG, "Data dropped: %u bytes", (unsigned)(length - written));
}

void intercom_rx_callback(const void* data, size_t size, void* context) {
    CliIntercom* cli = (CliIntercom*)context;
    const uint8_t* bytes = (const uint8_t*)data;
    if (size == 0) {
        TOVI_LOG_D(TAG, "Empty frame dropped");
        return;
    }
    CliIntercomMessageType type;
    uint8_t length;
    cli_intercom_parse_status(bytes[0], &type, &length);
    const char* refusal = NULL;
    if (size != (size_t)length + 1) {
        refusal = "its size is not its length + 1";
    } else if (type == CliIntercomMessageTypeMAX) {
        refusal = "it is no message";
    } else if (type != CliIntercomMessageTypeData && length != 0) {
        refusal = "it has a length";
    } else if (type == CliIntercomMessageTypeData) {
        if (length != 0) receive_keystrokes(cli, bytes + 1, length);
        return;
    } else {
        refusal = post_protocol_event(cli, type == CliIntercomMessageTypeSpawn);
    }
    if (refusal) TOVI_LOG_D(TAG, "%s dropped: %s", kTypeNames[type], refusal);
}

// ---- the service thread ----

void on_stream(ToviEventLoopObject object, void* context);

void watch_stream(CliIntercom* cli) {
    tovi_event_loop_subscribe_stream_buffer(cli->event_loop, cli->intercom_rx_stream, ToviEventLoopEventIn,
                                            on_stream, cli);
    cli->stream_paused = false;
}

// Takes `count` bytes out of the stream and forgets them.
void discard_keystrokes(CliIntercom* cli, uint32_t count) {
    uint8_t scratch[32];
    while (count != 0) {
        const size_t step = count < sizeof(scratch) ? count : sizeof(scratch);
        const size_t got = tovi_stream_buffer_receive(cli->intercom_rx_stream, scratch, step, 0);
        tovi_check(got == step);
        cli->stream_taken += (uint32_t)got;
        count -= (uint32_t)got;
    }
}

// Forgets the keystrokes of every session up to `mark`.
void discard_keystrokes_until(CliIntercom* cli, uint32_t mark) {
    discard_keystrokes(cli, mark - cli->stream_taken);
}

void on_room_in_pipe(PipeSide* side, void* context) {
    CliIntercom* cli = (CliIntercom*)context;
    pipe_set_space_freed_callback(side, NULL, (ToviEventLoopEvent)0);
    watch_stream(cli);
}

void on_stream(ToviEventLoopObject object, void* context) {
    CliIntercom* cli = (CliIntercom*)context;
    size_t waiting;
    uint32_t pending;
    {
        SchedulerLock lock;
        waiting = tovi_stream_buffer_bytes_available(cli->intercom_rx_stream);
        pending = tovi_message_queue_get_count(cli->msg_queue);
    }
    // A queued Spawn or Disconnect decides first whom the bytes belong to.
    if (pending != 0) return;
    if (cli->own_pipe == NULL) {
        // Typed while the receiver still took the session for open, after its shell had ended.
        discard_keystrokes(cli, (uint32_t)waiting);
        return;
    }
    const size_t room = pipe_spaces_available(cli->own_pipe);
    if (room == 0) {
        // Nothing can move until the shell reads: wait for that rather than for more keystrokes.
        tovi_event_loop_unsubscribe(cli->event_loop, cli->intercom_rx_stream);
        cli->stream_paused = true;
        pipe_set_space_freed_callback(cli->own_pipe, on_room_in_pipe, (ToviEventLoopEvent)0);
        return;
    }
    size_t n = waiting < room ? waiting : room;
    if (n > CLI_INTERCOM_MOVE_MAX) n = CLI_INTERCOM_MOVE_MAX;
    uint8_t buffer[CLI_INTERCOM_MOVE_MAX];
    const size_t got = tovi_stream_buffer_receive(cli->intercom_rx_stream, buffer, n, 0);
    tovi_check(got == n);
    cli->stream_taken += (uint32_t)got;
    pipe_send(cli->own_pipe, buffer, got);
}

// Sends what waits in the shell's pipe, as Data messages. Output the link does not take in time is
// lost (logged once per outage, counted): a main controller that went slow never holds the service.
void forward_output(CliIntercom* cli, size_t limit) {
    uint8_t message[1 + CLI_INTERCOM_PAYLOAD_MAX];
    while (limit != 0) {
        size_t n = pipe_bytes_available(cli->own_pipe);
        if (n == 0) return;
        if (n > CLI_INTERCOM_PAYLOAD_MAX) n = CLI_INTERCOM_PAYLOAD_MAX;
        const size_t got = pipe_receive(cli->own_pipe, message + 1, n);
        tovi_check(got == n);
        message[0] = cli_intercom_construct_status(CliIntercomMessageTypeData, (uint8_t)got);
        intercom_sender_send(&cli->sender, cli->intercom, IntercomChannelCli, message, 1 + got,
                             tovi_ms_to_ticks(INTERCOM_SENDER_WAIT_MS));
        limit--;
    }
}

void on_shell_output(PipeSide* side, void* context) {
    forward_output((CliIntercom*)context, 1);
}

void close_pipe(CliIntercom* cli) {
    tovi_check(cli->own_pipe);
    if (cli->stream_paused) watch_stream(cli);
    pipe_detach_from_event_loop(cli->own_pipe);
    pipe_free(cli->own_pipe);
    cli->own_pipe = NULL;
}

void end_shell(CliIntercom* cli) {
    tovi_check(cli->cli_shell);
    cli_shell_join(cli->cli_shell);
    cli_shell_free(cli->cli_shell);
    cli->cli_shell = NULL;
}

void on_shell_ended(PipeSide* side, void* context) {
    CliIntercom* cli = (CliIntercom*)context;
    // The shell's last words ("exit") are still in the pipe.
    forward_output(cli, (size_t)-1);
    if (!cli_intercom_send_protocol_status(CliIntercomMessageTypeDisconnect,
                                           tovi_ms_to_ticks(CLI_INTERCOM_DISCONNECT_TIMEOUT_MS))) {
        TOVI_LOG_D(TAG, "Disconnect not sent");
    }
    close_pipe(cli);
    end_shell(cli);
    uint32_t mark;
    bool closed_here = false;
    {
        SchedulerLock lock;
        mark = cli->rx_stream_total;
        // Unless the peer has closed this session already (its Disconnect is queued), it is closed now.
        if (cli->rx_session_open && cli->rx_session == cli->session) {
            cli->rx_session_open = false;
            closed_here = true;
        }
    }
    if (closed_here) discard_keystrokes_until(cli, mark);
}

void handle_spawn(CliIntercom* cli, const CliIntercomInternalEvent* event) {
    TOVI_LOG_D(TAG, "ProtocolSpawn");
    if (cli->cli_shell != NULL) {
        TOVI_LOG_D(TAG, "Spawn refused: a shell is open");
        return;
    }
    discard_keystrokes_until(cli, event->protocol.stream_mark);
    cli->session = event->protocol.session;

    PipeSideBundle pipe = pipe_alloc(CLI_INTERCOM_PIPE_SIZE, 1);
    cli->own_pipe = pipe.alices_side;
    pipe_attach_to_event_loop(cli->own_pipe, cli->event_loop);
    pipe_set_callback_context(cli->own_pipe, cli);
    pipe_set_data_arrived_callback(cli->own_pipe, on_shell_output, (ToviEventLoopEvent)0);
    pipe_set_broken_callback(cli->own_pipe, on_shell_ended, ToviEventLoopEventFlagEdge);

    cli->cli_shell = cli_shell_alloc(cli_main_motd, NULL, pipe.bobs_side, cli->registry, NULL);
    cli_shell_free_pipe_on_exit(cli->cli_shell);
    cli_shell_set_prompt(cli->cli_shell, "917");
    cli_shell_start(cli->cli_shell);
}

void handle_disconnect(CliIntercom* cli, const CliIntercomInternalEvent* event) {
    TOVI_LOG_D(TAG, "ProtocolDisconnect");
    if (cli->own_pipe != NULL && cli->session == event->protocol.session) {
        close_pipe(cli);
        if (cli->join_lock) {
            tovi_event_flag_set(cli->join_lock, 1);
            cli->join_lock = NULL;
        }
        end_shell(cli);
    }
    discard_keystrokes_until(cli, event->protocol.stream_mark);
}

void on_event(ToviEventLoopObject object, void* context) {
    CliIntercom* cli = (CliIntercom*)context;
    CliIntercomInternalEvent event;
    if (tovi_message_queue_get(cli->msg_queue, &event, 0) != ToviStatusOk) return;
    switch (event.type) {
        case CliIntercomInternalEventTypeProtocolSpawn:
            handle_spawn(cli, &event);
            break;
        case CliIntercomInternalEventTypeProtocolDisconnect:
            handle_disconnect(cli, &event);
            break;
        case CliIntercomInternalEventTypeApiSpawn:
            TOVI_LOG_D(TAG, "ApiSpawn");
            tovi_crash(NULL);
        case CliIntercomInternalEventTypeApiJoin:
            TOVI_LOG_D(TAG, "ApiJoin");
            tovi_crash(NULL);
        default:
            tovi_crash(NULL);
    }
}

CliIntercom* cli_intercom_alloc(void) {
    CliIntercom* cli = new CliIntercom();
    cli->sender = INTERCOM_SENDER_INIT(TAG, "Output");
    cli->registry = (CliRegistry*)tovi_record_open("cli");
    cli->intercom = (Intercom*)tovi_record_open("intercom");
    g_instance = cli;

    cli->event_loop = tovi_event_loop_alloc();
    cli->msg_queue = tovi_message_queue_alloc(CLI_INTERCOM_QUEUE_SIZE, sizeof(CliIntercomInternalEvent));
    tovi_event_loop_subscribe_message_queue(cli->event_loop, cli->msg_queue, ToviEventLoopEventIn, on_event,
                                            cli);
    cli->intercom_rx_stream = tovi_stream_buffer_alloc(CLI_INTERCOM_RX_STREAM_SIZE, 1);
    watch_stream(cli);
    // The receiver comes last: it may run at once, and it needs the queue and the stream.
    intercom_set_rx_callback(cli->intercom, IntercomChannelCli, intercom_rx_callback, cli);
    tovi_record_create("cli_intercom", cli);
    return cli;
}

}  // namespace

extern "C" {

uint8_t cli_intercom_construct_status(CliIntercomMessageType type, uint8_t length) {
    tovi_assert(type <= CliIntercomMessageTypeData);
    tovi_assert(length <= CLI_INTERCOM_PAYLOAD_MAX);
    return (uint8_t)(length | type << 6);
}

void cli_intercom_parse_status(uint8_t status, CliIntercomMessageType* type, uint8_t* length) {
    *type = (CliIntercomMessageType)(status >> 6);
    *length = status & 0x3F;
}

bool cli_intercom_send_protocol(const void* data, size_t size, uint32_t timeout) {
    tovi_check(g_instance);
    const uint32_t wait = timeout == 0 ? ToviWaitForever : timeout;
    return intercom_tx(g_instance->intercom, IntercomChannelCli, data, size, wait) == size;
}

bool cli_intercom_send_protocol_status(CliIntercomMessageType type, uint32_t timeout) {
    tovi_assert(type <= CliIntercomMessageTypeDisconnect);
    const uint8_t status = cli_intercom_construct_status(type, 0);
    return cli_intercom_send_protocol(&status, 1, timeout);
}

bool cli_intercom_send_protocol_payload(CliIntercomMessageType type, const void* payload, size_t size,
                                        uint32_t timeout) {
    tovi_assert(type == CliIntercomMessageTypeData || size == 0);
    uint8_t message[1 + CLI_INTERCOM_PAYLOAD_MAX];
    message[0] = cli_intercom_construct_status(type, (uint8_t)size);
    const uint8_t* bytes = (const uint8_t*)payload;
    for (size_t i = 0; i < size; i++) message[1 + i] = bytes[i];
    return cli_intercom_send_protocol(message, 1 + size, timeout);
}

int32_t cli_intercom_srv(void* context) {
    CliIntercom* cli = cli_intercom_alloc();
    for (;;) tovi_event_loop_run(cli->event_loop);
}

}  // extern "C"
