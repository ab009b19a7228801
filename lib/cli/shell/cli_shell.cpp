/*
 * Runs a command shell on an event loop in a thread of its own. Bytes from the pipe pass one at a
 * time through the escape sequence parser, and a finished key is offered to the completion menu
 * first and the line editor second. Other threads ask for notifications or the prompt release
 * through api_queue; api_mutex guards that queue and is_serving, so the drawing stays on the shell
 * thread. The order of use is alloc, settings, start, join, free. While a command runs in its own
 * thread, the pipe is detached from the loop and the shell thread waits in a join.
 */
#include <cli/shell/cli_shell.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cli/shell/cli_shell_completions.h>
#include <cli/shell/cli_shell_i.h>
#include <cli/shell/cli_shell_line.h>
#include <containers/pipe.h>
#include <tovi/core/check.h>
#include <tovi/core/event_flag.h>
#include <tovi/core/event_loop.h>
#include <tovi/core/event_loop_timer.h>
#include <tovi/core/kernel.h>
#include <tovi/core/log.h>
#include <tovi/core/message_queue.h>
#include <tovi/core/mutex.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>

#define TAG "CliShell"

#define CLI_SHELL_STACK_SIZE 4096
// Counts waiting requests of both kinds, notifications and prompt releases. A sender that finds
// the queue full lets go of api_mutex and tries again a tick later.
#define CLI_SHELL_API_QUEUE_SIZE 4
// A lone ESC is told from the start of a sequence by this much silence after it.
#define CLI_SHELL_ANSI_TIMEOUT_MS 10
// A bounded notifier looks at its exit flag this often.
#define CLI_SHELL_NOTIFICATION_SLICE_MS 50

#ifndef CLI_SHELL_DOCUMENTATION_LINK
// A build may define its own text before this point; builtin_help prints it as its last line.
#define CLI_SHELL_DOCUMENTATION_LINK "https://docs.tovi.dev/cli"
#endif

