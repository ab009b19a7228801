// The remote shell on channel 4 (the messages in shell_codec.h): interactive in a raw terminal, or
// one command for scripts (-c).
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "registry.h"
#include "shell_codec.h"
#include "terminal.h"

namespace mainctl {
namespace {

using shell::kPrompt;
constexpr char kLeaveKey = 0x1d;  // Ctrl-]

// Opens a shell: false after the one failure line.
bool send_spawn(SocketLink& link) {
    return send_and_drain(link, shell::kChannel, shell::encode_status(shell::kSpawn), "the Spawn");
}

// Closes ours, quietly: the caller is on its way out whatever the link does.
void send_disconnect(SocketLink& link) {
    const std::vector<uint8_t> m = shell::encode_status(shell::kDisconnect);
    if (link.link().send(shell::kChannel, m.data(), m.size(), 5000)) link.drain(5000);
}

bool send_keys(SocketLink& link, const char* keys, size_t size) {
    for (const std::vector<uint8_t>& m : shell::encode_data(std::string(keys, size))) {
        if (!link.link().send(shell::kChannel, m.data(), m.size(), 5000)) return false;
    }
    return true;
}

// One message from the firmware: its type and payload. False when none came in time.
bool next_message(SocketLink& link, uint32_t timeout_ms, uint8_t* type, std::string* payload) {
    auto frame = link.link().receive(shell::kChannel, timeout_ms);
    if (!frame) return false;
    auto m = shell::decode(*frame);
    if (!m) return false;
    *type = m->type;
    *payload = std::move(m->payload);
    return true;
}

// Reads Data until `text` holds `until` (true), the shell ends or nothing comes in time (false).
bool read_until(SocketLink& link, std::string* text, const std::string& until, uint32_t timeout_ms,
                bool* ended) {
    *ended = false;
    while (text->find(until) == std::string::npos) {
        uint8_t type;
        std::string payload;
        if (!next_message(link, timeout_ms, &type, &payload)) return false;
        if (type == shell::kDisconnect) {
            *ended = true;
            return false;
        }
        if (type == shell::kData) *text += payload;
    }
    return true;
}

// Closes the session. At the prompt the shell is asked to end ("exit"), and its own Disconnect is
// waited for (a bounded time): the sign that everything sent reached the firmware, whatever the
// board still held. Elsewhere, or when that sign does not come, our Disconnect closes it.
void close_session(SocketLink& link, bool at_prompt = false) {
    if (at_prompt) {
        const char exit_line[] = "exit\r";
        if (send_keys(link, exit_line, sizeof(exit_line) - 1)) {
            std::string text;
            bool ended = false;
            while (!ended && read_until(link, &text, "\x04", 1000, &ended)) {
            }
            if (ended) return;
        }
    }
    send_disconnect(link);
}

// Ctrl-C, SIGTERM, a closed terminal or pipe (stop_signals): the caller is gone, the shell is closed
// behind it.
bool stop_pending(const sigset_t& stop) {
    const timespec none = {0, 0};
    return sigtimedwait(&stop, nullptr, &none) > 0;
}

// False when standard output is gone (a closed pipe).
bool write_out(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = write(STDOUT_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += (size_t)n;
    }
    return true;
}

// A script: the commands of one shell session, in order.
struct Script {
    std::vector<std::string> commands;
    uint64_t timeout_ms = 0;  // per command; 0: until the prompt, Ctrl-C or the end of the shell
    uint64_t linger_ms = 0;   // reading on after the last command's prompt
    bool colour = false;
};

// The firmware's shell applications: a command that opens one is done once the application's prompt
// shows, which the firmware holds back until the application's start is over and its sub-commands
// are there (the start's reports come above it).
const char* const kApplications[] = {"ble_test",    "ble_per_test", "ble_ibeacon",  "ble_usart_echo",
                                     "crypto_test", "nvm3_test",    "wifi_rf_test", "wifi_calibration"};

// The application that `command` opens, or empty.
std::string application_of(const std::string& command) {
    const size_t start = command.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    const std::string word = command.substr(start, command.find_first_of(" \t", start) - start);
    for (const char* app : kApplications)
        if (word == app) return word;
    return "";
}

// A start's failure in what the application printed before its prompt: its last line, when that line
// tells of a failure (every start ends with the failure it met), without the tag of a notification.
// Empty when the start went well.
std::string start_failure(const std::string& plain) {
    std::string last;
    for (size_t at = 0; at < plain.size();) {
        const size_t end = std::min(plain.find('\n', at), plain.size());
        const std::string line = plain.substr(at, end - at);
        if (line.find_first_not_of(" \t") != std::string::npos) last = line;
        at = end + 1;
    }
    std::string lower = last;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("fail") == std::string::npos) return "";
    if (last.size() > 2 && last[0] == '[') {
        const size_t close = last.find("] ");
        if (close != std::string::npos) last.erase(0, close + 2);
    }
    return last;
}

// The one line when no shell opened in time. The link is up and took the Spawn, so the firmware's
// shell service is busy: most often still ending an earlier session.
constexpr char kNoShell[] =
    "the firmware opened no shell within 5000 ms: it is still busy, most likely ending an earlier "
    "session (try again in a moment)";
// How long a command that was stopped (Ctrl-C) has to give its prompt back.
constexpr uint32_t kPromptAfterStopMs = 1000;

// Reads the shell's output as lines, prints the finished ones and tells when the shell waits at a
// prompt. The line echoing a command (the prompt and the command) is not printed, nor is the line
// end that precedes each prompt.
class Session {
  public:
    Session(SocketLink& link, bool colour)
        : link_(link), colour_(colour), lines_([this](const std::string& plain, const std::string& coloured) {
              finished(plain, coloured);
          }) {}

