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
#include "sim_ble.h"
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
    "  --time MODE        virtual or real (default: real)\n"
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

}  // namespace

int sim_board_setup(int argc, char** argv) {
    const std::string run = std::string(TOVI_BUILD_DIR) + "/run";
    std::string link = run + "/link.sock";
    std::string control = run + "/control.sock";
    std::string flash = run;
    std::string log_file;
    std::string time_mode;
    std::string ap_file;
    std::string tap;
    long udp_echo = 0;

    enum { kLink = 1, kControl, kLogFile, kTime, kFlashDir, kApFile, kTap, kUdpEcho };
    static const option options[] = {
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
    const char* program = argc > 0 ? argv[0] : "firmware";
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
    opterr = 0;
    optind = 1;
    for (;;) {
        const int c = getopt_long(argc, argv, ":h", options, nullptr);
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

    // The access points come first: a bad file ends the run before anything is made.
    if (ap_file.empty()) {
        sim_wifi_ap_clear();
        for (const SimWifiAccessPoint& ap : sim_wifi_ap_defaults()) sim_wifi_ap_add(ap);
    } else {
        std::string error;
        if (!sim_wifi_ap_load_file(ap_file.c_str(), &error)) {
            std::fprintf(stderr, "%s: --ap-file: %s\n", program, error.c_str());
            return 2;
        }
    }

    // Before the sockets, so a device that cannot be made leaves no socket files behind.
    char tap_made[IFNAMSIZ] = "";
    if (!tap.empty() && !sim_board_tap_open(tap.c_str(), tap_made, sizeof(tap_made))) return 1;

    int log_fd = -1;
    if (!log_file.empty()) {
        log_fd = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (log_fd < 0) {
            std::fprintf(stderr, "%s: cannot open the log file %s: %s\n", program, log_file.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    if (!time_mode.empty()) sim_set_time_mode(time_mode == "virtual" ? SIM_TIME_VIRTUAL : SIM_TIME_REAL);
    make_folder_of(link);
    // The network processor's common flash and the NVM3 area live in files there.
    sim_flash_set_dir(flash.c_str());
    sim_flash_dir();  // made now, so a folder that cannot be made shows at once
    if (!sim_board_link_listen(link.c_str())) return 1;
    make_folder_of(control);
    sim_board_inputs_attach();
    sim_ble_central_attach();
    sim_board_ap_attach();
    sim_board_radio_attach();
    if (!sim_board_control_listen(control.c_str())) return 1;
    if (udp_echo != 0) sim_board_udp_echo_start((uint16_t)udp_echo);
    sim_board_console_attach(STDOUT_FILENO, log_fd);
    // One write, so whoever waits for one of these lines has them all.
    std::string lines =
        "link socket: " + link + "\ncontrol socket: " + control + "\nflash folder: " + flash + "\n";
    if (!tap.empty()) lines += std::string("tap device: ") + tap_made + "\n";
    if (udp_echo != 0) lines += "udp echo: port " + std::to_string(udp_echo) + "\n";
    ssize_t written = ::write(STDERR_FILENO, lines.data(), lines.size());
    (void)written;
    return -1;
}
