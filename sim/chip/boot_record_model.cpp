// The boot record's flash (see sim_boot_record.h): a read-only memory image on the bus.
#include <cstring>

#include "sim_boot_record.h"
#include "sim_core.h"

namespace {

uint8_t image[SIM_BOOT_RECORD_SIZE];

uint32_t record_read(void*, uint32_t offset, unsigned width) {
    if (offset + width > SIM_BOOT_RECORD_SIZE) sim_fatal("boot record: read past its end at +%u", offset);
    uint32_t value = 0;
    memcpy(&value, image + offset, width);  // little-endian, as the chip
    return value;
}

void record_write(void*, uint32_t offset, unsigned, uint32_t) {
    sim_fatal("boot record: write at +%u (flash is not written through the bus)", offset);
}

__attribute__((constructor)) void attach_boot_record() {
    static const SimBusOps ops = {record_read, record_write};
    sim_bus_map(SIM_BOOT_RECORD_BASE, SIM_BOOT_RECORD_SIZE, "boot record", &ops, nullptr);
}

}  // namespace

extern "C" uint8_t* sim_boot_record_image(void) {
    return image;
}
