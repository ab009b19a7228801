// The Wi-Fi path end to end against Linux's own network stack, in real time: the firmware's TAP
// device (the network behind its access point) lives in a network namespace of the test's own, so
// Linux is the peer on the air; the main controller's bridged TAP lives in a second one and reaches
// the air through channel 2. All traffic stays in these namespaces; they are removed at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "KvxIdentitySettings.h"
#include "matterjs_check.h"
#include "child_process.h"
#include "nvm3.h"
#include "sim_nvm3.h"

using ::testing::HasSubstr;

// This program opens the firmware's flash file through the host's NVM3 library alone, while no
// firmware runs: the library's lock hooks and fatal-error hook, which the host platform gives the
// firmware, are its own here.
extern "C" void nvm3_lockBegin(void) {}
extern "C" void nvm3_lockEnd(void) {}
extern "C" void sim_fatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

namespace {

using system_test::Child;
using system_test::Result;
using system_test::run;

// Namespaces are named after the test process, so parallel runs never meet and what a killed run
// left behind can be told from what a running one uses.
const char kNamespacePrefix[] = "tovi-wifi-";

const char kSsid[] = "ToviHome";
const char kPassphrase[] = "tovi-passphrase";

// The program `name` on PATH or in the system folders (root's tools live in sbin), or "".
std::string find_tool(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = getenv("PATH")) {
        std::stringstream in(path);
        for (std::string folder; std::getline(in, folder, ':');) folders.push_back(folder);
    }
    for (const char* folder :
         {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
        folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

bool has_ended(const Child& child) {
    siginfo_t info{};
    return waitid(P_PID, (id_t)child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == child.pid;
}

// Waits until `marker` shows on the child's standard error (the board's start lines go there); false
// at once when the child ends without it.
bool wait_for_error_output(Child& child, const std::string& marker, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (child.err_text.find(marker) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || has_ended(child)) {
            child.pump();
            return child.err_text.find(marker) != std::string::npos;
        }
        pollfd p[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
        poll(p, 2, 50);
        child.pump();
    }
    return true;
}

// The modified EUI-64 interface identifier of `mac` under fe80::/64.
in6_addr link_local_of(const std::string& mac) {
    unsigned b[6] = {};
    in6_addr a{};
    if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6)
        return a;
    a.s6_addr[0] = 0xfe;
    a.s6_addr[1] = 0x80;
    const uint8_t iid[8] = {(uint8_t)(b[0] ^ 0x02), (uint8_t)b[1], (uint8_t)b[2], 0xff, 0xfe,
                            (uint8_t)b[3],          (uint8_t)b[4], (uint8_t)b[5]};
    std::memcpy(a.s6_addr + 8, iid, 8);
    return a;
}

std::string text_of(const in6_addr& a) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &a, text, sizeof(text)) ? text : "";
}

// The firmware's NVM3 area in its flash folder (the file the firmware names after the area's base
// address), open through the host's NVM3 library while no firmware runs.
class Nvm3File {
  public:
    explicit Nvm3File(const std::string& flash_dir) {
        char name[32];
        std::snprintf(name, sizeof(name), "/nvm3_%08x.bin", (unsigned)NVM3_DEFAULT_BASE_ADDRESS);
        std::filesystem::create_directories(flash_dir);
        path_ = flash_dir + name;
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path_.c_str());
        open_ = nvm3_initDefault() == ECODE_NVM3_OK;
    }
    ~Nvm3File() {
        if (open_) nvm3_deinitDefault();
        sim_nvm3_restart();
    }
    bool open() const { return open_; }
    bool write(uint32_t key, const std::string& value) {
        return nvm3_writeData(nvm3_defaultHandle, key, value.data(), value.size()) == ECODE_NVM3_OK;
    }
    // The object's bytes; "<absent>" when there is none.
    std::string read(uint32_t key) {
        uint32_t type = 0;
        size_t length = 0;
        if (nvm3_getObjectInfo(nvm3_defaultHandle, key, &type, &length) != ECODE_NVM3_OK) return "<absent>";
        std::string value(length, '\0');
        if (nvm3_readData(nvm3_defaultHandle, key, value.data(), length) != ECODE_NVM3_OK)
            return "<unreadable>";
        return value;
    }
    uint32_t read_u32(uint32_t key) {
        const std::string value = read(key);
        uint32_t n = 0xDEADBEEF;
        if (value.size() == sizeof(n))
            std::memcpy(&n, value.data(), sizeof(n));  // little-endian, as on the chip
        return n;
    }

