// Options of the firmware program (see board_setup.h). The program's own messages go to standard
// error; standard output is the console, the log port's line.
#include "board_setup.h"

#include <fcntl.h>
#include <getopt.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

#include <sim_control.h>

#include "sim_board.h"
#include "sim_board_control.h"
#include "sim_board_link.h"
#include "sim_flash_file.h"
#include "sim_wifi.h"

#ifndef TOVI_BUILD_DIR
#define TOVI_BUILD_DIR "."
#endif

namespace {

// Around the options' lines of the help text (see print_usage).
const char kUsageHead[] =
    "Usage: %s [OPTION]...\n"
    "Runs the firmware on the host platform. Standard output is the log port's console; Ctrl-C\n"
    "switches the board off.\n"
    "\n";
const char kUsageTail[] =
    "\n"
    "Relative paths are taken from the current folder; a socket's folder must exist. A socket\n"
    "another live firmware serves, or a flash folder it holds (its firmware.lock), is refused.\n"
    "\n"
    "Exit status: 0 switched off (Ctrl-C, SIGTERM); 1 cannot run (a socket or the flash folder\n"
    "in use, a folder that cannot be made); 2 usage error (a bad option, a path that names the\n"
    "wrong kind of file, an unreadable access-point file).\n";

// The firmware's Matter operational port, which the echo aid must leave alone.
constexpr long kMatterPort = 5540;

struct Settings {
    std::string link, control, flash, log_file, time_mode, ap_file, tap;
    long udp_echo = 0;
    bool log_file_raw = false;
};

// The folder a socket's path names: missing, or not a folder, is the caller's mistake.
bool socket_folder_usable(const char* program, const char* what, const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "%s: %s %s: the folder %s does not exist\n", program, what, path.c_str(),
                     folder.c_str());
        return false;
    }
    if (::stat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
        std::fprintf(stderr, "%s: %s %s is not a socket\n", program, what, path.c_str());
        return false;
    }
    return true;
}

// The process that serves a socket at `path` (0: none does, the file is stale or missing).
pid_t server_of(const std::string& path) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return 0;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        ucred peer = {};
        socklen_t size = sizeof(peer);
        pid = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0 ? peer.pid : -1;
    }
    ::close(fd);
    return pid;
}

bool socket_free(const char* program, const char* what, const std::string& path) {
    const pid_t pid = server_of(path);
    if (pid == 0) return true;
    if (pid < 0)
        std::fprintf(stderr, "%s: %s %s is in use by another process\n", program, what, path.c_str());
    else
        std::fprintf(stderr, "%s: %s %s is in use by process %d\n", program, what, path.c_str(), (int)pid);
    return false;
}

// Makes the flash folder (and its parents) and holds its lock file for the whole run: a second
// firmware on the same flash would corrupt it.
bool hold_flash_folder(const char* program, const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i < dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        // Owner only, whatever the umask: the flash holds the device's keys in clear.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot make the flash folder %s: %s\n", program, part.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    const std::string lock = dir + "/firmware.lock";
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "%s: cannot use the flash folder %s: %s\n", program, dir.c_str(),
                     std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = "";
        const ssize_t n = ::pread(fd, text, sizeof(text) - 1, 0);
        const long holder = n > 0 ? std::strtol(text, nullptr, 10) : 0;
        if (holder > 0)
            std::fprintf(stderr, "%s: flash folder %s is in use by process %ld\n", program, dir.c_str(),
                         holder);
        else
            std::fprintf(stderr, "%s: flash folder %s is in use by another process\n", program, dir.c_str());
        ::close(fd);
        return false;
    }
    const std::string pid = std::to_string(getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != (ssize_t)pid.size()) {
        // The lock holds without the number; only the message of a second firmware is poorer.
    }
    return true;  // fd stays open: the lock lasts as long as the process
}

// An option's value goes into the settings: -1 when it is good, else the exit status (after the error
// line).
using ApplyOption = int (*)(const char* program, const char* value, Settings* out);

// An option whose value is taken as it stands.
template <std::string Settings::*field>
int set_text(const char*, const char* value, Settings* out) {
    out->*field = value;
    return -1;
}

// The program's options: each one's name, argument, help and what it sets, from which come both the
// parsing and the help text.
struct Option {
    const char* name;
    char short_name;       // 0: none
    const char* argument;  // as the help names it; nullptr: the option takes none
    const char* help;      // its lines, the next ones indented under the first
    ApplyOption apply;     // nullptr: print the help and exit
};

