// Options of the firmware program (see board_setup.h). The program's own messages go to standard
// error; standard output is the console, the log port's line.
#include "board_setup.h"

#include <fcntl.h>
#include <getopt.h>
#include <net/if.h>
#include <sys/stat.h>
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

const char kUsage[] =
    "Usage: %s [OPTION]...\n"
    "Runs the firmware on the host platform. Standard output is the log port's console; Ctrl-C\n"
    "switches the board off.\n"
    "\n"
    "  --link PATH        the intercom link's socket, for the main controller's side\n"
    "                     (default: %s/run/link.sock)\n"
    "  --control PATH     the board-control socket (default: %s/run/control.sock)\n"
    "  --log-file PATH    also write the console's output to PATH\n"
    "  --time MODE        virtual or real (default: real); in virtual time, idle time passes\n"
    "                     no faster than the wall clock while a peer is on the link socket\n"
    "  --flash-dir DIR    folder of the persistent flash files (default: %s/run)\n"
    "  --ap-file PATH     the access points in range, one a line (ssid=NAME bssid=MAC channel=N\n"
    "                     rssi=DBM security=NAME passphrase=TEXT echo=0|1; '#' starts a comment)\n"
    "                     (default: ToviOpen open, ToviHome wpa2, ToviWpa3 wpa3)\n"
    "  --tap NAME         make TAP device NAME, the network behind the access points (left\n"
    "                     down: bring it up and configure it, in a namespace if you like)\n"
    "  --udp-echo PORT    test aid: a UDP echo on PORT of the firmware's own IPv6 stack\n"
    "  -h, --help         print this help and exit\n";

void make_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    for (size_t at = path.find('/', 1); at != std::string::npos && at <= slash; at = path.find('/', at + 1)) {
        ::mkdir(path.substr(0, at).c_str(), 0777);
    }
}

enum { kLink = 1, kControl, kLogFile, kTime, kFlashDir, kApFile, kTap, kUdpEcho };
const option kOptions[] = {
    {"link", required_argument, nullptr, kLink},
    {"control", required_argument, nullptr, kControl},
    {"log-file", required_argument, nullptr, kLogFile},
    {"time", required_argument, nullptr, kTime},
    {"flash-dir", required_argument, nullptr, kFlashDir},
    {"ap-file", required_argument, nullptr, kApFile},
    {"tap", required_argument, nullptr, kTap},
    {"udp-echo", required_argument, nullptr, kUdpEcho},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// What the options chose.
struct Options {
    std::string link, control, flash, log_file, time_mode, ap_file, tap;
    long udp_echo = 0;
};

// Reads the options into `o`. Returns -1 when the board should be wired, else the exit status to end
// with at once.
int parse_options(int argc, char** argv, const char* program, Options* o) {
    const std::string run = std::string(TOVI_BUILD_DIR) + "/run";
    o->link = run + "/link.sock";
    o->control = run + "/control.sock";
    o->flash = run;
    std::string& link = o->link;
    std::string& control = o->control;
    std::string& flash = o->flash;
    std::string& log_file = o->log_file;
    std::string& time_mode = o->time_mode;
    std::string& ap_file = o->ap_file;
    std::string& tap = o->tap;
    long& udp_echo = o->udp_echo;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", kOptions, nullptr);
        if (c == -1) break;
        switch (c) {
            case kLink:
                link = optarg;
                break;
            case kControl:
                control = optarg;
                break;
            case kLogFile:
                log_file = optarg;
                break;
            case kTime:
                time_mode = optarg;
                if (time_mode != "virtual" && time_mode != "real") {
                    std::fprintf(stderr, "%s: --time takes virtual or real, not '%s'\n", program, optarg);
                    return 2;
                }
                break;
            case kFlashDir:
                flash = optarg;
                break;
            case kApFile:
                ap_file = optarg;
                break;
            case kTap:
                tap = optarg;
                if (tap.empty()) {
                    std::fprintf(stderr, "%s: --tap needs a device name\n", program);
                    return 2;
                }
                break;
            case kUdpEcho: {
                char* end = nullptr;
                udp_echo = std::strtol(optarg, &end, 10);
                if (*optarg == '\0' || *end != '\0' || udp_echo < 1 || udp_echo > 65535) {
                    std::fprintf(stderr, "%s: --udp-echo takes a port from 1 to 65535, not '%s'\n", program,
                                 optarg);
                    return 2;
                }
                if (sim_board_udp_echo() == nullptr) {
                    std::fprintf(stderr, "%s: --udp-echo: this program has no UDP echo linked in\n", program);
                    return 2;
                }
                break;
            }
            case 'h':
                std::printf(kUsage, program, TOVI_BUILD_DIR, TOVI_BUILD_DIR, TOVI_BUILD_DIR);
                return 0;
            case ':':
                std::fprintf(stderr, "%s: %s needs a value (see --help)\n", program, argv[optind - 1]);
                return 2;
            default:
                std::fprintf(stderr, "%s: unknown option '%s' (see --help)\n", program, argv[optind - 1]);
                return 2;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "%s: unexpected argument '%s' (see --help)\n", program, argv[optind]);
        return 2;
    }

    return -1;
}

