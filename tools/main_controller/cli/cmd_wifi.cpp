// Channels 1 and 2, Wi-Fi: init, deinit, scan, connect, disconnect, info, and bridge (channel 2 to and
// from a TAP device of this host).
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <hostlib/tap.h>

#include "registry.h"
#include "terminal.h"
#include "wifi_client.h"
#include "wifi_data.h"

namespace mainctl {
namespace {

// Ethernet frames of at most 1019 bytes fit one link frame.
constexpr int kBridgeMtu = (int)(kFrameDataMax - kEthernetHeader);
// Passed to DataPath::send for a frame read from the TAP. A send in progress also holds up the end
// of carry(), which joins the reader, so a much larger value could make Ctrl-C slow to act.
constexpr uint32_t kBridgeSendMs = 1000;

// The one failure line of a request the firmware refused. A join the access point refuses comes back
// as the plain error status.
int refused(const std::string& sub, uint8_t status) {
    // Only connect gives kError this meaning; any other subcommand keeps the general status text.
    const bool join = sub == "connect" && status == wifi::kError;
    fail_line("wifi " + sub + ": " +
              (join ? std::string("wrong passphrase or security") : wifi::status_text(status)));
    return kExitFailure;
}

// ---- The passphrase: never echoed, never printed ----

bool read_passphrase(const std::string& ssid, std::string* passphrase) {
    // Declared outside the if so that it still exists when getline reads below; inside the block
    // it would be destroyed before the passphrase is typed.
    TerminalChange quiet;
    // Piped input gets no prompt and no terminal change. The prompt goes to standard error, which
    // leaves standard output to the command's result.
    if (isatty(STDIN_FILENO)) {
        std::fprintf(stderr, "Passphrase for %s: ", ssid.c_str());
        std::fflush(stderr);
        // Ctrl-C at the prompt must not leave the terminal without echo.
        if (!quiet.enter(TerminalChange::no_echo, TCSAFLUSH)) return false;
    }
    // End of input before any character is a failure; an empty line succeeds and yields an empty
    // passphrase.
    if (!std::getline(std::cin, *passphrase)) return false;
    // getline removes only the newline, so piped text with CRLF line ends would keep a stray '\r':
    // "secret\r" becomes "secret". With echo switched off on a terminal, the line is kept as
    // typed.
    if (!quiet.active() && !passphrase->empty() && passphrase->back() == '\r') passphrase->pop_back();
    return true;
}

// ---- The TAP device ----

// Creates (or attaches to) TAP device `name` with the station's MAC and the bridge's MTU; the file
// descriptor, or -1 with the reason. The device is left down: whoever uses it brings it up.
int open_tap(std::string* name, const wifi::MacAddress& mac, std::string* error) {
    // *error must be empty on entry, because the test after the ioctls takes any text in it as a
    // failure. On success the caller owns the returned descriptor; every failure after tap_open
    // closes it here.
    hostlib::TapStep failed;
    std::string made;
    const int fd = hostlib::tap_open(*name, O_CLOEXEC, &made, &failed);
    if (fd < 0) {
        *error = failed == hostlib::TapStep::Open
                     ? std::string("cannot open /dev/net/tun: ") + std::strerror(errno)
                     : "cannot create TAP device " + *name + ": " + std::strerror(errno);
        return -1;
    }
    *name = made;
    // Interface settings are made by ioctl on an ordinary socket, with the device named in the
    // ifreq. The socket is only a handle to the kernel and carries no traffic.
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) {
        *error = std::string("cannot open a socket to configure the device: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    ifreq hw{};
    // The ifreq starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name always keeps
    // its terminating NUL.
    std::strncpy(hw.ifr_name, name->c_str(), IFNAMSIZ - 1);
    hw.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(hw.ifr_hwaddr.sa_data, mac.data(), mac.size());
    ifreq mtu{};
    std::strncpy(mtu.ifr_name, name->c_str(), IFNAMSIZ - 1);
    mtu.ifr_mtu = kBridgeMtu;
    // The MTU is tried only once the MAC is set, so *error describes the first failure and errno
    // still belongs to that call.
    if (ioctl(control, SIOCSIFHWADDR, &hw) != 0) {
        *error = "cannot set the MAC address of " + *name + ": " + std::strerror(errno);
    } else if (ioctl(control, SIOCSIFMTU, &mtu) != 0) {
        *error = "cannot set the MTU of " + *name + ": " + std::strerror(errno);
    }
    close(control);
    if (!error->empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

// Carries frames between the TAP device `fd` and channel 2 until Ctrl-C or a closed link.
int carry(SocketLink& link, int fd, const std::string& tap, const wifi::MacAddress& mac) {
    // Declared before path and so destroyed after it, since path's callback refers to it. Atomic
    // because the callback may run on another thread than the one that prints the total.
    std::atomic<uint64_t> write_failed{0};
    wifi::DataPath path(link.link(), [fd, &write_failed](const uint8_t* frame, size_t size) {
        // A TAP that is not up yet refuses frames: they are lost, as on a cable not plugged in.
        if (write(fd, frame, size) != (ssize_t)size) write_failed++;
    });
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        // One read returns one frame. The buffer is far larger than kBridgeMtu needs, so a longer
        // frame, say after the device's MTU was raised, is still read whole instead of cut short.
        std::vector<uint8_t> frame(65536);
        pollfd p{fd, POLLIN, 0};
        while (!stop) {
            // The 100 ms limit bounds how long an idle reader takes to notice stop; a plain
            // blocking read could hold up join() until another frame arrived.
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(fd, frame.data(), frame.size());
            if (n > 0) path.send(frame.data(), (size_t)n, kBridgeSendMs);
        }
    });

    std::printf("bridge: %s mac %s mtu %d\n", tap.c_str(), wifi::mac_text(mac).c_str(), kBridgeMtu);
    std::fflush(stdout);
    // This thread only waits here; frames move on the reader thread and through path's callback.
    const int status = stream_until_stopped(link);
    // The reader must be joined before the counters are read, so that its last send is in the
    // figures, and before bridge() closes fd, which it still polls. Leaving without the join would
    // end the program, as a joinable std::thread may not be destroyed.
    stop = true;
    reader.join();
    const wifi::DataStats s = path.stats();
    std::printf(
        "bridge: stopped; to the air %llu (%llu too long, %llu not taken), from the air %llu "
        "(%llu joined, %llu link frames dropped, %llu not written)\n",
        (unsigned long long)s.sent, (unsigned long long)s.too_long, (unsigned long long)s.send_failed,
        (unsigned long long)s.received.frames, (unsigned long long)s.received.joined,
        (unsigned long long)s.received.dropped_frames, (unsigned long long)write_failed.load());
    std::fflush(stdout);
    return status;
}

// Initializes the radio first because the answer holds the MAC the TAP device is given, then
// leaves the traffic to carry(). It sends no deinit when carry() returns.
int bridge(const Options& options, std::string tap) {
    // Must come before anything that may start a thread, as threads inherit the signal mask: one
    // with SIGINT unblocked would let Ctrl-C kill the process instead of reaching the signalfd in
    // stream_until_stopped(). A Ctrl-C during init stays pending and takes effect once streaming
    // begins.
    block_stop_signals();
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    wifi::Client client(link.link());
    std::string error;
    auto r = client.init(&error);
    if (!r) {
        fail_line("wifi bridge: " + error);
        return kExitFailure;
    }
    // A radio that is already up serves as well as one just started, and its answer is read for
    // the MAC in the same way.
    if (r->status != wifi::kOk && r->status != wifi::kAlreadyInitialized) return refused("bridge", r->status);
    const wifi::MacAddress mac = wifi::read_mac(*r);
    const int fd = open_tap(&tap, mac, &error);
    if (fd < 0) {
        fail_line("wifi bridge: " + error);
        return kExitFailure;
    }

    const int status = carry(link, fd, tap, mac);
    close(fd);
    return status;
}

// ---- The requests ----

struct ConnectArgs {
    std::string ssid;
    std::string passphrase;
    // Kept apart from the text because an empty passphrase on the command line still counts as
    // given and suppresses the prompt.
    bool has_passphrase = false;
    bool has_security = false;  // else the scan's security for the SSID
    // This default never reaches a join: parse_connect() overwrites it from --security, or
    // complete_connect() from the scan.
    uint8_t security = wifi::kSecurityWpa2;
};

// Empty when the words are a connect command line, else the usage error's text.
std::string parse_connect(const std::vector<std::string>& args, ConnectArgs* out) {
    // Collects the SSID and then the passphrase, wherever --security stands among them: "Net
    // --security wpa2 secret" gives Net and secret.
    std::vector<std::string> words;
    bool options = true;  // until "--": a passphrase may begin with '-'
    for (size_t i = 1; i < args.size(); i++) {
        std::string name;
        if (!options) {
            words.push_back(args[i]);
            continue;
        } else if (args[i] == "--") {
            options = false;
            continue;
        } else if (args[i] == "--security") {
            if (i + 1 >= args.size()) return "--security needs a name";
            // The next word is taken as the name whatever it looks like, even "--", which then
            // fails as an unknown mode or not in parse_security().
            name = args[++i];
        } else if (args[i].rfind("--security=", 0) == 0) {
            // 11 is the length of "--security=", so "--security=wpa3" leaves "wpa3".
            name = args[i].substr(11);
        } else if (args[i].size() > 1 && args[i][0] == '-' && args[i] != "-") {
            // Not echoed: it may be a passphrase that begins with '-'.
            return "wifi connect takes only --security; put a passphrase that begins with '-' after --";
        } else {
            // A lone "-" and an empty argument also land here as ordinary words; an empty SSID is
            // refused further down.
            words.push_back(args[i]);
            continue;
        }
        // Only the two --security forms get this far, the other branches having continued or
        // returned. When the option is repeated, the last one wins.
        auto security = wifi::parse_security(name);
        if (!security) return "'" + name + "' is not a security mode";
        out->security = *security;
        out->has_security = true;
    }
    if (words.empty() || words.size() > 2) return "wifi connect needs an SSID and at most a passphrase";
    out->ssid = words[0];
    if (out->ssid.empty() || out->ssid.size() > wifi::kSsidMax) return "an SSID has 1 to 32 characters";
    if (words.size() == 2) {
        out->passphrase = words[1];
        out->has_passphrase = true;
    }
    return "";
}

// The security of the SSID as the scan reports it (unless --security gave one), and the passphrase
// a secured network needs: kExitOk, or the status to end with after the one line.
int complete_connect(wifi::Client& client, ConnectArgs* connect) {
    // --security skips the scan altogether, so a network the scan does not list can still be
    // tried.
    if (!connect->has_security) {
        std::string error;
        auto scan = client.scan(&error);
        if (!scan) {
            fail_line("wifi connect: the scan for " + connect->ssid + "'s security failed: " + error);
            return kExitFailure;
        }
        if (scan->status != wifi::kOk) {
            fail_line("wifi connect: the scan for " + connect->ssid +
                      "'s security failed: " + wifi::status_text(scan->status));
            return kExitFailure;
        }
        bool found = false;
        for (const wifi::ScanResult& r : wifi::read_scan(*scan)) {
            // Several entries may carry the same SSID; the first one decides the security.
            if (r.ssid != connect->ssid) continue;
            connect->security = r.security;
            found = true;
            break;
        }
        if (!found) {
            fail_line("wifi connect: " + connect->ssid +
                      ": access point not found (not in the scan; --security NAME connects regardless)");
            return kExitFailure;
        }
        if (connect->security == wifi::kSecurityOpen && connect->has_passphrase) {
            // This return ends the command before connect() reaches its own overwriting of the
            // passphrase, so it is done here.
            std::fill(connect->passphrase.begin(), connect->passphrase.end(), '\0');
            fail_line("wifi connect: " + connect->ssid +
                      " is an open network and takes no passphrase (see mainctl wifi --help)");
            return kExitUsage;
        }
    }
    if (connect->security != wifi::kSecurityOpen && !connect->has_passphrase) {
        if (!read_passphrase(connect->ssid, &connect->passphrase)) {
            fail_line("wifi connect: no passphrase on standard input");
            return kExitUsage;
        }
        // connect() checks a passphrase from the command line before it opens the link; one read
        // here did not exist yet at that point.
        if (connect->passphrase.size() > wifi::kPassphraseMax) {
            fail_line("wifi connect: a passphrase has at most 64 characters");
            return kExitUsage;
        }
    }
    return kExitOk;
}

// ---- The table ----

using Request = std::optional<wifi::Response> (*)(wifi::Client& client, std::string* error);
using Print = void (*)(const wifi::Response& response);

// The one line and status of a request that got no answer or was refused; else the answer printed.
int answered(const std::string& sub, const std::optional<wifi::Response>& r, const std::string& error,
             Print print) {
    // An empty optional means that no answer came and error holds the reason. An answer with a bad
    // status goes to refused() instead.
    if (!r) {
        fail_line("wifi " + sub + ": " + error);
        return kExitFailure;
    }
    // For init, a radio already up is success with exit status 0; for any other subcommand the
    // same status is a refusal.
    const bool already = sub == "init" && r->status == wifi::kAlreadyInitialized;
    if (r->status != wifi::kOk && !already) return refused(sub, r->status);
    print(*r);
    return kExitOk;
}

// A request without arguments: one exchange on the link, then its answer.
int request(const Options& options, const std::string& sub, Request call, Print print) {
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    wifi::Client client(link.link());
    std::string error;
    // call and print are plain function pointers, so the lambdas given to request() cannot
    // capture; what they need must come in as arguments.
    const std::optional<wifi::Response> r = call(client, &error);
    return answered(sub, r, error, print);
}

void print_ok(const wifi::Response&) {
    std::printf("ok\n");
}

int init(const Options& options, const std::vector<std::string>&) {
    return request(
        options, "init", [](wifi::Client& c, std::string* e) { return c.init(e); },
        [](const wifi::Response& r) {
            std::printf("mac: %s\n", wifi::mac_text(wifi::read_mac(r)).c_str());
            if (r.status == wifi::kAlreadyInitialized) std::printf("already initialized\n");
        });
}

int deinit(const Options& options, const std::vector<std::string>&) {
    return request(
        options, "deinit", [](wifi::Client& c, std::string* e) { return c.deinit(e); }, print_ok);
}

int scan(const Options& options, const std::vector<std::string>&) {
    return request(
        options, "scan", [](wifi::Client& c, std::string* e) { return c.scan(e); },
        [](const wifi::Response& r) { std::fputs(wifi::scan_table(wifi::read_scan(r)).c_str(), stdout); });
}

int disconnect(const Options& options, const std::vector<std::string>&) {
    return request(
        options, "disconnect", [](wifi::Client& c, std::string* e) { return c.disconnect(e); }, print_ok);
}

int info(const Options& options, const std::vector<std::string>&) {
    return request(
        options, "info", [](wifi::Client& c, std::string* e) { return c.info(e); },
        [](const wifi::Response& r) { std::fputs(wifi::info_lines(wifi::read_info(r)).c_str(), stdout); });
}

int connect(const Options& options, const std::vector<std::string>& args) {
    ConnectArgs connect;
    // The words are checked before the link is opened, so a usage error is reported even when no
    // firmware is running.
    const std::string problem = parse_connect(args, &connect);
    if (!problem.empty()) return usage_error("wifi", problem);
    if (connect.has_passphrase && connect.passphrase.size() > wifi::kPassphraseMax)
        return usage_error("wifi", "a passphrase has at most 64 characters");
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // One link serves both the scan in complete_connect() and the join. As the link takes one peer
    // at a time, no other program gets in between.
    wifi::Client client(link.link());
    const int ready = complete_connect(client, &connect);
    if (ready != kExitOk) return ready;
    wifi::ConnectRequest request;
    request.ssid = connect.ssid;
    request.passphrase = std::move(connect.passphrase);
    request.security = connect.security;
    request.ip.mgmt = wifi::kIpDynamic;
    request.ip.type = wifi::kIpV6;
    std::string error;
    const std::optional<wifi::Response> r = client.connect(request, &error);
    // Done before the result is examined, so the request's passphrase is overwritten whether the
    // join succeeded, was refused or got no answer.
    std::fill(request.passphrase.begin(), request.passphrase.end(), '\0');
    // Only failures go to answered(), so its print_ok is not reached from here; success names the
    // SSID instead.
    if (!r || r->status != wifi::kOk) return answered("connect", r, error, print_ok);
    std::printf("connected to %s\n", connect.ssid.c_str());
    return kExitOk;
}

int bridge_command(const Options& options, const std::vector<std::string>& args) {
    // args[1] exists because the table demands exactly one word. IFNAMSIZ is 16 on Linux and
    // counts the terminating NUL, so 15 characters is the longest name, and open_tap() never cuts
    // one short.
    if (args[1].empty() || args[1].size() >= IFNAMSIZ)
        return usage_error("wifi", "a device name has 1 to " + std::to_string(IFNAMSIZ - 1) + " characters");
    return bridge(options, args[1]);
}

// The two numbers are the fewest and most words after the subcommand, and the text completes the
// error for a wrong count. connect takes any count, since options mix with its words, and leaves
// the counting to parse_connect(); its empty text is never shown.
const Subcommand kSubcommands[] = {
    {"init", 0, 0, "takes no arguments", init},
    {"deinit", 0, 0, "takes no arguments", deinit},
    {"scan", 0, 0, "takes no arguments", scan},
    {"connect", 0, kAnyCount, "", connect},
    {"disconnect", 0, 0, "takes no arguments", disconnect},
    {"info", 0, 0, "takes no arguments", info},
    {"bridge", 1, 1, "needs one TAP device name", bridge_command},
};

int run(const Options& options, const std::vector<std::string>& args) {
    return run_subcommand("wifi", kSubcommands, options, args);
}

}  // namespace

// main() prints the help text as it stands, so its figures are typed by hand: MTU 1005 has to
// follow kBridgeMtu, 1019 less the 14-byte Ethernet header.
MAINCTL_COMMAND(
    {"wifi", "the Wi-Fi station on channels 1 and 2: init, scan, connect, info, bridge, ...",
     "Usage: mainctl wifi init|deinit|scan|disconnect|info\n"
     "       mainctl wifi connect SSID [PASSPHRASE] [--security NAME]\n"
     "       mainctl wifi bridge TAP\n"
     "init boots the radio and prints the station's MAC address; deinit gives the radio up; scan\n"
     "prints the networks in range; connect joins SSID (dynamic IPv6); disconnect leaves it; info\n"
     "prints the state, the network joined and its IP settings.\n"
     "The radio is up while anyone holds it: after deinit it stays up for its other users (BLE, a\n"
     "factory command such as 'wifi_cli_test wifi_init', a shell application), and a scan answers.\n"
     "Without --security, connect uses the security the scan reports for SSID (an open network\n"
     "then takes no PASSPHRASE); NAME is open, wpa, wpa2, wep, wpa-enterprise, wpa2-enterprise,\n"
     "wpa-wpa2, wpa3, wpa3-transition, wpa3-enterprise or wpa3-transition-enterprise. Without\n"
     "PASSPHRASE (and not open) the passphrase is read from standard input, one line, or asked for\n"
     "without echo on a terminal; it is never printed. After --, words beginning with '-' are SSID\n"
     "or passphrase. A refused join says why: \"wrong passphrase or security\", \"access point not\n"
     "found\", ...\n"
     "The access points of a firmware started without --ap-file: ToviOpen (open), ToviHome (wpa2,\n"
     "passphrase tovi-passphrase), ToviWpa3 (wpa3, passphrase tovi-wpa3-secret).\n"
     "bridge creates TAP device TAP (or attaches to it) with the station's MAC and MTU 1005 and\n"
     "carries Ethernet frames between it and the air until Ctrl-C; it does not bring TAP up. While\n"
     "it runs it holds the link: other calls fail at once, or wait with --wait SECONDS.\n"
     "Exit status: 0 success; 1 failure, a refused request or an unreachable firmware; 2 usage.\n",
     run});

}  // namespace mainctl