namespace {

// Indexed by the same component id as shell->components, so the order here must match that enum:
// dispatch passes components[c] to the handlers of entry c, which cast it without a check. The
// order is also the priority, and the menu has to come first to take Enter and the arrows while it
// is open.
const CliShellKeyComboSet* const component_key_combo_sets[CliShellComponentMAX] = {
    &cli_shell_completions_key_combo_set,
    &cli_shell_line_key_combo_set,
};

// NULL before shell_thread has built the components and again after it has freed them, so use it
// on the shell thread while the loop is in use.
CliShellLine* shell_line(CliShell* shell) {
    return (CliShellLine*)shell->components[CliShellComponentLine];
}

CliShellCompletions* shell_completions(CliShell* shell) {
    return (CliShellCompletions*)shell->components[CliShellComponentCompletions];
}

// ---- built-in commands ----

void print_registry_names(CliRegistry* registry, size_t* printed) {
    cli_registry_lock(registry);
    ToviDictStrIt it = {};
    while (tovi_dict_str_next(cli_registry_get_commands(registry), &it)) {
        printf("%-30s", it.key);
        if (++*printed % 3 == 0) printf("\r\n");
    }
    cli_registry_unlock(registry);
}

// Runs on the shell thread with the shell itself as context, so it can read the registries
// directly. The names are printed in green, and the colour is reset before the closing text.
void builtin_help(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    CliShell* shell = (CliShell*)context;
    printf("Available commands:\r\n\x1b[32m");
    size_t printed = 0;
    for (size_t i = 0; i < CliShellRegistryIdMAX; i++) print_registry_names(shell->registries[i], &printed);
    if (shell->ext_config) {
        printf(
            "\x1b[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\x1b[0m\r\nFind out more: %s", CLI_SHELL_DOCUMENTATION_LINK);
}

// Only asks the loop to stop. The teardown happens in shell_thread once the loop has returned, so
// the line editor is still there when this callback goes back through it.
void builtin_exit(PipeSide* pipe, ToviString* args, void* context) {
    (void)pipe;
    (void)args;
    cli_shell_exit((CliShell*)context);
}

// ---- input ----

void dispatch(CliShell* shell, CliAnsiParserResult result) {
    if (!result.is_done || result.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = result.result;
    for (size_t c = 0; c < CliShellComponentMAX; c++) {
        const CliShellKeyComboSet* set = component_key_combo_sets[c];
        void* component = shell->components[c];
        for (size_t i = 0; i < set->count; i++) {
            const CliShellKeyComboRecord* record = &set->records[i];
            if (record->combo.key != combo.key || record->combo.modifiers != combo.modifiers) continue;
            if (record->action(combo, component)) return;
        }
        if (set->fallback && set->fallback(combo, component)) return;
    }
}

// Handles one byte per call. Starting the timer again for each byte measures the silence from the
// last one, so a sequence that arrives in pieces is not cut short while its bytes keep coming
// within the timeout.
void on_data_arrived(PipeSide* pipe, void* context) {
    (void)pipe;
    CliShell* shell = (CliShell*)context;
    tovi_event_loop_timer_start(shell->ansi_parsing_timer, tovi_ms_to_ticks(CLI_SHELL_ANSI_TIMEOUT_MS));
    char c = 0;
    // The loop calls this only while a byte waits, so the read does not block.
    const size_t read = tovi_thread_stdin_read(&c, 1, ToviWaitForever);
    tovi_assert(read == 1);
    dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, c));
}

// Tells the parser that no further byte followed, so a pending ESC can be reported as a key
// instead of waiting for the next byte.
void on_ansi_timeout(void* context) {
    CliShell* shell = (CliShell*)context;
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
}

void on_pipe_broken(PipeSide* pipe, void* context) {
    CliShell* shell = (CliShell*)context;
    // Bytes sent before the peer went away are handled first; the callback comes again. A held shell
    // reads none, so nobody is left to read its prompt.
    if (shell->prompt_held || pipe_bytes_available(pipe) == 0) tovi_event_loop_stop(shell->event_loop);
}

// Used at start and again after each command that had its own thread; it must undo all that
// detach_pipe did. The context is set before the callbacks that cast it. With the prompt held, the
// data callback is left out so that typed bytes stay in the pipe, but the broken callback is still
// set so that the shell can end.
void install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    if (!shell->prompt_held) pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, (ToviEventLoopEvent)0);
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, (ToviEventLoopEvent)0);
}

// Ends the loop's hold on the pipe and clears this thread's standard input and output callbacks.
// It has to run before a command thread uses the pipe, before the loop is freed and before the
// pipe is freed.
void detach_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    tovi_thread_set_stdout_callback(NULL, NULL);
    tovi_thread_set_stdin_callback(NULL, NULL);
}

// ---- notifications ----

void print_notification(CliShell* shell, const ToviString* text) {
    const char* tag = shell->prompt ? shell->prompt : "notification";
    printf("\x1b[1G");
    ToviString* piece = tovi_string_alloc();
    size_t start = 0;
    for (;;) {
        // For "ab\r\ncd" the first search gives 2, so two characters are printed and the next
        // piece starts at 4; the second search fails and the length is 6 - 4 = 2. Text that ends
        // in CR LF therefore prints one more, empty, tagged line.
        const size_t end = tovi_string_search_str(text, "\r\n", start);
        const size_t length = (end == TOVI_STRING_FAILURE ? tovi_string_size(text) : end) - start;
        tovi_string_set_n(piece, text, start, length);
        printf("\x1b[96m[%s]\x1b[0m %s\x1b[0m\x1b[0K\r\n", tag, tovi_string_get_cstr(piece));
        if (end == TOVI_STRING_FAILURE) break;
        start = end + 2;
    }
    tovi_string_free(piece);
    // With the prompt held, no input line has been shown yet, so there is nothing to draw again;
    // show_held_prompt draws it later.
    if (!shell->prompt_held) {
        cli_shell_line_full_rerender(shell_line(shell));
        cli_shell_completions_full_rerender(shell_completions(shell));
    }
    tovi_thread_stdout_flush();
}

