/*
 * Swaps the settings of the terminal on standard input and puts them back, through leave() or from
 * a signal handler just before the program dies. The saved settings, the flag and the previous
 * signal actions are file-wide, since a signal handler is given no object to work on.
 */
#include "terminal.h"

#include <unistd.h>

#include <csignal>

namespace mainctl {
namespace {

termios saved;
volatile sig_atomic_t changed = 0;
struct sigaction before[3];
const int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void restore_and_leave(int signal) {
    if (changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The signal stays blocked while its handler runs, so the raised one takes its default course
    // on return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

bool TerminalChange::enter(void (*change)(termios& settings), int when) {
    if (active_ || !isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return false;
    termios settings = saved;
    change(settings);
    struct sigaction restore = {};
    restore.sa_handler = restore_and_leave;
    sigemptyset(&restore.sa_mask);
    for (int i = 0; i < 3; i++) sigaction(kSignals[i], &restore, &before[i]);
    // Set before tcsetattr, so that a signal arriving in between still restores.
    changed = 1;
    if (tcsetattr(STDIN_FILENO, when, &settings) != 0) {
        changed = 0;
        for (int i = 0; i < 3; i++) sigaction(kSignals[i], &before[i], nullptr);
        return false;
    }
    active_ = true;
    when_ = when;
    return true;
}

void TerminalChange::leave() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, when_, &saved);
    changed = 0;
    for (int i = 0; i < 3; i++) sigaction(kSignals[i], &before[i], nullptr);
    active_ = false;
}

void TerminalChange::raw(termios& settings) {
    cfmakeraw(&settings);
    // cfmakeraw turns output processing off; without it a line feed would not return the cursor to
    // column one.
    settings.c_oflag |= OPOST | ONLCR;
}

void TerminalChange::no_echo(termios& settings) {
    settings.c_lflag &= ~(tcflag_t)ECHO;
    settings.c_lflag |= ECHONL;
}

}  // namespace mainctl
