// mainctl: the main controller's side of the intercom link, as a command-line program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "registry.h"

#ifndef MAINCTL_DEFAULT_LINK
// Used when neither --link nor MAINCTL_LINK gives a path. The build may define another value; this
// one is relative, so it depends on the folder mainctl is started from.
#define MAINCTL_DEFAULT_LINK "build/host/run/link.sock"
#endif

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: mainctl [--link PATH] [--wait SECONDS] [--open-timeout SECONDS]\n"
                 "               [--] COMMAND [ARG]...\n"
                 "The main controller's side of the firmware's intercom link.\n"
                 "\n"
                 "  --link PATH       the firmware's link socket (default: $MAINCTL_LINK or %s);\n"
                 "                    a relative PATH is taken from the current folder\n"
                 "  --wait SECONDS    when another program holds the link (the link serves one peer at\n"
                 "                    a time), wait up to SECONDS for it (default 0: fail at once)\n"
                 "  --open-timeout SECONDS\n"
                 "                    how long the firmware may take to answer the link's handshake\n"
                 "                    (default 6) and to open a remote shell (default 5): more for a\n"
                 "                    firmware under valgrind or a debugger\n"
                 "  -h, --help        print this help and exit\n"
                 "  --                ends the options, here and after COMMAND: later words are\n"
                 "                    arguments, even --help\n"
                 "\n"
                 "Commands (mainctl COMMAND --help tells more):\n",
                 MAINCTL_DEFAULT_LINK);
    // The list is already in name order, because register_command() sorts at each insertion.
    for (const mainctl::Command& c : mainctl::commands())
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(out,
                 "\nExit status: 0 success; 1 failure or unreachable firmware (one line on standard\n"
                 "error); 2 usage error.\n");
}

// --wait's and --open-timeout's value: whole or decimal seconds, at most a day.
bool parse_seconds(const std::string& text, uint32_t* ms) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, as strtod then stops at the terminating NUL just as it
    // does after a full number. The negated comparison also turns away "nan", for which every
    // comparison is false. The limit of 86400 gives 86400000 ms, which fits 32 bits.
    if (text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 86400) return false;
    *ms = (uint32_t)(seconds * 1000);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    mainctl::Options options;
    const char* env = std::getenv("MAINCTL_LINK");
    // A variable that is set but empty counts as unset. --link, parsed below, overrides both
    // sources.
    options.link_path = env && *env ? env : MAINCTL_DEFAULT_LINK;
    int i = 1;
    // Stops at the first word that is not an option, which is the command; options after it belong
    // to the command. Words are handled left to right, so --help wins over a mistake that follows
    // it but not over one before it.
    for (; i < argc; i++) {
        const std::string a = argv[i];
        std::string value;
        // Only the separate form takes the next word, whatever it looks like: "--link --help" uses
        // "--help" as the path. The "--link=PATH" form is cut apart below, where 7 and 15 are the
        // lengths of the prefixes including '='.
        const bool takes_value = a == "--link" || a == "--wait" || a == "--open-timeout";
        if (takes_value) {
            if (i + 1 >= argc) {
                mainctl::fail_line(a + " needs a value (see --help)");
                return mainctl::kExitUsage;
            }
            value = argv[++i];
        }
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return mainctl::kExitOk;
        } else if (a == "--") {
            i++;
            break;
        } else if (a == "--link" || a.rfind("--link=", 0) == 0) {
            options.link_path = takes_value ? value : a.substr(7);
            if (options.link_path.empty()) {
                mainctl::fail_line("--link needs a path (see --help)");
                return mainctl::kExitUsage;
            }
        } else if (a == "--wait" || a.rfind("--wait=", 0) == 0) {
            if (!parse_seconds(takes_value ? value : a.substr(7), &options.wait_ms)) {
                mainctl::fail_line("--wait takes a number of seconds (see --help)");
                return mainctl::kExitUsage;
            }
        } else if (a == "--open-timeout" || a.rfind("--open-timeout=", 0) == 0) {
            // The conversion drops fractions of a millisecond, so "0.0004" becomes 0 and is
            // refused here too. For --wait, 0 is valid and means a single try.
            if (!parse_seconds(takes_value ? value : a.substr(15), &options.open_ms) ||
                options.open_ms == 0) {
                mainctl::fail_line("--open-timeout takes a number of seconds above 0 (see --help)");
                return mainctl::kExitUsage;
            }
        } else if (!a.empty() && a[0] == '-') {
            mainctl::fail_line("unknown option '" + a + "' (see --help)");
            return mainctl::kExitUsage;
        } else {
            break;
        }
    }
    // Without a command the usage goes to standard error with status 2, while --help prints it to
    // standard output with status 0.
    if (i >= argc) {
        usage(stderr);
        return mainctl::kExitUsage;
    }
    const std::string name = argv[i++];
    for (const mainctl::Command& c : mainctl::commands()) {
        if (name != c.name) continue;
        // The command's own name is left out, so args[0] is the first word after it, such as a
        // subcommand. A "--" stays in the list for the command's parser to interpret.
        std::vector<std::string> args(argv + i, argv + argc);
        // Help only among the options: after "--" it is an argument (a passphrase, a command).
        for (const std::string& a : args) {
            if (a == "--") break;
            if (a == "-h" || a == "--help") {
                std::fputs(c.help, stdout);
                return mainctl::kExitOk;
            }
        }
        return c.run(options, args);
    }
    mainctl::fail_line("unknown command '" + name + "' (see --help)");
    return mainctl::kExitUsage;
}