const Option kOptions[] = {
    {"link", 0, "PATH",
     "the intercom link's socket, for the main controller's side\n"
     "(default: " TOVI_BUILD_DIR "/run/link.sock)",
     set_text<&Settings::link>},
    {"control", 0, "PATH", "the board-control socket (default: " TOVI_BUILD_DIR "/run/control.sock)",
     set_text<&Settings::control>},
    {"log-file", 0, "PATH",
     "also write the console's output to PATH, as plain text (no colours,\n"
     "LF line ends)",
     set_text<&Settings::log_file>},
    {"log-file-raw", 0, nullptr, "write the log file with the console's colours and CR LF as they are",
     [](const char*, const char*, Settings* out) {
         out->log_file_raw = true;
         return -1;
     }},
    {"time", 0, "MODE",
     "virtual or real (default: real); in virtual time, idle time passes\n"
     "no faster than the wall clock while a peer is on the link socket",
     [](const char* program, const char* value, Settings* out) {
         out->time_mode = value;
         if (out->time_mode != "virtual" && out->time_mode != "real") {
             std::fprintf(stderr, "%s: --time takes virtual or real, not '%s'\n", program, value);
             return 2;
         }
         return -1;
     }},
    {"flash-dir", 0, "DIR", "folder of the persistent flash files (default: " TOVI_BUILD_DIR "/run)",
     set_text<&Settings::flash>},
    {"ap-file", 0, "PATH",
     "the access points in range, one a line (ssid=NAME bssid=MAC channel=N\n"
     "rssi=DBM security=NAME passphrase=TEXT echo=0|1; '#' starts a comment)\n"
     "(default: ToviOpen open; ToviHome wpa2, passphrase tovi-passphrase;\n"
     "ToviWpa3 wpa3, passphrase tovi-wpa3-secret)",
     set_text<&Settings::ap_file>},
    {"tap", 0, "NAME",
     "make TAP device NAME, the network behind the access points (left\n"
     "down: bring it up and configure it, in a namespace if you like)",
     [](const char* program, const char* value, Settings* out) {
         out->tap = value;
         if (out->tap.empty()) {
             std::fprintf(stderr, "%s: --tap needs a device name\n", program);
             return 2;
         }
         return -1;
     }},
    {"udp-echo", 0, "PORT",
     "test aid: a UDP echo on PORT of the firmware's own IPv6 stack (any\n"
     "port but 5540, Matter's)",
     [](const char* program, const char* value, Settings* out) {
         char* end = nullptr;
         out->udp_echo = std::strtol(value, &end, 10);
         if (*value == '\0' || *end != '\0' || out->udp_echo < 1 || out->udp_echo > 65535) {
             std::fprintf(stderr, "%s: --udp-echo takes a port from 1 to 65535, not '%s'\n", program, value);
             return 2;
         }
         // The echo is an aid beside the firmware, never on a port of its own services.
         if (out->udp_echo == kMatterPort) {
             std::fprintf(stderr, "%s: --udp-echo: port %ld is the Matter port\n", program, out->udp_echo);
             return 2;
         }
         if (sim_board_udp_echo() == nullptr) {
             std::fprintf(stderr, "%s: --udp-echo: this program has no UDP echo linked in\n", program);
             return 2;
         }
         return -1;
     }},
    {"help", 'h', nullptr, "print this help and exit", nullptr},
};
constexpr size_t kOptionCount = sizeof(kOptions) / sizeof(kOptions[0]);

// getopt_long's code of the option at `index` (above every character a short option can be).
constexpr int kOptionCode = 0x100;

void print_usage(const char* program) {
    // An option's name and argument fill a column this wide, its help the rest of the line.
    constexpr int kColumn = 19;
    std::printf(kUsageHead, program);
    for (const Option& o : kOptions) {
        std::string head = o.short_name != 0 ? std::string("-") + o.short_name + ", " : std::string();
        head += std::string("--") + o.name;
        if (o.argument != nullptr) head += std::string(" ") + o.argument;
        const char* line = o.help;
        for (bool first = true; *line != '\0'; first = false) {
            const char* end = std::strchr(line, '\n');
            const int length = end != nullptr ? (int)(end - line) : (int)std::strlen(line);
            std::printf("  %-*s%.*s\n", kColumn, first ? head.c_str() : "", length, line);
            line += length + (end != nullptr ? 1 : 0);
        }
    }
    std::fputs(kUsageTail, stdout);
}