  private:
    std::string path_;
    bool open_ = false;
};

// The Matter key-value store's layout in NVM3: a map of 255 little-endian 16-bit key hashes at
// 0x87500, and slot i at 0x87501 + i holding 0x00, the key, 0x00, then the value.
constexpr uint32_t kKvsMap = 0x87500;
constexpr uint32_t kKvsFirstSlot = 0x87501;
constexpr uint32_t kBootCount = 0x87321;
constexpr uint32_t kMigrationCounter = 0x87403;
// A user label of endpoint 1, as the stack stores it, and its key's hash (the first non-zero 16-bit
// little-endian word of the key's SHA-256).
const char kLabelKey[] = "g/userlbl/1";
constexpr uint16_t kLabelKeyHash = 0x5CA6;
const char kLabelBytes[] = "\x15\x36\x00\x15\x2c\x00\x04room\x2c\x01\x07kitchen\x18\x18\x18";
const std::string kLabelValue(kLabelBytes, sizeof(kLabelBytes) - 1);

std::string slot_object(const std::string& key, const std::string& value) {
    return std::string(1, '\0') + key + std::string(1, '\0') + value;
}

// The value of `key` as the store would find it: the slot whose map entry is the key's hash and whose
// object names the key; "<absent>" when none does.
std::string kvs_value(Nvm3File& flash, const std::string& key, uint16_t hash) {
    const std::string map = flash.read(kKvsMap);
    if (map.size() != 510) return "<map of " + std::to_string(map.size()) + " bytes>";
    const std::string head = slot_object(key, "");
    for (size_t i = 0; i < 255; i++) {
        const uint16_t entry = (uint16_t)((uint8_t)map[2 * i] | (uint8_t)map[2 * i + 1] << 8);
        if (entry != hash) continue;
        const std::string object = flash.read(kKvsFirstSlot + (uint32_t)i);
        if (object.compare(0, head.size(), head) == 0) return object.substr(head.size());
    }
    return "<absent>";
}

