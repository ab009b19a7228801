// Process entry of the firmware on the host platform: starts the firmware's own main (renamed
// fw_main when the firmware object is linked).
extern "C" int fw_main(void);

int main() {
    return fw_main();
}