// Parses the options into `out`: -1 when the firmware should start, else the exit status.
int parse_options(int argc, char** argv, const char* program, Settings* out) {
    option long_options[kOptionCount + 1] = {};
    std::string short_options = ":";
    for (size_t i = 0; i < kOptionCount; i++) {
        const Option& o = kOptions[i];
        const int code = o.short_name != 0 ? o.short_name : kOptionCode + (int)i;
        long_options[i] = {o.name, o.argument != nullptr ? required_argument : no_argument, nullptr, code};
        if (o.short_name != 0)
            short_options += std::string(1, o.short_name) + (o.argument != nullptr ? ":" : "");
    }
    long_options[kOptionCount] = {nullptr, 0, nullptr, 0};
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, short_options.c_str(), long_options, nullptr);
        if (c == -1) break;
        if (c == ':') {
            std::fprintf(stderr, "%s: %s needs a value (see --help)\n", program, argv[optind - 1]);
            return 2;
        }
        const Option* chosen = nullptr;
        for (size_t i = 0; i < kOptionCount; i++) {
            if (long_options[i].val == c) chosen = &kOptions[i];
        }
        if (chosen == nullptr) {
            std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", program, argv[optind - 1]);
            return 2;
        }
        if (chosen->apply == nullptr) {
            print_usage(program);
            return 0;
        }
        const int status = chosen->apply(program, optarg, out);
        if (status >= 0) return status;
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s' (see --help)\n", program, argv[optind]);
        return 2;
    }
    if (out->link.empty() || out->control.empty() || out->flash.empty()) {
        std::fprintf(stderr, "%s: --link, --control and --flash-dir need a path (see --help)\n", program);
        return 2;
    }
    return -1;
}

// What the options name must be usable before anything is made: -1, or the exit status.
int check_paths(const char* program, const Settings& s) {
    const std::string run = std::string(TOVI_BUILD_DIR) + "/run";
    if (s.link == run + "/link.sock" || s.control == run + "/control.sock") ::mkdir(run.c_str(), 0700);
    if (!socket_folder_usable(program, "link socket", s.link) ||
        !socket_folder_usable(program, "control socket", s.control))
        return 2;
    if (s.link == s.control) {
        std::fprintf(stderr, "%s: the link and control sockets need paths of their own\n", program);
        return 2;
    }
    if (!hold_flash_folder(program, s.flash)) return 1;
    if (!socket_free(program, "link socket", s.link) || !socket_free(program, "control socket", s.control))
        return 1;
    return -1;
}

// The access points: the defaults, or a file; false after the error line.
bool load_access_points(const char* program, const std::string& ap_file) {
    if (ap_file.empty()) {
        sim_wifi_ap_clear();
        for (const SimWifiAccessPoint& ap : sim_wifi_ap_defaults()) sim_wifi_ap_add(ap);
        return true;
    }
    std::string error;
    if (!sim_wifi_ap_load_file(ap_file.c_str(), &error)) {
        std::fprintf(stderr, "%s: --ap-file: %s\n", program, error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int sim_board_setup(int argc, char** argv) {
    const std::string run = std::string(TOVI_BUILD_DIR) + "/run";
    Settings s;
    s.link = run + "/link.sock";
    s.control = run + "/control.sock";
    s.flash = run;
    const char* program = argc > 0 ? argv[0] : "firmware";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    const int parsed = parse_options(argc, argv, program, &s);
    if (parsed >= 0) return parsed;

    // The access points come first: a bad file ends the run before anything is made.
    if (!load_access_points(program, s.ap_file)) return 2;
    const int checked = check_paths(program, s);
    if (checked >= 0) return checked;

    // Before the sockets, so a device that cannot be made leaves no socket files behind.
    char tap_made[IFNAMSIZ] = "";
    if (!s.tap.empty() && !sim_board_tap_open(s.tap.c_str(), tap_made, sizeof(tap_made))) return 1;

    int log_fd = -1;
    if (!s.log_file.empty()) {
        log_fd = ::open(s.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (log_fd < 0) {
            std::fprintf(stderr, "%s: cannot open the log file %s: %s\n", program, s.log_file.c_str(),
                         std::strerror(errno));
            return errno == EISDIR || errno == ENOENT || errno == ENOTDIR ? 2 : 1;
        }
    }
    if (!s.time_mode.empty()) sim_set_time_mode(s.time_mode == "virtual" ? SIM_TIME_VIRTUAL : SIM_TIME_REAL);
    // The network processor's common flash and the NVM3 area live in files there.
    sim_flash_set_dir(s.flash.c_str());
    if (!sim_board_link_listen(s.link.c_str())) return 1;
    sim_board_inputs_attach();
    sim_board_central_attach();
    sim_board_ap_attach();
    sim_board_radio_attach();
    if (!sim_board_control_listen(s.control.c_str())) return 1;
    if (s.udp_echo != 0) sim_board_udp_echo()((uint16_t)s.udp_echo);
    sim_board_console_copy_raw(s.log_file_raw);
    sim_board_console_attach(STDOUT_FILENO, log_fd);
    // One write, so whoever waits for one of these lines has them all.
    std::string lines =
        "link socket: " + s.link + "\ncontrol socket: " + s.control + "\nflash folder: " + s.flash + "\n";
    if (!s.tap.empty()) lines += std::string("tap device: ") + tap_made + "\n";
    if (s.udp_echo != 0) lines += "udp echo: port " + std::to_string(s.udp_echo) + "\n";
    ssize_t written = ::write(STDERR_FILENO, lines.data(), lines.size());
    (void)written;
    return -1;
}
