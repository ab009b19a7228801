// The terminal on standard input, changed for a while and always given back: by leave(), at the end
// of the scope, and when a signal ends the program meanwhile (SIGINT, SIGTERM, SIGHUP: the saved
// settings come back, then the signal takes its default course). One change at a time.
#pragma once

#include <termios.h>

namespace mainctl {

class TerminalChange {
  public:
    TerminalChange() = default;
    TerminalChange(const TerminalChange&) = delete;
    TerminalChange& operator=(const TerminalChange&) = delete;
    ~TerminalChange() { leave(); }

    // Applies `change` to the terminal's settings (`when`: TCSANOW, TCSAFLUSH); false when standard
    // input is no terminal, which is then left as it is.
    bool enter(void (*change)(termios& settings), int when = TCSANOW);
    void leave();
    bool active() const { return active_; }

    // Raw mode for a remote terminal: keys go out as typed; our own lines still end properly.
    static void raw(termios& settings);
    // A passphrase: no echo, but the line end the user types shows.
    static void no_echo(termios& settings);

  private:
    bool active_ = false;
    int when_ = TCSANOW;
};

}  // namespace mainctl
