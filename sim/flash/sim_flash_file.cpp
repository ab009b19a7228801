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

void make_dirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); i++) {
        if (i == dir.size() || dir[i] == '/') {
            std::string part = dir.substr(0, i);
            // Owner only, whatever the umask: the flash holds the device's keys in clear.
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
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
    resolved_ = path_.empty() ? std::string(sim_flash_dir()) + "/" + default_name_ : path_;
    return resolved_;
}

const uint8_t* SimFlashFile::image() {
    if (!loaded_) load();
    return image_.data();
}

SimFlashFile::~SimFlashFile() {
    if (fd_ >= 0) close(fd_);
}

// The file stays open from the load on, so a write needs no new descriptor (a process short of
// them still keeps its flash). It is opened again when its path has changed.
int SimFlashFile::file_fd() {
    const std::string& file = path();
    if (fd_ >= 0 && file == fd_path_) return fd_;
    if (fd_ >= 0) close(fd_);
    fd_ = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) sim_fatal("flash: cannot open %s: %s", file.c_str(), strerror(errno));
    // Owner only also when an older run made it wider.
    (void)fchmod(fd_, 0600);
    fd_path_ = file;
    return fd_;
}

void SimFlashFile::load() {
    if (fd_ >= 0) {
        close(fd_);  // a reload reads the file as it is now, also one put in its place
        fd_ = -1;
    }
    const int fd = file_fd();
    const std::string& file = fd_path_;
    image_.assign(size_, 0xFF);
    ssize_t got = pread(fd, image_.data(), size_, 0);
    if (got < 0) sim_fatal("flash: cannot read %s: %s", file.c_str(), strerror(errno));
    // A missing or short file is erased flash from where it ends.
    if ((uint32_t)got < size_) {
        if (pwrite(fd, image_.data() + got, size_ - (uint32_t)got, got) != (ssize_t)(size_ - (uint32_t)got)) {
            sim_fatal("flash: cannot write %s: %s", file.c_str(), strerror(errno));
        }
    }
    loaded_ = true;
    operations_ = 0;
    log_.clear();
}

void SimFlashFile::write_through(uint32_t offset, uint32_t length) {
    const int fd = file_fd();
    if (pwrite(fd, image_.data() + offset, length, offset) != (ssize_t)length) {
        sim_fatal("flash: cannot write %s: %s", fd_path_.c_str(), strerror(errno));
    }
}

void SimFlashFile::cut_power_at(int64_t operations, uint32_t byte, uint8_t bits) {
    power_left_ = operations;
    cut_armed_ = operations >= 0;
    cut_byte_ = byte;
    cut_bits_ = bits;
}

void SimFlashFile::cut_power_after(int64_t operations) {
    power_left_ = operations;
    cut_armed_ = false;
}

int64_t SimFlashFile::take_power(uint32_t length, bool* cut) {
    *cut = false;
    if (power_left_ != 0) {
        if (power_left_ > 0) power_left_--;
        operations_++;
        return length;
    }
    // The operation the power goes in; after it, none takes effect.
    if (!cut_armed_) return -1;
    cut_armed_ = false;
    if (cut_byte_ >= length) {
        operations_++;
        return length;
    }
    *cut = true;
    return cut_byte_;
}

bool SimFlashFile::program(uint32_t offset, const uint8_t* data, uint32_t length) {
    image();
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: program outside %s", path().c_str());
    bool cut;
    const uint8_t bits = cut_bits_;
    const int64_t whole = take_power(length, &cut);
    if (whole < 0) return false;
    for (uint32_t i = 0; i < (uint32_t)whole; i++) image_[offset + i] &= data[i];
    uint32_t touched = (uint32_t)whole;
    if (cut) {
        // Of the bits the byte at the cut was to clear, only those of `bits` are cleared.
        image_[offset + touched] &= (uint8_t) ~(~data[touched] & bits);
        touched++;
    } else {
        log_.push_back({false, offset, length});
    }
    if (touched) write_through(offset, touched);
    return !cut;
}

bool SimFlashFile::erase(uint32_t offset, uint32_t length) {
    image();
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: erase outside %s", path().c_str());
    bool cut;
    const uint8_t bits = cut_bits_;
    const int64_t whole = take_power(length, &cut);
    if (whole < 0) return false;
    memset(image_.data() + offset, 0xFF, (size_t)whole);
    uint32_t touched = (uint32_t)whole;
    if (cut) {
        image_[offset + touched] |= bits;
        touched++;
    } else {
        log_.push_back({true, offset, length});
    }
    if (touched) write_through(offset, touched);
    return !cut;
}

void SimFlashFile::poke(uint32_t offset, const uint8_t* data, uint32_t length) {
    image();
    if (offset > size_ || length > size_ - offset) sim_fatal("flash: poke outside %s", path().c_str());
    memcpy(image_.data() + offset, data, length);
    write_through(offset, length);
}
