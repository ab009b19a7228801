// Firmware entry point. The core runtime's start-up is not in place yet, so there is nothing to run.
#include <stdio.h>

int main(void) {
    printf("firmware: the core runtime is not built yet, nothing to run\n");
    return 0;
}