    enum class Wait { kPrompt, kEnded, kTimeout, kStopped, kOutputGone, kLinkClosed };

    // Reads until the shell waits at a prompt, ends, or `deadline_ns` (0: none) passes, or the caller
    // goes away (a signal of `stop`, the output closed).
    Wait until_prompt(uint64_t deadline_ns, const sigset_t* stop) { return read(deadline_ns, stop, true); }

    // Reads and prints what the shell prints until `deadline_ns`, the caller goes away or the shell
    // ends: results an application reports after its prompt is back.
    Wait linger(uint64_t deadline_ns, const sigset_t* stop) { return read(deadline_ns, stop, false); }

    // Types `command` and Enter; false when the firmware did not take it.
    bool type(const std::string& command) {
        started_ = true;
        held_empty_ = 0;
        echo_pending_ = true;
        plain_.clear();
        const std::string line = command + "\r";
        return send_keys(link_, line.data(), line.size());
    }

    // The plain text the command printed so far.
    const std::string& plain() const { return plain_; }
    // The word of the prompt the shell waits at (the main shell's "917", or an application's).
    const std::string& word() const { return word_; }
    const std::string& notice() const { return notice_; }
    // At a prompt: the last empty line held was the prompt's own line end.
    void prompt_reached() {
        if (held_empty_ > 0) held_empty_--;
        for (; held_empty_ > 0; held_empty_--) emit("", "");
    }
    // Whatever the command printed on an unfinished line, as a line of its own.
    void flush_unfinished() {
        if (held_empty_ > 0) emit("", "");
        held_empty_ = 0;
        const std::string rest = lines_.current();
        if (!rest.empty() && !shell::prompt_word(rest)) emit(rest, rest);
    }

  private:
    // A closed output counts as soon as it is closed, not at the next write: a command that prints
    // nothing for long (log) ends with its reader.
    Wait read(uint64_t deadline_ns, const sigset_t* stop, bool at_prompt) {
        for (;;) {
            if (stop && stop_pending(*stop)) return Wait::kStopped;
            if (output_gone_ || output_closed()) return Wait::kOutputGone;
            const uint64_t now = link_.link().now_ns();
            if (deadline_ns != 0 && now >= deadline_ns) return Wait::kTimeout;
            const auto word = echo_pending_ ? std::nullopt : shell::prompt_word(lines_.current());
            if (at_prompt && word) {
                word_ = *word;
                return Wait::kPrompt;
            }
            uint8_t type;
            std::string payload;
            if (!next_message(link_, 20, &type, &payload)) {
                std::string notice;
                if (link_.closed(&notice)) {
                    notice_ = notice;
                    return Wait::kLinkClosed;
                }
                continue;
            }
            if (type == shell::kDisconnect) return Wait::kEnded;
            if (type != shell::kData) continue;
            lines_.feed(payload);
        }
    }