class WifiNetns : public ::testing::Test {
  protected:
    // Tools beyond ip, ping and socat that a test needs; checked before anything is made.
    virtual std::vector<std::string> extra_tools() const { return {}; }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces and TAP devices)";
        if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun is missing";
        std::vector<std::string> tools = {"ip", "ping", "socat"};
        for (const std::string& t : extra_tools()) tools.push_back(t);
        for (const std::string& t : tools) {
            const std::string path = find_tool(t);
            if (path.empty()) GTEST_SKIP() << t << " is not installed (tools/setup/setup.sh installs it)";
            tool_[t] = path;
        }
        ip_ = tool_["ip"];
        remove_stale_namespaces();

        const std::string pid = std::to_string(getpid());
        ap_ = kNamespacePrefix + std::string("ap-") + pid;
        mc_ = kNamespacePrefix + std::string("mc-") + pid;
        air_ = "air" + pid;  // interface names hold at most 15 characters
        mc_tap_ = "mc" + pid;
        const Result made = run(ip_.c_str(), {"netns", "add", ap_});
        if (made.status != 0) GTEST_SKIP() << "ip netns add failed: " << made.err;
        namespaces_.push_back(ap_);

        std::string folder = ::testing::TempDir() + "wifi_netns_XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr) << std::strerror(errno);
        folder_ = folder;
        link_ = folder_ + "/link.sock";
        control_ = folder_ + "/control.sock";
    }

    void TearDown() override {
        // Processes first: a namespace lives on while a process still runs in it.
        for (std::unique_ptr<Child>* c : {&bridge_, &radvd_}) {
            if (*c && (*c)->pid > 0) {
                kill((*c)->pid, SIGTERM);
                (*c)->wait_exit(5);
            }
            c->reset();
        }
        firmware_.reset();
        for (const std::string& ns : namespaces_) {
            const Result r = run(ip_.c_str(), {"netns", "del", ns});
            EXPECT_EQ(r.status, 0) << "ip netns del " << ns << ": " << r.err;
        }
        namespaces_.clear();
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // Namespaces of ours whose test process is gone (killed at its time-out, before TearDown).
    void remove_stale_namespaces() {
        DIR* d = opendir("/run/netns");
        if (!d) return;
        std::vector<std::string> stale;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.rfind(kNamespacePrefix, 0) != 0) continue;
            const size_t dash = name.rfind('-');
            const pid_t owner = (pid_t)std::atoi(name.c_str() + dash + 1);
            if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(name);
        }
        closedir(d);
        for (const std::string& name : stale) run(ip_.c_str(), {"netns", "del", name});
    }

    void add_namespace(const std::string& ns) {
        const Result r = run(ip_.c_str(), {"netns", "add", ns});
        ASSERT_EQ(r.status, 0) << r.err;
        namespaces_.push_back(ns);
    }

    // Runs a program inside namespace `ns`.
    Result in(const std::string& ns, std::vector<std::string> args, int seconds = 30) {
        args.insert(args.begin(), {"netns", "exec", ns});
        return run(ip_.c_str(), std::move(args), seconds);
    }
    Result ip_in(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), ip_);
        return in(ns, std::move(args));
    }
    Result shell_in(const std::string& ns, const std::string& command, int seconds = 30) {
        return in(ns, {"/bin/sh", "-c", command}, seconds);
    }

    Result mainctl(std::vector<std::string> args, int seconds = 60) {
        args.insert(args.begin(), {"--link", link_, "wifi"});
        return run(MAINCTL_EXECUTABLE, std::move(args), seconds);
    }

    // `ping -c count` from `ns`; the count of replies, or -1 when ping did not run.
    int ping(const std::string& ns, const std::string& family, const std::string& address, int count,
             int size = 56) {
        const Result r = in(ns,
                            {tool_["ping"], family, "-c", std::to_string(count), "-W", "2", "-s",
                             std::to_string(size), address},
                            count * 3 + 10);
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("([0-9]+) received"))) {
            ADD_FAILURE() << "ping " << address << ": " << r.out << r.err;
            return -1;
        }
        return std::stoi(m[1].str());
    }

    // Pings once a second until an answer comes (neighbour discovery, duplicate detection and
    // router advertisements take their time), at most `seconds`.
    bool answers(const std::string& ns, const std::string& family, const std::string& address, int seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            const Result r = in(ns, {tool_["ping"], family, "-c", "1", "-W", "1", address}, 10);
            if (r.status == 0) return true;
            usleep(200000);
        }
        return false;
    }

    // Boots the firmware with its TAP in namespace ap, joins the access point through mainctl and
    // waits for the station's link-local address. `ap_file`: the access points of the run (the
    // defaults without); `udp_echo`: the test aid's echo on port 7.
    void start(const std::string& ap_file = "", bool udp_echo = true) {
        std::vector<std::string> args = {"--tap",     air_,     "--link",      link_,
                                         "--control", control_, "--flash-dir", folder_ + "/flash"};
        if (udp_echo) args.insert(args.end(), {"--udp-echo", "7"});
        if (!ap_file.empty()) {
            const std::string path = folder_ + "/aps.txt";
            std::ofstream(path) << ap_file;
            args.insert(args.end(), {"--ap-file", path});
        }
        firmware_ = std::make_unique<Child>(FIRMWARE_EXECUTABLE, args);
        ASSERT_TRUE(wait_for_error_output(*firmware_, "tap device: " + air_, 60)) << firmware_->err_text;
        Result r = run(ip_.c_str(), {"link", "set", air_, "netns", ap_});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(ip_in(ap_, {"link", "set", "lo", "up"}).status, 0);
        r = ip_in(ap_, {"link", "set", air_, "up"});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(firmware_->wait_for_output("Initial sync failed", 60)) << firmware_->out_text;

        r = mainctl({"init"});
        ASSERT_EQ(r.status, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("mac: ([0-9a-f]{2}(:[0-9a-f]{2}){5})\n")))
            << r.out;
        mac_ = m[1].str();
        r = mainctl({"connect", kSsid, kPassphrase});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string("connected to ") + kSsid + "\n");

        ASSERT_TRUE(firmware_->wait_for_output("IPv6 link-local addr: ", 30)) << firmware_->out_text;
        const std::regex line("IPv6 link-local addr: ([fF][eE]80:[0-9a-fA-F:]+)\r?\n");
        for (int i = 0; i < 40 && !std::regex_search(firmware_->out_text, m, line); i++) {
            firmware_->wait_for_output("\n", 0);  // the rest of the line
            usleep(50000);
        }
        ASSERT_TRUE(std::regex_search(firmware_->out_text, m, line)) << firmware_->out_text;
        in6_addr logged{};
        ASSERT_EQ(inet_pton(AF_INET6, m[1].str().c_str(), &logged), 1) << m[1].str();
        link_local_ = text_of(logged);  // as Linux writes it, for comparing with its output
        // The address belongs to the MAC the main controller learnt, or its bridge would not fit.
        EXPECT_EQ(link_local_, text_of(link_local_of(mac_))) << "mac " << mac_;
    }

    std::string scoped(const std::string& address) const { return address + "%" + air_; }

    // Sends one datagram from namespace `ns` to UDP `port` of `address`: what came back within 2 s.
    std::string udp_exchange(const std::string& ns, const std::string& address, int port,
                             const std::string& payload) {
        const std::string sent = folder_ + "/sent", received = folder_ + "/received";
        std::ofstream(sent, std::ios::binary) << payload;
        std::ofstream(received, std::ios::trunc).close();
        // -t: after the datagram is out, socat waits that long for the answer, then ends.
        shell_in(ns, "exec " + tool_["socat"] + " -t 2 - 'UDP6:[" + address + "]:" + std::to_string(port) +
                         "' <" + sent + " >" + received);
        std::ifstream in_file(received, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
    }

    std::map<std::string, std::string> tool_;
    std::string ip_, ap_, mc_, air_, mc_tap_, folder_, link_, control_;
    std::vector<std::string> namespaces_;
    std::unique_ptr<Child> firmware_, bridge_, radvd_;
    std::string mac_, link_local_;
};

