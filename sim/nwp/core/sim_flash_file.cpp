/*
 * Holds a simulated flash as an in-memory image backed by a file, so that its contents outlive the
 * process. The file is read at the first access after a path change; program, erase and poke then
 * change the image and write the same range back at once. Program and erase also spend one unit of
 * a power budget and answer false, changing nothing, once it is gone; poke skips that budget. File
 * errors and ranges past the end go to sim_fatal.
 */
#include "sim_flash_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <sim_core.h>

#ifndef TOVI_SIM_FLASH_DIR
#define TOVI_SIM_FLASH_DIR "flash"
#endif

namespace {

std::string& flash_dir() {
    static std::string dir = TOVI_SIM_FLASH_DIR;
    return dir;
}

// Works level by level because mkdir makes only one: "a/b" gives "a", then "a/b". Starting at 1
// skips the empty prefix of an absolute path.
void make_dirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                sim_fatal("flash: cannot create folder %s: %s", part.c_str(), strerror(errno));
            }
        }
    }
}

}  // namespace

extern "C" const char* sim_flash_dir(void) {
    make_dirs(flash_dir());
    return flash_dir().c_str();
}

extern "C" void sim_flash_set_dir(const char* dir) {
    flash_dir() = dir ? dir : TOVI_SIM_FLASH_DIR;
}

void SimFlashFile::set_path(const char* path) {
    path_ = path ? path : "";
    loaded_ = false;
}

const std::string& SimFlashFile::path() {
    // Built anew at each call, so a file on its default name follows sim_flash_set_dir.
    resolved_ = path_.empty() ? std::string(sim_flash_dir()) + "/" + default_name_ : path_;
    return resolved_;
}

const uint8_t* SimFlashFile::image() {
    if (!loaded_) load();
    return image_.data();
}

void SimFlashFile::load() {
    const std::string& file = path();
    image_.assign(size_, 0xFF);
    int fd = open(file.c_str(), O_RDWR | O_CREAT, 0666);
    if (fd < 0) sim_fatal("flash: cannot open %s: %s", file.c_str(), strerror(errno));
    ssize_t got = pread(fd, image_.data(), size_, 0);
    if (got < 0) sim_fatal("flash: cannot read %s: %s", file.c_str(), strerror(errno));
    // A missing or short file is erased flash from where it ends.
    if ((uint32_t)got < size_) {
        // With 100 bytes read of 20480, the other 20380, still 0xFF, are written at offset 100.
        if (pwrite(fd, image_.data() + got, size_ - (uint32_t)got, got) != (ssize_t)(size_ - (uint32_t)got)) {
            sim_fatal("flash: cannot write %s: %s", file.c_str(), strerror(errno));
        }
    }
    close(fd);
    loaded_ = true;
    operations_ = 0;
}

void SimFlashFile::write_through(uint32_t offset, uint32_t length) {
    int fd = open(path().c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd < 0 || pwrite(fd, image_.data() + offset, length, offset) != (ssize_t)length) {
        sim_fatal("flash: cannot write %s: %s", path().c_str(), strerror(errno));
    }
    close(fd);
}

bool SimFlashFile::take_power() {
    // Zero means the power is gone; a negative budget never runs down.
    if (power_left_ == 0) return false;
    if (power_left_ > 0) power_left_--;
    operations_++;
    return true;
}

bool SimFlashFile::program(uint32_t offset, const uint8_t* data, uint32_t length) {
    image();
    // Comparing with size_ - offset avoids the sum offset + length, which could wrap in 32 bits.
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: program outside %s", path().c_str());
    if (!take_power()) return false;
    // Bits only go from 1 to 0: 0xF0 programmed with 0x3C leaves 0x30.
    for (uint32_t i = 0; i < length; i++) image_[offset + i] &= data[i];
    write_through(offset, length);
    return true;
}

bool SimFlashFile::erase(uint32_t offset, uint32_t length) {
    image();
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: erase outside %s", path().c_str());
    if (!take_power()) return false;
    memset(image_.data() + offset, 0xFF, length);
    write_through(offset, length);
    return true;
}

void SimFlashFile::poke(uint32_t offset, const uint8_t* data, uint32_t length) {
    image();
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: poke outside %s", path().c_str());
    memcpy(image_.data() + offset, data, length);
    write_through(offset, length);
}