    void finished(const std::string& plain, const std::string& coloured) {
        if (echo_pending_ && shell::prompt_word(plain.substr(0, plain.find(">: ") + 3))) {
            echo_pending_ = false;
            return;
        }
        // An empty line may be the line end before the next prompt: it waits for what follows.
        if (plain.empty()) {
            held_empty_++;
            return;
        }
        for (; held_empty_ > 0; held_empty_--) emit("", "");
        emit(plain, coloured);
    }
    void emit(const std::string& plain, const std::string& coloured) {
        if (!started_) return;  // the banner
        plain_ += plain + "\n";
        if (!output_gone_ && !write_out((colour_ ? coloured : plain) + "\n")) output_gone_ = true;
    }
    SocketLink& link_;
    bool colour_;
    shell::Lines lines_;
    std::string plain_, word_, notice_;
    size_t held_empty_ = 0;
    bool echo_pending_ = false;
    bool output_gone_ = false;
    bool started_ = false;  // a command was typed: what comes now is its output
};

// Ends a command that still runs (Ctrl-C, as a person would type it) and waits a moment for its
// prompt; true when it came.
bool interrupt(Session& session, SocketLink& link) {
    const char ctrl_c = 0x03;
    send_keys(link, &ctrl_c, 1);
    const uint64_t deadline = link.link().now_ns() + (uint64_t)kPromptAfterStopMs * 1000000;
    return session.until_prompt(deadline, nullptr) == Session::Wait::kPrompt;
}

// "'COMMAND' (command N of M): " before a failure of a script of several commands.
std::string which(const Script& script, size_t i) {
    if (script.commands.size() == 1) return "";
    return "'" + script.commands[i] + "' (command " + std::to_string(i + 1) + " of " +
           std::to_string(script.commands.size()) + "): ";
}

int run_script(const Options& options, const Script& script) {
    block_stop_signals();
    const sigset_t stop = stop_signals();
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_spawn(link)) return kExitFailure;
    Session session(link, script.colour);
    Session::Wait w = session.until_prompt(link.link().now_ns() + 5000000000ull, nullptr);
    if (w != Session::Wait::kPrompt) {
        fail_line(w == Session::Wait::kEnded ? "the firmware's shell ended at once" : kNoShell);
        if (w != Session::Wait::kEnded) close_session(link);
        return kExitFailure;
    }
    const std::string main_word = session.word();
    for (size_t i = 0; i < script.commands.size(); i++) {
        const bool last = i + 1 == script.commands.size();
        const std::string before = session.word();
        if (!session.type(script.commands[i])) {
            fail_line("the firmware did not take the command within 5000 ms");
            return kExitFailure;
        }
        const uint64_t deadline =
            script.timeout_ms == 0 ? 0 : link.link().now_ns() + script.timeout_ms * 1000000;
        w = session.until_prompt(deadline, &stop);
        if (w == Session::Wait::kStopped || w == Session::Wait::kOutputGone) {
            // The caller is gone: the command is stopped and the shell closed behind it.
            session.flush_unfinished();
            const bool prompt = interrupt(session, link);
            close_session(link, prompt && session.word() == main_word);
            return kExitOk;
        }
        if (w == Session::Wait::kTimeout) {
            session.flush_unfinished();
            const bool prompt = interrupt(session, link);
            if (prompt) session.prompt_reached();
            if (!prompt && !last) {
                fail_line("shell: " + which(script, i) + "no prompt " + std::to_string(kPromptAfterStopMs) +
                          " ms after Ctrl-C (--timeout ended it)");
                close_session(link);
                return kExitFailure;
            }
            if (last) {
                close_session(link, prompt && session.word() == main_word);
                return kExitOk;
            }
            continue;
        }
        if (w == Session::Wait::kLinkClosed) {
            fail_line("the firmware closed the link" +
                      (session.notice().empty() ? std::string() : ": " + session.notice()));
            return kExitFailure;
        }
        if (w == Session::Wait::kEnded) {
            session.flush_unfinished();
            // "exit" of the main shell as the last command ends the session as asked.
            if (last && script.commands[i] == "exit" && before == main_word) return kExitOk;
            fail_line("shell: " + which(script, i) + "the firmware's shell ended before the next prompt");
            return kExitFailure;
        }
        session.prompt_reached();
        std::string failure = shell::failure_of(session.plain());
        const std::string app = application_of(script.commands[i]);
        if (failure.empty() && !app.empty()) {
            const std::string line = start_failure(session.plain());
            if (!line.empty()) failure = app + " did not start: \"" + line + "\"";
        }
        if (!failure.empty()) {
            close_session(link, session.word() == main_word);
            fail_line("shell: " + which(script, i) + failure);
            return kExitFailure;
        }
    }
    if (script.linger_ms != 0) {
        w = session.linger(link.link().now_ns() + script.linger_ms * 1000000, &stop);
        if (w == Session::Wait::kEnded) return kExitOk;
        if (w == Session::Wait::kLinkClosed) {
            fail_line("the firmware closed the link" +
                      (session.notice().empty() ? std::string() : ": " + session.notice()));
            return kExitFailure;
        }
        session.flush_unfinished();
    }
    // Inside an application the session is closed as Ctrl-] closes it: the application ends with it.
    close_session(link, session.word() == main_word);
    return kExitOk;
}