// A repeated release does nothing, so the prompt is not drawn twice. The flag is cleared here on
// the shell thread, and from then on install_pipe also connects the input and notifications redraw
// the line.
void show_held_prompt(CliShell* shell) {
    if (!shell->prompt_held) return;
    shell->prompt_held = false;
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, (ToviEventLoopEvent)0);
    cli_shell_line_prompt(shell_line(shell));
    tovi_thread_stdout_flush();
}

// Takes one request per call from the queue. It runs between key events on the shell thread, so a
// notification cannot land in the middle of the drawing of a key.
void on_api_request(ToviEventLoopObject object, void* context) {
    (void)object;
    CliShell* shell = (CliShell*)context;
    CliShellApiRequest request;
    // Held while the request is served, so that a bounded notifier that withdraws its request finds
    // it either still queued or served to the end, never half printed.
    tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
    tovi_check(tovi_message_queue_get(shell->api_queue, &request, 0) == ToviStatusOk);
    if (request.type == CliShellApiRequestTypeNotification) {
        print_notification(shell, request.notification);
        *request.printed = true;
    } else if (request.type == CliShellApiRequestTypeReleasePrompt) {
        show_held_prompt(shell);
    }
    // Setting the lock comes last, because the waiting notifier may then return, and the text and
    // the printed flag belong to it. A prompt release carries no lock, since its sender does not
    // wait.
    if (request.api_lock) tovi_event_flag_set(request.api_lock, 1);
    tovi_mutex_release(shell->api_mutex);
}

// A notification request for `string`, with a lock of its own; the shell sets `printed` when it
// prints it.
CliShellApiRequest notification_request(ToviString* string, bool* printed) {
    // The lock belongs to the notifier: queue_notification frees it when it returns false,
    // otherwise the caller frees it after the answer or the withdrawal.
    CliShellApiRequest request = {};
    request.type = CliShellApiRequestTypeNotification;
    request.api_lock = tovi_event_flag_alloc();
    request.notification = string;
    request.printed = printed;
    return request;
}

// Queues the request, taking a turn once the shell has served one of the four notifiers that already
// wait. False, with the request's lock freed, when the shell is not serving or `exit` (where given)
// is set first.
bool queue_notification(CliShell* shell, CliShellApiRequest* request, const std::atomic<bool>* exit) {
    for (;;) {
        if (exit != nullptr && exit->load()) {
            tovi_event_flag_free(request->api_lock);
            return false;
        }
        tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
        if (!shell->is_serving) {
            tovi_mutex_release(shell->api_mutex);
            tovi_event_flag_free(request->api_lock);
            return false;
        }
        // The put must not wait, because on_api_request needs the same mutex to empty the queue;
        // waiting here with the mutex held would block both threads. Checking is_serving and
        // putting under one hold also means that no request slips in after stop_serving has
        // emptied the queue.
        const ToviStatus status = tovi_message_queue_put(shell->api_queue, request, 0);
        tovi_mutex_release(shell->api_mutex);
        if (status == ToviStatusOk) return true;
        tovi_delay_tick(1);
    }
}

// Takes the request whose lock is `lock` out of the queue, keeping the others in their order. Under
// api_mutex. False when the shell has already taken it.
bool withdraw_request(CliShell* shell, ToviApiLock lock) {
    bool found = false;
    const uint32_t count = tovi_message_queue_get_count(shell->api_queue);
    for (uint32_t i = 0; i < count; i++) {
        CliShellApiRequest request;
        tovi_check(tovi_message_queue_get(shell->api_queue, &request, 0) == ToviStatusOk);
        if (request.api_lock == lock) {
            found = true;
            continue;
        }
        tovi_check(tovi_message_queue_put(shell->api_queue, &request, 0) == ToviStatusOk);
    }
    return found;
}

// After this no request is queued any more, and every request still queued is answered unprinted, so
// no notifier waits for a shell that has gone.
void stop_serving(CliShell* shell) {
    tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
    shell->is_serving = false;
    CliShellApiRequest request;
    while (tovi_message_queue_get(shell->api_queue, &request, 0) == ToviStatusOk) {
        if (request.api_lock) tovi_event_flag_set(request.api_lock, 1);
    }
    tovi_mutex_release(shell->api_mutex);
}

// ---- command threads ----