TEST_F(WifiNetns, PingFromTheAccessPointsNetworkReachesTheLinkLocalAddress) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(answers(ap_, "-6", scoped(link_local_), 20)) << firmware_->out_text;
    EXPECT_EQ(ping(ap_, "-6", scoped(link_local_), 3), 3);
    // Linux learnt the station from the firmware's own neighbour advertisement.
    const Result neigh = ip_in(ap_, {"-6", "neigh", "show", "dev", air_});
    EXPECT_THAT(neigh.out, HasSubstr(link_local_ + " lladdr " + mac_)) << neigh.out;
}

TEST_F(WifiNetns, UdpDatagramToTheEchoPortReturnsUnchanged) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(answers(ap_, "-6", scoped(link_local_), 20)) << firmware_->out_text;
    std::string every_byte;
    for (int i = 0; i < 1400; i++) every_byte.push_back((char)(i * 7 + i / 256));
    const struct {
        const char* name;
        std::string payload;
    } cases[] = {
        {"short", "ping over udp"},
        {"every byte value, near the MTU", every_byte},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sent = folder_ + "/sent", received = folder_ + "/received";
        std::ofstream(sent, std::ios::binary) << c.payload;
        // -t: after the datagram is out, socat waits that long for the answer, then ends.
        const Result r = shell_in(ap_, "exec " + tool_["socat"] + " -t 3 - 'UDP6:[" + scoped(link_local_) +
                                           "]:7' <" + sent + " >" + received);
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in_file(received, std::ios::binary);
        const std::string echoed((std::istreambuf_iterator<char>(in_file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(echoed.size(), c.payload.size());
        EXPECT_TRUE(echoed == c.payload);
    }
}

// A commissioner in the access point's network pairs with the device over PASE, on its link-local
// address and the operational port, with matter.js's own client: a wrong passcode is refused and the
// device stays commissionable; its passcode establishes the session, whose encrypted answer
// matter.js reads.
TEST_F(WifiNetns, MatterJsPairsWithTheDevicesPasscodeAndIsRefusedWithAWrongOne) {
    const std::string node = find_tool("node");
    const std::string reason =
        matterjs_skip_reason(node.empty() ? "" : run(node.c_str(), {"--version"}).out, "@matter/protocol");
    if (!reason.empty()) GTEST_SKIP() << reason;
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(answers(ap_, "-6", scoped(link_local_), 20)) << firmware_->out_text;
    ASSERT_TRUE(firmware_->wait_for_output("Commissioning window open", 30)) << firmware_->out_text;

    // Run from the tree as the README gives it: the script finds the packages under build/matterjs.
    const std::string script = TOVI_MATTERJS_CLIENT;
    auto pair = [&](uint32_t passcode) {
        return in(ap_, {node, script, scoped(link_local_), "5540", std::to_string(passcode)}, 120);
    };
    const Result wrong = pair(KVX_SETUP_PASSCODE + 1);
    const Result right = pair(KVX_SETUP_PASSCODE);

    EXPECT_EQ(wrong.status, 0) << wrong.err;
    EXPECT_THAT(wrong.out, HasSubstr("\"paired\":false")) << wrong.err;
    EXPECT_THAT(wrong.out, HasSubstr("key confirmation")) << wrong.err;
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_THAT(right.out, HasSubstr("\"paired\":true")) << right.err << firmware_->out_text;
    // The device's answer on the session, decrypted by matter.js: the secure channel's StatusReport.
    EXPECT_THAT(right.out,
                HasSubstr("\"answer\":{\"opcode\":64,\"general\":5,\"protocol\":0,\"status\":65535}"))
        << right.err;
    firmware_->pump();
    EXPECT_THAT(firmware_->out_text, HasSubstr("PASE: session "));
    EXPECT_THAT(firmware_->out_text, ::testing::Not(HasSubstr(std::to_string(KVX_SETUP_PASSCODE))));
    EXPECT_THAT(firmware_->out_text, ::testing::Not(HasSubstr("System halted")));
}

// Router advertisements in the access point's network give the station a global address. An access
// point that sends multicast back to its sender too makes the station hear its own duplicate
// detection probe for that address: it must not give the address up for it.
class WifiNetnsRouter : public WifiNetns, public ::testing::WithParamInterface<bool> {
  protected:
    std::vector<std::string> extra_tools() const override { return {"radvd"}; }
};

TEST_P(WifiNetnsRouter, StationFormsAGlobalAddressFromTheAdvertisedPrefix) {
    const bool echo = GetParam();
    ASSERT_NO_FATAL_FAILURE(
        start(std::string("ssid=") + kSsid + " bssid=02:00:00:00:01:02 channel=6 rssi=-38 " +
              "security=wpa2 passphrase=" + kPassphrase + " echo=" + (echo ? "1" : "0") + "\n"));
    ASSERT_EQ(ip_in(ap_, {"-6", "addr", "add", "2001:db8:1::1/64", "dev", air_, "nodad"}).status, 0);
    const std::string config = folder_ + "/radvd.conf";
    std::ofstream(config) << "interface " << air_
                          << " {\n"
                             "  AdvSendAdvert on;\n"
                             "  MinRtrAdvInterval 3;\n"
                             "  MaxRtrAdvInterval 4;\n"
                             "  prefix 2001:db8:1::/64 { AdvOnLink on; AdvAutonomous on; };\n"
                             "};\n";
    radvd_ = std::make_unique<Child>(
        ip_.c_str(), std::vector<std::string>{"netns", "exec", ap_, tool_["radvd"], "-n", "-m", "stderr",
                                              "-C", config, "-p", folder_ + "/radvd.pid"});

    in6_addr global{};
    ASSERT_EQ(inet_pton(AF_INET6, link_local_.c_str(), &global), 1);
    const uint8_t prefix[8] = {0x20, 0x01, 0x0d, 0xb8, 0x00, 0x01, 0x00, 0x00};
    std::memcpy(global.s6_addr, prefix, 8);
    const std::string address = text_of(global);
    ASSERT_TRUE(answers(ap_, "-6", address, 40)) << radvd_->err_text << firmware_->out_text;
    EXPECT_EQ(ping(ap_, "-6", address, 3), 3);
}

INSTANTIATE_TEST_SUITE_P(AccessPoint, WifiNetnsRouter, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? std::string("EchoesMulticast") : std::string("Plain");
                         });

TEST_F(WifiNetns, MainControllerReachesTheAirThroughChannelTwo) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(add_namespace(mc_));
    bridge_ = std::make_unique<Child>(MAINCTL_EXECUTABLE,
                                      std::vector<std::string>{"--link", link_, "wifi", "bridge", mc_tap_});
    const std::string announced = "bridge: " + mc_tap_ + " mac " + mac_ + " mtu 1005\n";
    ASSERT_TRUE(bridge_->wait_for_output(announced, 30)) << bridge_->out_text << bridge_->err_text;

    Result r = run(ip_.c_str(), {"link", "set", mc_tap_, "netns", mc_});
    ASSERT_EQ(r.status, 0) << r.err;
    // Below 1280 bytes of MTU Linux runs no IPv6 on the TAP: only IPv4 and ARP take channel 2, as
    // IPv6 on the station's MAC is the firmware's own.
    ASSERT_EQ(ip_in(mc_, {"link", "set", "lo", "up"}).status, 0);
    ASSERT_EQ(ip_in(mc_, {"addr", "add", "192.0.2.2/24", "dev", mc_tap_}).status, 0);
    ASSERT_EQ(ip_in(mc_, {"link", "set", mc_tap_, "up"}).status, 0);
    ASSERT_EQ(ip_in(ap_, {"addr", "add", "192.0.2.1/24", "dev", air_}).status, 0);
    EXPECT_THAT(ip_in(mc_, {"link", "show", mc_tap_}).out, HasSubstr(" mtu 1005 "));
    EXPECT_THAT(ip_in(ap_, {"link", "show", air_}).out, HasSubstr(" mtu 1500 "));

    ASSERT_TRUE(answers(mc_, "-4", "192.0.2.1", 20)) << bridge_->err_text;
    const struct {
        const char* name;
        int size;
    } cases[] = {
        {"frames below 1019 bytes both ways", 56},
        {"a 1442-byte reply split 1019 + 423 on channel 2, the request fragmented", 1400},
        {"a full 1514-byte reply split 1019 + 495", 1472},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ping(mc_, "-4", "192.0.2.1", 3, c.size), 3) << bridge_->err_text;
    }

    kill(bridge_->pid, SIGTERM);
    EXPECT_EQ(bridge_->wait_exit(20), 0) << bridge_->err_text;
    firmware_->pump();
    EXPECT_THAT(firmware_->out_text, ::testing::Not(HasSubstr("System halted")));
}

