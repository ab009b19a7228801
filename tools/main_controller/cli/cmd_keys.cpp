// The key store's backup channel: mainctl keys backup FILE, restore FILE, wipe.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>
#include <string>
#include <vector>

#include "keys.h"
#include "registry.h"

namespace mainctl {
namespace {

// Moves the key area between a file and the firmware. Backup goes from link to memory to file;
// restore checks the file's size before it opens the link and erases anything; wipe asks first,
// then connects. The two commands that change the area hold a RewriteGuard during the key-store
// call, whose thread takes the stop signals while the main thread does the work. Each command
// returns an exit code and prints its success line only after its last step has succeeded.
bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// An existing file is emptied as soon as it is opened, so callers need the full contents in hand
// first.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so that the file is closed even after a short write. It also
    // flushes the buffer, so a full disk may show up only here.
    return std::fclose(f) == 0 && ok;
}

// While the key area is rewritten, Ctrl-C and SIGTERM do not end the program at once: the first one
// prints a warning, a second one ends it with a line that says what is left of the area.
class RewriteGuard {
  public:
    // `counts` says whether `written` is kept up to date and may be quoted in the stop message;
    // `what_is_left` ends that message with the way to recover.
    RewriteGuard(bool counts, std::string what_is_left)
        : counts_(counts), what_is_left_(std::move(what_is_left)) {
        sigemptyset(&stop_);
        sigaddset(&stop_, SIGINT);
        sigaddset(&stop_, SIGTERM);
        // The mask is set before the thread starts because a new thread inherits it, and
        // sigtimedwait needs the signals blocked to collect them.
        pthread_sigmask(SIG_BLOCK, &stop_, nullptr);
        thread_ = std::thread([this] { watch(); });
    }
    // Joining waits for the watcher to see done_, normally within one 50 ms slice, so the thread
    // never outlives the members it reads.
    ~RewriteGuard() {
        done_ = true;
        thread_.join();
    }
    // Atomic because the restoring thread is handed its address while the watcher reads it.
    std::atomic<size_t> written{0};

  private:
    void watch() {
        // SIGINT and SIGTERM share this count, so a Ctrl-C followed by a SIGTERM stops the
        // program. Repeats of one signal that arrive before it is collected merge into one.
        int seen = 0;
        const timespec slice = {0, 50000000};
        while (!done_) {
            // A timeout returns -1, which leads back to the test of done_; without the time limit
            // the destructor could wait forever for a signal.
            if (sigtimedwait(&stop_, nullptr, &slice) <= 0) continue;
            if (++seen == 1) {
                fail_line(
                    "the key area is being rewritten: stopping now leaves it partial; Ctrl-C again to stop "
                    "anyway");
                continue;
            }
            // 64 bytes hold the text with two 20-digit numbers (61 characters and the terminator).
            char count[64];
            std::snprintf(count, sizeof(count), " (%zu of %zu bytes written)", written.load(),
                          keys::kAreaSize);
            fail_line(std::string(counts_ ? "stopped: the key area is partial"
                                          : "stopped: the key area may be partly erased") +
                      (counts_ ? count : "") + "; " + what_is_left_);
            std::fflush(stderr);
            // _exit ends the process from this thread without running destructors or static
            // cleanup under the main thread, which may still be inside the key-store call.
            _exit(kExitFailure);
        }
    }
    bool counts_;
    std::string what_is_left_;
    sigset_t stop_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

int backup(const Options& options, const std::vector<std::string>& args) {
    std::vector<uint8_t> area;
    std::string error;
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    if (!keys::backup(link.link(), &area, &error)) {
        fail_line(error);
        return kExitFailure;
    }
    // Written only after the whole read succeeded, so a failed backup leaves an earlier file at
    // this path untouched.
    if (!write_file(args[1], area)) {
        fail_line("cannot write " + args[1]);
        return kExitFailure;
    }
    std::printf("backed up %zu bytes to %s\n", area.size(), args[1].c_str());
    return kExitOk;
}

int restore(const Options& options, const std::vector<std::string>& args) {
    std::vector<uint8_t> area;
    std::string error;
    if (!read_file(args[1], &area)) {
        fail_line("cannot read " + args[1]);
        return kExitFailure;
    }
    // A file of 20479 bytes is refused here, before the link is opened, so the area stays as it
    // was.
    if (area.size() != keys::kAreaSize) {
        fail_line(args[1] + " is not a whole key area (" + std::to_string(area.size()) + " bytes, not " +
                  std::to_string(keys::kAreaSize) + ")");
        return kExitFailure;
    }
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // Declared after the link and so destroyed before it: the watcher is joined while the link
    // still exists.
    RewriteGuard guard(true, "mainctl keys restore " + args[1] + " again restores it");
    if (!keys::restore(link.link(), area, &error, &guard.written)) {
        fail_line(error);
        return kExitFailure;
    }
    std::printf("restored %zu bytes from %s\n", area.size(), args[1].c_str());
    return kExitOk;
}

int wipe(const Options& options, const std::vector<std::string>& args) {
    bool yes = false;
    for (size_t i = 1; i < args.size(); ++i) {
        // The table lets any number of arguments through to here, so this loop does the checking;
        // a repeated --yes is accepted.
        if (args[i] != "--yes") return usage_error("keys", "keys wipe takes only --yes");
        yes = true;
    }
    if (!yes) {
        std::printf("Erase every key of the key store (0x0000-0x4FFF)? Type yes to go on: ");
        std::fflush(stdout);
        std::string answer;
        // End of input counts as a refusal, as does anything but the exact word: "Yes" or "yes "
        // wipes nothing.
        if (!std::getline(std::cin, answer) || answer != "yes") {
            fail_line("not wiped");
            return kExitFailure;
        }
    }
    std::string error;
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // False because wipe reports no byte count: the message says the area may be partly erased and
    // gives no figures.
    RewriteGuard guard(false, "mainctl keys restore FILE restores it from a backup");
    if (!keys::wipe(link.link(), &error)) {
        fail_line(error);
        return kExitFailure;
    }
    std::printf("wiped the key area\n");
    return kExitOk;
}

// The two numbers are the least and most arguments after the subcommand's own word, which is
// args[0]; the handlers therefore find FILE in args[1].
const Subcommand kSubcommands[] = {
    {"backup", 1, 1, "needs one FILE", backup},
    {"restore", 1, 1, "needs one FILE", restore},
    {"wipe", 0, kAnyCount, "", wipe},
};

int keys_command(const Options& options, const std::vector<std::string>& args) {
    return run_subcommand("keys", kSubcommands, options, args, "needs backup, restore or wipe");
}

}  // namespace

MAINCTL_COMMAND({"keys", "back up, restore or wipe the key store (channel 6)",
                 "Usage: mainctl keys backup FILE | restore FILE | wipe [--yes]\n"
                 "  backup FILE   copy the whole key area (20480 bytes, 0x0000-0x4FFF) into FILE\n"
                 "  restore FILE  erase the key area and write FILE back, block by block; FILE must be a\n"
                 "                whole key area as backup writes it\n"
                 "  wipe          erase the key area; asks for confirmation unless --yes\n"
                 "While restore or wipe rewrites the area, a first Ctrl-C (or SIGTERM) only warns; a\n"
                 "second stops, saying what is left of the area and how to restore it.\n"
                 "Exit status: 0 success; 1 failure or an unreachable firmware; 2 usage error.\n",
                 keys_command});

}  // namespace mainctl