// The access points in range: the defaults, or the file's. False, with one line, on a bad file.
bool load_access_points(const Options& o, const char* program) {
    if (o.ap_file.empty()) {
        sim_wifi_ap_clear();
        for (const SimWifiAccessPoint& ap : sim_wifi_ap_defaults()) sim_wifi_ap_add(ap);
        return true;
    }
    std::string error;
    if (!sim_wifi_ap_load_file(o.ap_file.c_str(), &error)) {
        std::fprintf(stderr, "%s: --ap-file: %s\n", program, error.c_str());
        return false;
    }
    return true;
}

// The sockets, the board's controls and its test aid. False, with one line, when a socket cannot be
// made.
bool open_ports(const Options& o) {
    make_folder_of(o.link);
    // The network processor's common flash and the NVM3 area live in files there.
    sim_flash_set_dir(o.flash.c_str());
    sim_flash_dir();  // made now, so a folder that cannot be made shows at once
    if (!sim_board_link_listen(o.link.c_str())) return false;
    make_folder_of(o.control);
    sim_board_inputs_attach();
    sim_board_central_attach();
    sim_board_ap_attach();
    if (!sim_board_control_listen(o.control.c_str())) return false;
    if (o.udp_echo != 0) sim_board_udp_echo()((uint16_t)o.udp_echo);
    return true;
}

// What was made, on standard error in one write, so whoever waits for one of these lines has them all.
void announce(const Options& o, const char* tap_made) {
    std::string lines =
        "link socket: " + o.link + "\ncontrol socket: " + o.control + "\nflash folder: " + o.flash + "\n";
    if (!o.tap.empty()) lines += std::string("tap device: ") + tap_made + "\n";
    if (o.udp_echo != 0) lines += "udp echo: port " + std::to_string(o.udp_echo) + "\n";
    ssize_t written = ::write(STDERR_FILENO, lines.data(), lines.size());
    (void)written;
}

}  // namespace

int sim_board_setup(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "firmware";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    Options o;
    const int status = parse_options(argc, argv, program, &o);
    if (status >= 0) return status;

    // The access points come first: a bad file ends the run before anything is made.
    if (!load_access_points(o, program)) return 2;

    // Before the sockets, so a device that cannot be made leaves no socket files behind.
    char tap_made[IFNAMSIZ] = "";
    if (!o.tap.empty() && !sim_board_tap_open(o.tap.c_str(), tap_made, sizeof(tap_made))) return 1;

    int log_fd = -1;
    if (!o.log_file.empty()) {
        log_fd = ::open(o.log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (log_fd < 0) {
            std::fprintf(stderr, "%s: cannot open the log file %s: %s\n", program, o.log_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!o.time_mode.empty()) sim_set_time_mode(o.time_mode == "virtual" ? SIM_TIME_VIRTUAL : SIM_TIME_REAL);
    if (!open_ports(o)) return 1;
    sim_board_console_attach(STDOUT_FILENO, log_fd);
    announce(o, tap_made);
    return -1;
}
