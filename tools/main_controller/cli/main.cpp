// mainctl: the main controller's side of the intercom link, as a command-line program.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "registry.h"

#ifndef MAINCTL_DEFAULT_LINK
#define MAINCTL_DEFAULT_LINK "build/host/run/link.sock"
#endif

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: mainctl [--link PATH] COMMAND [ARG]...\n"
                 "The main controller's side of the firmware's intercom link.\n"
                 "\n"
                 "  --link PATH   the firmware's link socket (default: $MAINCTL_LINK or %s)\n"
                 "  -h, --help    print this help and exit\n"
                 "\n"
                 "Commands (mainctl COMMAND --help tells more):\n",
                 MAINCTL_DEFAULT_LINK);
    for (const mainctl::Command& c : mainctl::commands())
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    std::fprintf(
        out,
        "\nExit status: 0 on success, 1 on a failure (one line on standard error), 2 on a usage error.\n");
}

}  // namespace

int main(int argc, char** argv) {
    mainctl::Options options;
    const char* env = std::getenv("MAINCTL_LINK");
    options.link_path = env && *env ? env : MAINCTL_DEFAULT_LINK;
    int i = 1;
    for (; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return mainctl::kExitOk;
        } else if (a == "--link") {
            if (i + 1 >= argc) {
                mainctl::fail_line("--link needs a path (see --help)");
                return mainctl::kExitUsage;
            }
            options.link_path = argv[++i];
        } else if (a.rfind("--link=", 0) == 0) {
            options.link_path = a.substr(7);
        } else if (!a.empty() && a[0] == '-') {
            mainctl::fail_line("unknown option '" + a + "' (see --help)");
            return mainctl::kExitUsage;
        } else {
            break;
        }
    }
    if (i >= argc) {
        usage(stderr);
        return mainctl::kExitUsage;
    }
    const std::string name = argv[i++];
    for (const mainctl::Command& c : mainctl::commands()) {
        if (name != c.name) continue;
        std::vector<std::string> args(argv + i, argv + argc);
        for (const std::string& a : args) {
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
