// The input channel and the status light: input, light.
#include <string>
#include <vector>

#include "codec_inputs.h"
#include "registry.h"

namespace mainctl {
namespace {

// Here `args` holds only what follows the command's own name, so any word at all is one too many.
int input(const Options& options, const std::vector<std::string>& args) {
    if (!args.empty()) {
        fail_line("input takes no arguments (see mainctl input --help)");
        return kExitUsage;
    }
    // Must precede the link: threads started later inherit the blocked signals, so Ctrl-C is left
    // for stream_until_stopped to handle.
    block_stop_signals();
    SocketLink link;
    // The receiver is in place before the handshake: the events queued before it come right after.
    link.link().set_receiver(kInputChannel,
                             [](const Frame& frame) { stream_line(describe_input_event(frame.data)); });
    if (!open_link(options, link)) return kExitFailure;
    return stream_until_stopped(link);
}

// The words are encoded before the link is opened, so a malformed colour or unknown mode is a
// usage error even when no firmware is running.
int light(const Options& options, const std::vector<std::string>& args) {
    const auto command = encode_light_command(args);
    if (!command) {
        fail_line("light takes off, static RRGGBB, fade RRGGBB or rainbow [RRGGBB] (see mainctl light --help)");
        return kExitUsage;
    }
    SocketLink link;
    if (!open_link(options, link)) return kExitFailure;
    // No answer is awaited: exit status 0 means the command was sent and drained, not that the
    // light has changed.
    return send_and_drain(link, kStatusLightChannel, *command, "the command") ? kExitOk : kExitFailure;
}

}  // namespace

// Each command is registered on its own with its handler; neither has subcommands, so both check
// their words themselves.
MAINCTL_COMMAND({"input", "print each button, switch and encoder event, until Ctrl-C",
                 "Usage: mainctl input\n"
                 "Prints each input event the firmware sends as one line, until Ctrl-C or until its output\n"
                 "is closed (| head):\n"
                 "  button Ok|Back|Start press|release\n"
                 "  switch Vexa|Status|Off|Apps|Settings   (the position the switch was turned to)\n"
                 "  encoder N                              (steps turned, negative counter-clockwise)\n"
                 "Events the firmware queued before the link came up arrive first. While it runs it\n"
                 "holds the link: other calls fail at once, or wait with --wait SECONDS.\n",
                 input});
// The accepted forms are also spelled out in light's error line; keep the two alike.
MAINCTL_COMMAND({"light", "set the status light: off, static, fade or rainbow",
                 "Usage: mainctl light off | static RRGGBB | fade RRGGBB | rainbow [RRGGBB]\n"
                 "Sets the status light. RRGGBB is the colour in hex as written on the web (ff8000 is\n"
                 "orange). A fade lights only the channels whose value is 80 or more, rising and\n"
                 "falling over 2.56 s; the rainbow takes a colour too, and ignores it.\n",
                 light});

}  // namespace mainctl
