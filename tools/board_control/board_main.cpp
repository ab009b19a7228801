// tools/board's process entry (board.h).
#include "board.h"

int main(int argc, char** argv) {
    return board_run(argc, argv);
}
