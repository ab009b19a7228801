// The firmware program's options and the board wiring they choose (console, log file, link socket,
// time mode). Used by the program's main only.
#pragma once

// Parses the options and wires the board. Returns -1 when the firmware should start, else the exit
// status to end with at once (after --help: 0; after a bad option: 2, with one line on stderr).
int sim_board_setup(int argc, char** argv);
