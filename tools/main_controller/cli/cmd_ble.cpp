// Channel 5: the BLE peripheral. status, enable, disable, init, notify, watch.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "ble_codec.h"
#include "registry.h"

namespace mainctl {
namespace {

// The limit holds for each receive, not for a whole exchange: every frame that arrives before the
// answer starts the wait anew.
constexpr uint32_t kReplyMs = 10000;  // GetStatus sets the radio up first

// A write whose payload does not decode as a value prints nothing, in an exchange as in `watch`.
void print_write(const ble::Frame& f) {
    auto value = ble::decode_value(f.data);
    if (!value) return;
    stream_line(std::string("write ") + ble::service_name(f.service) + " " + std::to_string(value->index) +
                " " + to_hex(value->bytes.data(), value->bytes.size()));
}

bool is_write(const ble::Frame& f) {
    return f.type == ble::kNotification && f.command == ble::kServiceWrite;
}

// Sends one frame and, unless `reply` is null, waits for the answer to its command; writes from
// centrals that arrive meanwhile are printed as `watch` prints them.
bool exchange(SocketLink& link, const ble::Frame& request, ble::Frame* reply) {
    // The frame is sent before anything is received, so the loop below finds its answer among
    // whatever the channel delivers.
    if (!send_and_drain(link, ble::kChannel, ble::encode(request), "the frame")) return false;
    if (!reply) return true;
    for (;;) {
        auto got = link.link().receive(ble::kChannel, kReplyMs);
        if (!got) {
            fail_line("no answer on channel " + std::to_string(ble::kChannel) + " within " +
                      std::to_string(kReplyMs) + " ms");
            return false;
        }
        auto f = ble::decode(*got);
        // A frame that does not decode is passed over rather than ending the exchange; the answer
        // may still follow.
        if (!f) continue;
        if (is_write(*f)) {
            print_write(*f);
            continue;
        }
        // The answer is matched by type and command alone, not by service. That is enough because
        // the callers have one request outstanding at a time; two of the same command could not be
        // told apart.
        if (f->type == ble::kResponse && f->command == request.command) {
            *reply = *f;
            return true;
        }
    }
}

int usage(const std::string& text) {
    return usage_error("ble", text);
}

// The service named by `word`, or the usage error's status in `status`.
std::optional<uint8_t> service_of(const std::string& word, int* status) {
    // On failure the usage line is already printed and `*status` set, so the caller only returns
    // it. On success `*status` keeps its old value.
    auto service = ble::parse_service(word);
    if (!service)
        *status = usage("'" + word + "' is not a service (deviceinfo, battery, uart, hm10 or 0 to 3)");
    return service;
}

// kExitOk when `request` fits a service frame, else the usage error.
int fits(const ble::Frame& request) {
    // The limit counts the header too, and a frame of exactly kServiceFrameMax bytes still passes.
    if (request.data.size() + ble::kHeaderSize <= ble::kServiceFrameMax) return kExitOk;
    return usage("the frame would exceed " + std::to_string(ble::kServiceFrameMax) + " bytes");
}

// A request without arguments whose answer is one line.
int simple(const Options& options, uint8_t command, std::string (*line)(const ble::Frame& reply)) {
    // Opening the link comes first in the condition below, so a failed open skips the exchange.
    // `line` runs only once `reply` has been filled by a matching response.
    ble::Frame request, reply;
    request.command = command;
    SocketLink link;
    if (!open_link(options, link) || !exchange(link, request, &reply)) return kExitFailure;
    std::printf("%s\n", line(reply).c_str());
    return kExitOk;
}

int status(const Options& options, const std::vector<std::string>&) {
    return simple(options, ble::kGetStatus, [](const ble::Frame& r) { return ble::status_line(r.data); });
}

// The printed line is fixed: a response to the command is what counts as success, and its data is
// not looked at. The same goes for disable.
int enable(const Options& options, const std::vector<std::string>&) {
    return simple(options, ble::kEnable, [](const ble::Frame&) { return std::string("advertising: on"); });
}

int disable(const Options& options, const std::vector<std::string>&) {
    return simple(options, ble::kDisable, [](const ble::Frame&) { return std::string("advertising: off"); });
}

// Every argument is checked, and the whole frame built, before the link is opened, so a mistake in
// the last value costs no connection and leaves nothing half registered. The values start at
// args[2], after the subcommand's word and the service.
int init(const Options& options, const std::vector<std::string>& args) {
    int status = kExitOk;
    ble::Frame request;
    const auto service = service_of(args[1], &status);
    if (!service) return status;
    request.service = *service;
    request.command = ble::kServiceInit;
    std::vector<ble::Value> values;
    for (size_t i = 2; i < args.size(); i++) {
        const size_t eq = args[i].find('=');
        long index;
        ble::Value v;
        // The checks run in this order because the substr calls need a valid `eq`. "0=4142" gives
        // index 0 and bytes 41 42; "0=" parses as hex but is refused for holding no byte.
        if (eq == std::string::npos || !parse_number(args[i].substr(0, eq), 0, 255, &index) ||
            !parse_hex(args[i].substr(eq + 1), &v.bytes) || v.bytes.empty()) {
            return usage("'" + args[i] + "' is not INDEX=HEX");
        }
        // The count depends on the service: with a count of 3, indexes 0 to 2 pass and 3 is
        // refused.
        const uint8_t count = ble::characteristic_count(request.service);
        if (index >= count)
            return usage(std::string(ble::service_name(request.service)) + " has characteristics 0 to " +
                         std::to_string(count - 1) + ", not " + args[i].substr(0, eq));
        v.index = static_cast<uint8_t>(index);
        // An index given twice is added twice, in the order of the arguments; nothing here merges
        // or rejects it.
        values.push_back(v);
    }
    request.data = ble::encode_values(values);
    if (fits(request) != kExitOk) return kExitUsage;
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // The firmware's BLE worker takes its first step on the state request: a registration before it
    // finds no worker. Asking for the state first costs one answer and changes nothing else.
    ble::Frame state, reply;
    state.command = ble::kGetStatus;
    // `reply` serves both exchanges: the state answer is dropped, and after the second call it
    // holds the answer to the registration, which is the one judged below.
    if (!exchange(link, state, &reply) || !exchange(link, request, &reply)) return kExitFailure;
    // The result of a registration comes back in the header's `reserved` field; zero means the
    // service was registered.
    if (reply.reserved != 0) {
        fail_line(std::string(ble::service_name(request.service)) + ": " +
                  ble::init_result_text(reply.reserved));
        // A value the firmware finds malformed is a usage error as much as one found here.
        return reply.reserved == ble::kInitRefused ? kExitUsage : kExitFailure;
    }
    std::printf("%s: registered\n", ble::service_name(request.service));
    return kExitOk;
}

// The service is checked before the number of words, so a misspelt service is reported as such
// even when the index and data are missing too.
int notify(const Options& options, const std::vector<std::string>& args) {
    int status = kExitOk;
    ble::Frame request;
    const auto service = service_of(args[1], &status);
    if (!service) return status;
    request.service = *service;
    if (args.size() < 4) return usage("ble notify needs a service, an index and hex data");
    long index;
    if (!parse_number(args[2], 0, 255, &index)) return usage("'" + args[2] + "' is not an index");
    const uint8_t count = ble::characteristic_count(request.service);
    if (index >= count)
        return usage(std::string(ble::service_name(request.service)) + " has characteristics 0 to " +
                     std::to_string(count - 1) + ", not " + args[2]);
    ble::Value v;
    for (size_t i = 3; i < args.size(); i++) {
        // parse_hex appends, so the words join into one value: "01 02" and "0304" give 01 02 03
        // 04. Each word must hold whole bytes; "0" followed by "1" is refused, not joined into 01.
        if (!parse_hex(args[i], &v.bytes)) return usage("'" + args[i] + "' is not hex data");
    }
    // Still needed after the word count: a word such as "0x" or a lone space parses as hex and
    // yields no byte.
    if (v.bytes.empty()) return usage("ble notify needs at least one data byte");
    v.index = static_cast<uint8_t>(index);
    request.type = ble::kNotification;
    request.command = ble::kServiceNotify;
    request.data = ble::encode_value(v);
    if (fits(request) != kExitOk) return kExitUsage;
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // With a null reply the exchange ends once the frame is sent and drained, so success here says
    // nothing about whether the firmware took the value.
    return exchange(link, request, nullptr) ? kExitOk : kExitFailure;
}

int watch(const Options& options, const std::vector<std::string>&) {
    // Before the link's threads start, so they inherit the blocked signals.
    block_stop_signals();
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // Other frames on the channel, responses included, are dropped here without a line.
    link.link().set_receiver(ble::kChannel, [](const Frame& frame) {
        auto f = ble::decode(frame.data);
        if (f && is_write(*f)) print_write(*f);
    });
    return stream_until_stopped(link);
}

// Each row holds a name, the least and most arguments after it, the complaint when the count is
// wrong, and the handler. The minimum of 1 is what lets init and notify read args[1] unchecked;
// notify checks for its index and data itself, to give a fuller message.
const Subcommand kSubcommands[] = {
    {"status", 0, 0, "takes no arguments", status},      {"enable", 0, 0, "takes no arguments", enable},
    {"disable", 0, 0, "takes no arguments", disable},    {"init", 1, kAnyCount, "needs a service", init},
    {"notify", 1, kAnyCount, "needs a service", notify}, {"watch", 0, 0, "takes no arguments", watch},
};

int run(const Options& options, const std::vector<std::string>& args) {
    return run_subcommand("ble", kSubcommands, options, args);
}

}  // namespace

// The service names, index forms and exit statuses in this text restate what the handlers above
// do, so a change there needs one here.
MAINCTL_COMMAND(
    {"ble", "the BLE peripheral on channel 5: status, enable, disable, init, notify, watch",
     "Usage: mainctl ble status|enable|disable\n"
     "       mainctl ble init SERVICE [INDEX=HEX]...\n"
     "       mainctl ble notify SERVICE INDEX HEX...\n"
     "       mainctl ble watch\n"
     "status asks for the state (and sets the radio up) and prints what the firmware reports (it\n"
     "reports 0, no state, whatever the radio does); enable and disable switch advertising;\n"
     "init registers SERVICE (deviceinfo, battery, uart, hm10 or 0 to 3) with the initial values\n"
     "of its characteristics by index (it asks for the state first, as the firmware's BLE worker\n"
     "starts on that request); notify sets a value and notifies a subscribed central;\n"
     "watch prints each value a central writes as 'write SERVICE INDEX HEX' until Ctrl-C or until\n"
     "its output is closed (| head); while it runs it holds the link: other calls fail at once, or\n"
     "wait with --wait SECONDS.\n"
     "notify gets no answer from the firmware: a value it refuses shows only in its log.\n"
     "Exit status: 0 success; 1 failure or an unreachable firmware; 2 usage error (also an\n"
     "INDEX the service does not have, or a value the firmware refuses as malformed).\n",
     run});

}  // namespace mainctl
