// "log [level]": streams the log into the shell until Ctrl-C, optionally at another level meanwhile.
//
// The handler runs in whichever thread logs, under the log's lock, and in the crash path with
// interrupts masked. It therefore never waits for the reader: what does not fit into the pipe is
// dropped and counted, and the count is written into the stream between two lines once there is room.
#include <cli_commands_common/cli_commands_common.h>

#include <stdio.h>

#include <cli/cli.h>
#include <containers/pipe.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/string.h>

namespace {

const char* const kUsage[] = {
    "<log> — start logging using the current level from the system settings",
    "<log error> — only critical errors and other important messages",
    "<log warn> — non-critical errors and warnings including <log error>",
    "<log info> — non-critical information including <log warn>",
    "<log default> — the default system log level (equivalent to <log info>)",
    "<log debug> — debug information including <log info> (may impact system performance)",
    "<log trace> — system traces including <log debug> (may impact system performance)",
};

struct LogStream {
    PipeSide* pipe;
    uint32_t dropped;        // bytes not yet reported
    bool input_line_start;   // the next piece of log text begins a line
    bool output_line_start;  // the last byte in the pipe ended a line
};

int format_dropped(char* buffer, size_t size, const LogStream* stream) {
    return snprintf(buffer, size, "%s[%lu bytes dropped]\r\n", stream->output_line_start ? "" : "\r\n",
                    (unsigned long)stream->dropped);
}

void log_stream_handler(const uint8_t* data, size_t size, void* context) {
    // No waiting and no lock is possible here, and the crash report must get past this handler.
    if (tovi_kernel_is_irq_or_masked()) return;
    LogStream* stream = (LogStream*)context;
    if (size == 0) return;

    if (stream->dropped != 0 && stream->input_line_start) {
        char note[40];
        const int length = format_dropped(note, sizeof(note), stream);
        if (length > 0 && pipe_spaces_available(stream->pipe) >= (size_t)length &&
            pipe_try_send(stream->pipe, note, (size_t)length) == (size_t)length) {
            stream->dropped = 0;
            stream->output_line_start = true;
        }
    }

    const size_t sent = pipe_try_send(stream->pipe, data, size);
    stream->dropped += (uint32_t)(size - sent);
    if (sent != 0) stream->output_line_start = data[sent - 1] == '\n';
    stream->input_line_start = data[size - 1] == '\n';
}

}  // namespace

extern "C" void cli_command_log(PipeSide* pipe, ToviString* args, void* context) {
    const ToviLogLevel previous = tovi_log_get_level();
    bool restore = false;

    if (!tovi_string_empty(args)) {
        ToviLogLevel level;
        if (!tovi_log_level_from_string(tovi_string_get_cstr(args), &level)) {
            for (const char* line : kUsage) printf("%s\r\n", line);
            return;
        }
        tovi_log_set_level(level);
        restore = true;
    }

    const char* name = "";
    tovi_log_level_to_string(tovi_log_get_level(), &name);
    printf("Current log level: %s\r\n", name);
    // Printed before the handler exists: once it does, the logging threads write this stream.
    printf("Use <log ?> to list available log levels\r\n");
    printf("Press CTRL+C to stop...\r\n");
    fflush(stdout);

    LogStream stream = {pipe, 0, true, true};
    const ToviLogHandler handler = {log_stream_handler, &stream};
    tovi_log_add_handler(handler);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        tovi_delay_tick(tovi_ms_to_ticks(CLI_COMMAND_BREAK_POLL_MS));
    }
    tovi_log_remove_handler(handler);
    if (restore) tovi_log_set_level(previous);

    if (stream.dropped != 0) {
        char note[40];
        if (format_dropped(note, sizeof(note), &stream) > 0) printf("%s", note);
    }
}