// The shell did not open: the one line, and the Disconnect unless it ended by itself.
int not_opened(SocketLink& link, bool ended) {
    fail_line(ended ? "the firmware's shell ended at once" : kNoShell);
    if (!ended) close_session(link);
    return kExitFailure;
}

int run_interactive(const Options& options) {
    // Signals end the session as Ctrl-] does, so the terminal is always restored.
    block_stop_signals();
    const sigset_t stop = stop_signals();

    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!send_spawn(link)) return kExitFailure;
    // The shell is open once it has said something (its banner); what was typed meanwhile waits.
    std::string first;
    {
        uint8_t type = 0;
        bool got = false;
        const uint64_t give_up = link.link().now_ns() + 5000000000ull;
        while (!got && link.link().now_ns() < give_up) {
            if (stop_pending(stop)) {
                close_session(link);
                return kExitOk;
            }
            if (!next_message(link, 20, &type, &first)) {
                if (link.closed()) break;
                continue;
            }
            if (type == shell::kDisconnect) return not_opened(link, true);
            got = type == shell::kData;
        }
        if (!got) return not_opened(link, false);
    }
    TerminalChange terminal;
    const bool tty = terminal.enter(TerminalChange::raw);
    if (tty)
        std::fprintf(stderr, "mainctl: connected to the firmware's shell on %s; Ctrl-] leaves\r\n",
                     options.link_path.c_str());
    if (!write_out(first)) {
        close_session(link);
        return kExitOk;
    }
    for (;;) {
        if (stop_pending(stop)) {
            close_session(link);
            break;
        }
        std::string notice;
        if (link.closed(&notice)) {
            terminal.leave();
            fail_line("the firmware closed the link" + (notice.empty() ? std::string() : ": " + notice));
            return kExitFailure;
        }
        pollfd in = {0, POLLIN, 0};
        if (poll(&in, 1, 10) > 0) {
            char keys[256];
            const ssize_t n = read(0, keys, sizeof(keys));
            if (n <= 0) {  // standard input ended: leave as Ctrl-] does
                close_session(link);
                break;
            }
            std::string out;
            bool leave = false;
            for (ssize_t i = 0; i < n; i++) {
                if (keys[i] == kLeaveKey) {
                    leave = true;
                    break;
                }
                out += (!tty && keys[i] == '\n') ? '\r' : keys[i];
            }
            if (!out.empty() && !send_keys(link, out.data(), out.size())) {
                terminal.leave();
                fail_line("the firmware did not take the keys within 5000 ms");
                return kExitFailure;
            }
            if (leave) {
                close_session(link);
                break;
            }
        }
        uint8_t type;
        std::string payload;
        bool ended = false;
        while (next_message(link, 0, &type, &payload)) {
            if (type == shell::kDisconnect) {
                ended = true;
                break;
            }
            if (type == shell::kData && !write_out(payload)) {
                ended = true;  // nobody reads any more
                close_session(link);
                break;
            }
        }
        if (ended) break;
    }
    terminal.leave();
    std::fputs("\n", stdout);
    return kExitOk;
}

// The commands of a script file: one a line; blank lines and lines beginning with '#' are skipped.
bool read_script(const std::string& path, std::vector<std::string>* commands) {
    FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "r");
    if (!f) return false;
    char buffer[4096];
    while (std::fgets(buffer, sizeof(buffer), f)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        commands->push_back(line.substr(first));
    }
    const bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

