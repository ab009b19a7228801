// A shell application's command run on a firmware thread of its own with a pipe, as the command
// table runs it; the test types on the other pipe side and reads back what is printed.
#pragma once

#include <functional>
#include <string>

#include <containers/pipe.h>
#include <pipe_reader.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>
#include <tovi_fixture.h>

struct NestedShell {
    PipeSideBundle pipe;
    ToviThread* thread = nullptr;
    std::string seen;  // everything read so far

    explicit NestedShell(std::function<void(PipeSide*)> command) {
        pipe = pipe_alloc(4096, 1);
        PipeSide* bob = pipe.bobs_side;
        thread = tovi_test::spawn([command, bob] {
            pipe_install_as_stdio(bob);
            command(bob);
            tovi_thread_stdout_flush();
        });
    }

    void type(const std::string& keys) { pipe_send(pipe.alices_side, keys.data(), keys.size()); }

    // What waits on the pipe now; after a millisecond of simulated time when nothing does (empty).
    std::string take() { return test_pipe::take(pipe.alices_side); }

    // What is printed until `quiet_ms` pass without a byte.
    std::string read(uint32_t quiet_ms = 60) {
        std::string text = test_pipe::read_until_quiet(pipe.alices_side, quiet_ms);
        seen += text;
        return text;
    }

    // What is printed in the next `ms`, for output that never goes quiet (a notification a pause).
    std::string read_for(uint32_t ms) {
        std::string text;
        for (const uint32_t start = tovi_get_tick(); tovi_get_tick() - start < ms;) text += take();
        seen += text;
        return text;
    }

    // What is printed until `text` shows (or `timeout_ms` pass).
    std::string read_until(const std::string& text, uint32_t timeout_ms = 20000) {
        std::string got;
        for (uint32_t waited = 0; got.find(text) == std::string::npos && waited < timeout_ms;) {
            const std::string chunk = take();
            if (chunk.empty()) waited++;
            got += chunk;
        }
        seen += got;
        return got;
    }

    // A sub-command line and everything it prints up to the next prompt.
    std::string run(const std::string& line, const std::string& prompt) {
        type(line + "\r");
        return read_until("\r\n" + prompt + ">: ");
    }

    // Leaves the nested shell and waits for the command to end.
    void finish(bool type_exit = true) {
        if (type_exit) type("exit\r");
        tovi_thread_join(thread);
        read(5);
        tovi_thread_free(thread);
        pipe_free(pipe.alices_side);
        pipe_free(pipe.bobs_side);
    }
};

// How often `what` occurs in `text`, occurrences not overlapping.
inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// A notification line as a nested shell with the prompt word `prompt` prints it.
inline std::string notification_line(const std::string& prompt, const std::string& text) {
    return "[" + prompt + "]\x1b[0m " + text + "\x1b[0m";
}