int32_t command_thread(void* context) {
    CliCommandThreadData* data = (CliCommandThreadData*)context;
    if (!(data->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(data->pipe);
    data->command->execute_callback(data->pipe, data->args, data->command->context);
    tovi_thread_stdout_flush();
    return 0;
}

// ---- shell thread ----

int32_t shell_thread(void* context) {
    CliShell* shell = (CliShell*)context;
    // A pipe that is already broken ends the shell before anything is built. Requests may have
    // been queued since cli_shell_start set is_serving, so they still have to be answered.
    if (pipe_state(shell->pipe) == PipeStateBroken) {
        stop_serving(shell);
        // The creator handed the side over; ending early must not leak it.
        if (shell->free_pipe_on_exit) {
            pipe_free(shell->pipe);
            shell->pipe = NULL;
        }
        return 0;
    }

    CliRegistry* builtins = cli_registry_alloc();
    // The built-ins run on the shell thread because they use the shell's own state, and exit has
    // to stop the loop from there.
    const CliCommandFlag flags = CliCommandFlagUseShellThread | CliCommandFlagParallelSafe;
    cli_registry_add_command(builtins, "help", flags, builtin_help, shell);
    cli_registry_add_command(builtins, "?", flags, builtin_help, shell);
    cli_registry_add_command(builtins, "exit", flags, builtin_exit, shell);
    shell->registries[CliShellRegistryIdBuiltinCommands] = builtins;

    // The line editor comes first because the completion menu keeps a pointer to it; the teardown
    // frees them in the opposite order.
    CliShellLine* line = cli_shell_line_alloc(shell);
    shell->components[CliShellComponentLine] = line;
    shell->components[CliShellComponentCompletions] =
        cli_shell_completions_alloc(shell->registries, shell, line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = tovi_event_loop_alloc();
    shell->ansi_parsing_timer =
        tovi_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, ToviEventLoopTimerTypeOnce, shell);
    tovi_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, ToviEventLoopEventIn,
                                            on_api_request, shell);
    install_pipe(shell);

    TOVI_LOG_D(TAG, "Started");
    shell->motd(shell->callback_context);
    // The banner is out before the first prompt. With the prompt held, only the banner appears
    // now, and a release request served by the loop draws the prompt.
    if (!shell->prompt_held) cli_shell_line_prompt(line);
    tovi_thread_stdout_flush();

    tovi_event_loop_run(shell->event_loop);

    TOVI_LOG_D(TAG, "Stopped");
    tovi_thread_stdout_flush();
    // Answers the waiting notifiers before the components that printing needs are freed.
    stop_serving(shell);
    tovi_event_loop_unsubscribe(shell->event_loop, (ToviEventLoopObject)shell->api_queue);
    cli_shell_completions_free(shell_completions(shell));
    cli_shell_line_free(line);
    shell->components[CliShellComponentCompletions] = NULL;
    shell->components[CliShellComponentLine] = NULL;
    // The pipe has to leave the loop, and the timer has to be freed, before the loop itself goes.
    detach_pipe(shell);
    tovi_event_loop_timer_free(shell->ansi_parsing_timer);
    shell->ansi_parsing_timer = NULL;
    tovi_event_loop_free(shell->event_loop);
    shell->event_loop = NULL;
    cli_ansi_parser_free(shell->ansi_parser);
    shell->ansi_parser = NULL;
    cli_registry_free(builtins);
    shell->registries[CliShellRegistryIdBuiltinCommands] = NULL;
    // The pipe goes last, after the loop and the standard streams have let go of it. The pointer
    // is cleared because the shell structure lives on until cli_shell_free.
    if (shell->free_pipe_on_exit) {
        pipe_free(shell->pipe);
        shell->pipe = NULL;
    }
    return 0;
}

}  // namespace

