// Runs a command body as the shell runs it: in a thread of its own whose standard input and output
// are Bob's side of a pipe, with the test holding Alice's side to type and to read back.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <cli/cli_command.h>
#include <containers/pipe.h>
#include <pipe_reader.h>
#include <tovi/core/kernel.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
}

namespace command_rig {

struct Command {
    PipeSideBundle pipe;
    ToviThread* thread = nullptr;
    CliCommandExecuteCallback body;
    std::string args;
    bool alice_freed = false;

    static int32_t run(void* context) {
        auto* self = static_cast<Command*>(context);
        pipe_install_as_stdio(self->pipe.bobs_side);
        ToviString* args = tovi_string_alloc_set_str(self->args.c_str());
        self->body(self->pipe.bobs_side, args, nullptr);
        tovi_thread_stdout_flush();
        tovi_string_free(args);
        return 0;
    }

    Command(CliCommandExecuteCallback body, const std::string& args, size_t capacity = 4096,
            const char* name = "cmd")
        : body(body), args(args) {
        pipe = pipe_alloc(capacity, 1);
        thread = tovi_thread_alloc_ex(name, 2048, run, this);
        tovi_thread_start(thread);
    }

    ~Command() {
        // A test that stopped early leaves the command running: a closed pipe ends the commands that poll.
        if (thread != nullptr && running() && !alice_freed) hang_up();
        finish();
        if (!alice_freed) pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }

    void type(const std::string& keys) { pipe_send(pipe.alices_side, keys.data(), keys.size()); }

    bool running() { return tovi_thread_get_state(thread) != ToviThreadStateStopped; }

    // What waits in the pipe now.
    std::string take() {
        if (alice_freed) return "";
        return test_pipe::available(pipe.alices_side);
    }

    // Everything the command prints until it has ended.
    std::string finish() {
        std::string text;
        while (thread != nullptr) {
            text += take();
            if (!running()) {
                tovi_thread_join(thread);
                tovi_thread_free(thread);
                thread = nullptr;
                text += take();
                break;
            }
            tovi_delay_tick(1);
        }
        return text;
    }

    // Closes the test's side: the command sees a broken pipe.
    void hang_up() {
        pipe_free(pipe.alices_side);
        alice_freed = true;
    }
};

// The text a body prints when run to its end with these arguments.
inline std::string output_of(CliCommandExecuteCallback body, const std::string& args,
                             size_t capacity = 4096) {
    Command command(body, args, capacity);
    return command.finish();
}

// The text a body prints when run to its end in the calling thread, with `before` called just before
// the body, once the pipe exists: nothing else allocates between the two.
inline std::string output_here(CliCommandExecuteCallback body, ToviString* args, std::function<void()> before,
                               size_t capacity = 4096) {
    PipeSideBundle pipe = pipe_alloc(capacity, 1);
    pipe_install_as_stdio(pipe.bobs_side);
    before();
    body(pipe.bobs_side, args, nullptr);
    tovi_thread_stdout_flush();
    tovi_thread_set_stdout_callback(nullptr, nullptr);
    tovi_thread_set_stdin_callback(nullptr, nullptr);
    std::string text = test_pipe::available(pipe.alices_side);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
    return text;
}

}  // namespace command_rig