TEST_F(WifiNetns, AccessPointTakenAwayTakesTheStationDown) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(answers(ap_, "-6", scoped(link_local_), 20)) << firmware_->out_text;
    Result r = mainctl({"info"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("state: up\n"));
    EXPECT_THAT(r.out, HasSubstr(std::string("ssid: ") + kSsid + "\n"));

    r = run(BOARD_EXECUTABLE, {"--control", control_, "ap", "remove", kSsid});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 1\n");

    // The loss of the access point reaches the service as an event of the radio: not at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        r = mainctl({"info"});
        if (r.out.find("state: down\n") != std::string::npos) break;
        usleep(250000);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_THAT(r.out, HasSubstr("state: down\n")) << r.err;
    EXPECT_EQ(ping(ap_, "-6", scoped(link_local_), 2), 0);
}

// The Matter server on its operational port, reached from the access point's network, and the
// Matter state in flash over a restart: the boot counted at each start, a user label stored before
// the first one kept through both. No test aid answers on that port.
TEST_F(WifiNetns, MatterAnswersOnItsPortAndKeepsItsStateOverARestart) {
    const std::string flash_dir = folder_ + "/flash";
    {
        Nvm3File flash(flash_dir);
        ASSERT_TRUE(flash.open());
        std::string map(510, '\0');
        map[0] = (char)(kLabelKeyHash & 0xFF);
        map[1] = (char)(kLabelKeyHash >> 8);
        ASSERT_TRUE(flash.write(kKvsFirstSlot, slot_object(kLabelKey, kLabelValue)));
        ASSERT_TRUE(flash.write(kKvsMap, map));
    }
    const std::string payload = "a datagram for the operational port";
    for (int boot = 1; boot <= 2; boot++) {
        SCOPED_TRACE("start " + std::to_string(boot));
        ASSERT_NO_FATAL_FAILURE(start("", false));
        ASSERT_TRUE(answers(ap_, "-6", scoped(link_local_), 20)) << firmware_->out_text;
        // Matter starts some seconds after Wi-Fi is up.
        std::string echoed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (echoed != payload && std::chrono::steady_clock::now() < deadline) {
            echoed = udp_exchange(ap_, scoped(link_local_), 5540, payload);
            if (echoed != payload) usleep(250000);
        }
        firmware_->pump();
        ASSERT_EQ(echoed, payload) << firmware_->out_text;
        kill(firmware_->pid, SIGTERM);
        ASSERT_EQ(firmware_->wait_exit(20), 0) << firmware_->out_text;
        EXPECT_THAT(firmware_->out_text, ::testing::Not(HasSubstr("System halted")));
        firmware_.reset();

        Nvm3File flash(flash_dir);
        ASSERT_TRUE(flash.open());
        EXPECT_EQ(flash.read_u32(kBootCount), (uint32_t)boot);
        EXPECT_EQ(flash.read_u32(kMigrationCounter), 4u);
        EXPECT_TRUE(kvs_value(flash, kLabelKey, kLabelKeyHash) == kLabelValue)
            << kvs_value(flash, kLabelKey, kLabelKeyHash);
    }
}

}  // namespace