extern "C" {

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
                          const CliCommandExternalConfig* ext_config) {
    tovi_check(motd);
    tovi_check(pipe);
    tovi_check(registry);
    // The zeroed memory is relied on: no prompt word, prompt not held, components NULL, and
    // is_serving false, so a notification sent before the start returns false at once.
    CliShell* shell = (CliShell*)calloc(1, sizeof(CliShell));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistryIdGlobal] = registry;
    shell->ext_config = ext_config;
    shell->api_queue = tovi_message_queue_alloc(CLI_SHELL_API_QUEUE_SIZE, sizeof(CliShellApiRequest));
    shell->api_mutex = tovi_mutex_alloc(ToviMutexTypeNormal);
    shell->thread = tovi_thread_alloc_ex("CliShell", CLI_SHELL_STACK_SIZE, shell_thread, shell);
    return shell;
}

// Frees the queue, the mutex, the thread object and the structure. A pipe that was not handed over
// with cli_shell_free_pipe_on_exit remains the creator's.
void cli_shell_free(CliShell* shell) {
    tovi_check(shell);
    tovi_check(tovi_thread_get_state(shell->thread) == ToviThreadStateStopped);
    tovi_message_queue_free(shell->api_queue);
    tovi_mutex_free(shell->api_mutex);
    tovi_thread_free(shell->thread);
    free(shell);
}

void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    tovi_check(shell);
    // The shell thread reads the prompt without a lock, so the pointer may change only while that
    // thread is stopped.
    tovi_check(tovi_thread_get_state(shell->thread) == ToviThreadStateStopped);
    tovi_check(prompt == NULL || strlen(prompt) <= CLI_SHELL_PROMPT_WORD_MAX);
    shell->prompt = prompt;
}

const char* cli_shell_get_prompt(CliShell* shell) {
    tovi_check(shell);
    return shell->prompt;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    tovi_check(shell);
    tovi_check(tovi_thread_get_state(shell->thread) == ToviThreadStateStopped);
    shell->free_pipe_on_exit = true;
}

void cli_shell_hold_prompt(CliShell* shell) {
    tovi_check(shell);
    tovi_check(tovi_thread_get_state(shell->thread) == ToviThreadStateStopped);
    shell->prompt_held = true;
}

// The release goes through the queue because the prompt must be drawn, and the input connected, on
// the shell thread. If a command is running, the request waits until the command has ended.
void cli_shell_release_prompt(CliShell* shell) {
    tovi_check(shell);
    tovi_check(tovi_thread_get_current() != shell->thread);
    CliShellApiRequest request = {};
    request.type = CliShellApiRequestTypeReleasePrompt;
    for (;;) {
        tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
        if (!shell->is_serving) {
            // Not started yet (it will prompt at once), or ended (nobody to prompt for).
            shell->prompt_held = false;
            tovi_mutex_release(shell->api_mutex);
            return;
        }
        const ToviStatus status = tovi_message_queue_put(shell->api_queue, &request, 0);
        tovi_mutex_release(shell->api_mutex);
        if (status == ToviStatusOk) return;
        // Four notifiers wait already: the shell serves one of them, then this.
        tovi_delay_tick(1);
    }
}

void cli_shell_start(CliShell* shell) {
    tovi_check(shell);
    tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
    // Set before the thread starts. Set afterwards, it could overwrite the false that a shell
    // ending at once has stored, and notifiers would then wait for an answer that never comes.
    shell->is_serving = true;
    tovi_mutex_release(shell->api_mutex);
    tovi_thread_start(shell->thread);
}

void cli_shell_join(CliShell* shell) {
    tovi_check(shell);
    tovi_thread_join(shell->thread);
}

bool cli_shell_notification_print(CliShell* shell, ToviString* string) {
    tovi_check(shell);
    tovi_check(string);
    // The shell serves requests on its own thread: asking it from there would wait for good.
    tovi_check(tovi_thread_get_current() != shell->thread);
    // Stays false when stop_serving answers the request, which is how the caller learns that
    // nothing was printed.
    bool printed = false;
    CliShellApiRequest request = notification_request(string, &printed);
    if (!queue_notification(shell, &request, nullptr)) return false;
    tovi_event_flag_wait(request.api_lock, 1, ToviFlagWaitAny, ToviWaitForever);
    tovi_event_flag_free(request.api_lock);
    return printed;
}

}  // extern "C"

