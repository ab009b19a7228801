// The board-control requests (see sim_board_control.h): the group registry, the words of a request
// line and the answer each handler builds. Requests always run on the CPU thread.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sim_core.h>

#include "control_internal.h"
#include "sim_board_control.h"

// One request's answer while its handler runs. The error is kept apart from the text so that run
// can put it on the last line, after whatever lines the handler has already added.
struct SimBoardControlReply {
    std::string text;
    std::string error;
    bool usage = false;  // the error is a usage error
};

namespace {

struct Group {
    std::string name;
    std::string usage;
    SimBoardControlHandler handler;
};

// The list is made at the first call and never destroyed, so groups can register whatever the
// order of static initialisation.
std::vector<Group>& groups() {
    static std::vector<Group>* g = new std::vector<Group>;
    return *g;
}

// Runs of white space separate words and never make empty ones. There is no quoting, so an
// argument cannot contain a space.
std::vector<std::string> words_of(const char* line) {
    std::vector<std::string> words;
    std::string word;
    for (const char* c = line; *c != '\0'; c++) {
        if (std::isspace((unsigned char)*c)) {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word += *c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

void append_format(std::string& out, const char* format, va_list args) {
    char buffer[512];
    // A text longer than the buffer is formatted again: from a copy taken before the first use.
    va_list again;
    // The first vsnprintf uses up the argument list, so the second pass needs this copy.
    va_copy(again, args);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    // The count leaves out the terminating NUL: 511 characters still fit in the buffer, 512 take
    // the second pass. A negative count, a format error, adds nothing.
    if (n >= 0 && (size_t)n < sizeof(buffer)) {
        out.append(buffer, (size_t)n);
    } else if (n >= 0) {
        std::string big((size_t)n + 1, '\0');
        std::vsnprintf(big.data(), big.size(), format, again);
        out.append(big.data(), (size_t)n);
    }
    va_end(again);
}

void help(SimBoardControlReply* reply) {
    sim_board_control_reply(reply, "help                         these lines");
    for (const Group& g : groups()) {
        size_t at = 0;
        while (at < g.usage.size()) {
            const size_t end = g.usage.find('\n', at);
            const std::string line =
                g.usage.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // The line goes through "%s" so that a percent sign in a usage text is not read as a
            // format.
            if (!line.empty()) sim_board_control_reply(reply, "%s", line.c_str());
            if (end == std::string::npos) break;
            at = end + 1;
        }
    }
}

}  // namespace

namespace sim_board_control {

std::string run(const char* line) {
    SimBoardControlReply reply;
    std::vector<std::string> words = words_of(line);
    int status = 0;
    if (words.empty()) {
        status = sim_board_control_usage(&reply, "empty request (try help)");
    } else if (words[0] == "help") {
        help(&reply);
    } else {
        const Group* group = nullptr;
        for (const Group& g : groups()) {
            if (g.name == words[0]) group = &g;
        }
        if (group == nullptr) {
            status = sim_board_control_usage(&reply, "unknown request '%s' (try help)", words[0].c_str());
        } else {
            // Handlers get their words as main does: the group's name first and a null pointer
            // after the last, which the count leaves out. The pointers lead into the local words,
            // so they are valid only during the call.
            std::vector<char*> argv;
            for (std::string& w : words) argv.push_back(w.data());
            argv.push_back(nullptr);
            status = group->handler((int)words.size(), argv.data(), &reply);
        }
    }
    // Lines replied before a failure stay in the answer; the verdict, "ok", "usage: ..." or
    // "error: ...", is the last line. A nonzero status without an error text gives "error:
    // failed".
    std::string answer = reply.text;
    if (status == 0) {
        answer += "ok\n";
    } else if (reply.usage) {
        answer += "usage: " + reply.error + "\n";
    } else {
        answer += "error: " + (reply.error.empty() ? std::string("failed") : reply.error) + "\n";
    }
    return answer;
}

}  // namespace sim_board_control

extern "C" {

void sim_board_control_register(const char* group, const char* usage, SimBoardControlHandler handler) {
    for (const Group& g : groups()) {
        // Names must be unique because run finds the handler by name alone.
        if (g.name == group) sim_fatal("board control: the group '%s' is registered twice", group);
    }
    groups().push_back(Group{group, usage != nullptr ? usage : "", handler});
}

// Adds one line to the answer. The newline is added here, so formats carry none of their own.
void sim_board_control_reply(SimBoardControlReply* reply, const char* format, ...) {
    va_list args;
    va_start(args, format);
    append_format(reply->text, format, args);
    va_end(args);
    reply->text += '\n';
}

// The error is one line of the answer.
static void set_error(SimBoardControlReply* reply, const char* format, va_list args) {
    reply->error.clear();
    append_format(reply->error, format, args);
    // A line break inside the error would push part of it onto a further line, after the verdict,
    // so each becomes a space.
    for (char& c : reply->error) {
        if (c == '\n' || c == '\r') c = ' ';
    }
}

int sim_board_control_fail(SimBoardControlReply* reply, const char* format, ...) {
    va_list args;
    va_start(args, format);
    set_error(reply, format, args);
    va_end(args);
    // An error text that already starts with "usage: " counts as a usage error. Its
    // seven-character prefix is cut because run puts it back, so "usage: bad word" is not answered
    // with the prefix doubled.
    reply->usage = reply->error.rfind("usage: ", 0) == 0;
    if (reply->usage) reply->error.erase(0, 7);
    return 1;
}

int sim_board_control_usage(SimBoardControlReply* reply, const char* format, ...) {
    va_list args;
    va_start(args, format);
    set_error(reply, format, args);
    va_end(args);
    reply->usage = true;
    return 1;
}

// A warning is an ordinary line of the text and leaves the status alone, so a request can warn and
// still end in "ok".
void sim_board_control_warn(SimBoardControlReply* reply, const char* format, ...) {
    reply->text += "warning: ";
    va_list args;
    va_start(args, format);
    append_format(reply->text, format, args);
    va_end(args);
    reply->text += '\n';
}

char* sim_board_control_request(const char* line) {
    const std::string answer = sim_board_control::run(line);
    // The copy comes from malloc: the caller owns it and releases it with free.
    return strdup(answer.c_str());
}

}  // extern "C"