int shell_command(const Options& options, const std::vector<std::string>& args) {
    if (args.empty()) return run_interactive(options);
    Script script;
    bool have_command = false;
    std::string colour = "auto";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& a = args[i];
        std::string value;
        if ((a == "-c" || a == "-f" || a == "--timeout" || a == "--linger" || a == "--color") &&
            i + 1 >= args.size()) {
            fail_line("shell: " + a + " needs a value (see mainctl shell --help)");
            return kExitUsage;
        }
        if (a == "-c") {
            const std::string& command = args[++i];
            if (command.find_first_not_of(" \t") == std::string::npos) {
                fail_line("shell: -c needs a command, not an empty line (see mainctl shell --help)");
                return kExitUsage;
            }
            if (command.find_first_of("\r\n") != std::string::npos) {
                fail_line("shell: a -c command is one line; give each line a -c of its own");
                return kExitUsage;
            }
            script.commands.push_back(command);
            have_command = true;
        } else if (a == "-f") {
            const std::string& path = args[++i];
            const size_t before = script.commands.size();
            if (!read_script(path, &script.commands)) {
                fail_line("shell: cannot read " + path);
                return kExitFailure;
            }
            if (script.commands.size() == before) {
                fail_line("shell: " + path + " holds no command");
                return kExitUsage;
            }
            have_command = true;
        } else if (a == "--timeout" || a.rfind("--timeout=", 0) == 0) {
            value = a == "--timeout" ? args[++i] : a.substr(10);
            long seconds = 0;
            if (!parse_number(value, 1, 86400, &seconds)) {
                fail_line("shell: --timeout takes whole seconds from 1 to 86400 (see mainctl shell --help)");
                return kExitUsage;
            }
            script.timeout_ms = (uint64_t)seconds * 1000;
        } else if (a == "--linger" || a.rfind("--linger=", 0) == 0) {
            value = a == "--linger" ? args[++i] : a.substr(9);
            long seconds = 0;
            if (!parse_number(value, 1, 86400, &seconds)) {
                fail_line("shell: --linger takes whole seconds from 1 to 86400 (see mainctl shell --help)");
                return kExitUsage;
            }
            script.linger_ms = (uint64_t)seconds * 1000;
        } else if (a == "--color" || a.rfind("--color=", 0) == 0) {
            colour = a == "--color" ? args[++i] : a.substr(8);
            if (colour != "auto" && colour != "always" && colour != "never") {
                fail_line("shell: --color takes auto, always or never (see mainctl shell --help)");
                return kExitUsage;
            }
        } else if (a == "--") {
            continue;
        } else {
            fail_line("shell takes no arguments, or -c 'COMMAND' and -f FILE (see mainctl shell --help)");
            return kExitUsage;
        }
    }
    if (!have_command) {
        fail_line(
            "shell: --timeout, --linger and --color go with -c 'COMMAND' or -f FILE (see mainctl shell --help)");
        return kExitUsage;
    }
    script.colour = colour == "always" || (colour == "auto" && isatty(STDOUT_FILENO));
    return run_script(options, script);
}

}  // namespace

MAINCTL_COMMAND({"shell", "the firmware's command shell, interactive or a script of commands",
                 "Usage: mainctl shell\n"
                 "       mainctl shell [--timeout SECONDS] [--linger SECONDS] [--color=auto|always|never]\n"
                 "                     -c 'COMMAND'... | -f FILE\n"
                 "Without -c: opens the firmware's remote shell in this terminal (raw mode: keys go out\n"
                 "as typed, Enter as CR) and says so on standard error. Ctrl-] leaves; the session also\n"
                 "ends when the firmware's shell ends (exit, Ctrl-D), and on SIGTERM or a closed\n"
                 "terminal.\n"
                 "With -c: runs COMMAND in a new remote shell, prints its output up to the next prompt\n"
                 "(without the banner and the prompt) and closes the shell. Several -c (or -f FILE, one\n"
                 "command a line, '#' comments; - is standard input) run in one session, each once the\n"
                 "shell waits at a prompt again: the main one or a factory application's, so\n"
                 "  mainctl shell -c nvm3_test -c test -c exit\n"
                 "runs the application's \"test\" (an application shows its prompt once its start is over\n"
                 "and its sub-commands are there). An application whose start fails stops the script\n"
                 "with the start's failure line. The script stops at the first command that fails. A\n"
                 "command that runs until stopped (top, log) runs until Ctrl-C, SIGTERM, a closed pipe\n"
                 "or --timeout SECONDS (for each command); then Ctrl-C goes to it, and after --timeout\n"
                 "the script goes on once its prompt is back. --linger SECONDS reads on after the last\n"
                 "command's prompt, for results an application prints later (a receive test's\n"
                 "reports). Output is plain text with LF line ends; colours go out only to a\n"
                 "terminal, unless --color=always.\n"
                 "The firmware's shell closes when this program leaves, however it leaves (but for\n"
                 "SIGKILL), so the next call gets a fresh one; an application still open ends with it.\n"
                 "Exit status: 0 success (also a command stopped by Ctrl-C, a closed pipe or\n"
                 "--timeout); 1 when the link or the shell fails, a command is unknown or reports a\n"
                 "failure (a result line other than \"RET: 0\"), an application does not start, or the\n"
                 "shell did not open (the firmware still ending an earlier session, say); 2 usage\n"
                 "error (also -c '').\n",
                 shell_command});

}  // namespace mainctl