bool cli_shell_notification_print_bounded(CliShell* shell, ToviString* string,
                                          const std::atomic<bool>* exit) {
    tovi_check(shell);
    tovi_check(string);
    tovi_check(exit);
    tovi_check(tovi_thread_get_current() != shell->thread);
    bool printed = false;
    CliShellApiRequest request = notification_request(string, &printed);
    if (!queue_notification(shell, &request, exit)) return false;
    for (;;) {
        const uint32_t flags = tovi_event_flag_wait(request.api_lock, 1, ToviFlagWaitAny,
                                                    tovi_ms_to_ticks(CLI_SHELL_NOTIFICATION_SLICE_MS));
        // Bit 0 counts as an answer only when the error bit is clear; a slice that merely ran out
        // goes on to look at the exit flag.
        if (!(flags & ToviFlagError) && (flags & 1)) break;
        if (!exit->load()) continue;
        // The request points into this frame: once withdrawn, or served to the end, nothing of the
        // shell touches it any more.
        tovi_mutex_acquire(shell->api_mutex, ToviWaitForever);
        // Taking a request and setting its lock happen under one hold of api_mutex, both in
        // on_api_request and in stop_serving. A request no longer in the queue at this point has
        // therefore been answered already, and the wait below returns at once.
        const bool withdrawn = withdraw_request(shell, request.api_lock);
        tovi_mutex_release(shell->api_mutex);
        if (withdrawn) break;
        // Served meanwhile (or answered by the shell on its way out): its lock is set.
        tovi_event_flag_wait(request.api_lock, 1, ToviFlagWaitAny, ToviWaitForever);
        break;
    }
    tovi_event_flag_free(request.api_lock);
    return printed;
}

extern "C" {

// Call it on the shell thread while the loop is in use: both the line editor and the loop are gone
// once the thread has torn them down.
void cli_shell_exit(CliShell* shell) {
    tovi_check(shell);
    cli_shell_line_set_about_to_exit(shell_line(shell));
    tovi_event_loop_stop(shell->event_loop);
}

// Runs one line on the shell thread and returns when the command has finished. Notifications
// queued meanwhile are served after control is back in the loop.
void cli_shell_execute_command(CliShell* shell, ToviString* line) {
    tovi_check(shell);
    tovi_check(line);
    ToviString* word = tovi_string_alloc();
    ToviString* args = tovi_string_alloc();
    // Splits at the first space only. For "gpio set 1" the space is at 4, so the word is "gpio"
    // and the arguments start at 5 with length 10 - 4 - 1 = 5, "set 1".
    const size_t space = tovi_string_search_char(line, ' ', 0);
    if (space == TOVI_STRING_FAILURE) {
        tovi_string_set(word, line);
    } else {
        tovi_string_set_n(word, line, 0, space);
        tovi_string_set_n(args, line, space + 1, tovi_string_size(line) - space - 1);
    }

    CliRegistryCommand command;
    bool found = false;
    // The first registry that knows the word wins, so a name present in two registries runs the
    // one with the lower id.
    for (size_t i = 0; i < CliShellRegistryIdMAX && !found; i++) {
        found = cli_registry_get_command(shell->registries[i], word, &command);
    }

    if (!found) {
        printf("\x1b[31mcould not find command `%s`, try `help`\x1b[0m", tovi_string_get_cstr(word));
    } else if (command.flags & CliCommandFlagUseShellThread) {
        command.execute_callback(shell->pipe, args, command.context);
    } else {
        // The order matters: the shell's buffered output leaves before the command can write, and
        // the loop gives up the pipe before the command reads from it, so that the two do not
        // compete for the same bytes.
        tovi_thread_stdout_flush();
        detach_pipe(shell);
        CliCommandThreadData data = {&command, shell->pipe, args};
        ToviThread* thread =
            tovi_thread_alloc_ex(tovi_string_get_cstr(word), command.stack_depth, command_thread, &data);
        tovi_thread_start(thread);
        // The join keeps command, args and data alive for the thread, since all of them belong to
        // this function. The pipe is connected again only after the command is done with it.
        tovi_thread_join(thread);
        tovi_thread_free(thread);
        install_pipe(shell);
    }

    tovi_string_free(word);
    tovi_string_free(args);
}

}  // extern "C"
