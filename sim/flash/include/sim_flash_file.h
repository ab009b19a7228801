// Flash kept in a file with NOR rules, for the simulated processor's common flash and the NVM3 areas.
// Host only.
//
// The image lives in memory and every change is written through to the file at once, so a process
// that ends (or is killed) leaves the file as the flash was. The file stays open once loaded (a write
// needs no new descriptor) and is the owner's only (0600, in a folder made 0700). Erased bytes are 0xFF; programming only
// clears bits (the new byte is the old one AND the data); an erase sets bytes to 0xFF.
//
// A test can cut the power, after a chosen number of further program or erase operations, and inside
// the operation the cut falls in: a program then stops after any byte, the byte at the cut with only
// a chosen part of the bits it was to clear cleared; an erase stops part-way, the bytes before the
// cut back to 0xFF and the others as they were. Every later operation is lost (neither the image nor
// the file changes), as the chip's flash would stop taking writes.
#pragma once

#if defined(__arm__) || defined(TOVI_FIRMWARE)
#error "sim_flash_file.h is host-only"
#endif

#include <stdint.h>

#include <string>
#include <vector>

#ifdef __cplusplus
extern "C" {
#endif

// The folder of the flash files: the one set last, else the build's default (created when missing).
const char* sim_flash_dir(void);
void sim_flash_set_dir(const char* dir);

#ifdef __cplusplus
}
#endif

class SimFlashFile {
  public:
    SimFlashFile(const char* default_name, uint32_t size) : default_name_(default_name), size_(size) {}
    ~SimFlashFile();
    SimFlashFile(const SimFlashFile&) = delete;
    SimFlashFile& operator=(const SimFlashFile&) = delete;

    // The file's path; empty means sim_flash_dir()/<default name>. A new path takes effect at the next
    // access (the image is loaded again).
    void set_path(const char* path);
    const std::string& path();

    uint32_t size() const { return size_; }
    // A new size takes effect at the next access (the image is loaded again).
    void set_size(uint32_t size) {
        size_ = size;
        loaded_ = false;
    }
    // The image, loaded from the file (or created erased) at the first access after a path change.
    const uint8_t* image();
    // Drops the image, so the next access loads the file again (as a restarted process would).
    void reload() { loaded_ = false; }

    // NOR operations; false when the power is cut (nothing changes then).
    bool program(uint32_t offset, const uint8_t* data, uint32_t length);
    bool erase(uint32_t offset, uint32_t length);
    // Plain overwrite for tests (no NOR rule, not counted, not cut).
    void poke(uint32_t offset, const uint8_t* data, uint32_t length);

    // Program and erase operations that reached the flash whole since the last load.
    uint64_t operations() const { return operations_; }
    // Each of them, in order: for a sweep of cuts over every byte of every operation.
    struct Operation {
        bool erase;
        uint32_t offset;
        uint32_t length;
    };
    const std::vector<Operation>& operation_log() const { return log_; }

    // The power stays on for `operations` more program or erase operations (-1: for ever); the next
    // one changes nothing.
    void cut_power_after(int64_t operations);
    // The power stays on for `operations` whole operations and goes during the next one, at its byte
    // `byte`: a program sets the bytes before it and clears, in the byte at the cut, only the bits of
    // `bits` among those it was to clear; an erase sets the bytes before it to 0xFF and, in the byte
    // at the cut, the bits of `bits`. A cut past the operation's end lets it complete.
    void cut_power_at(int64_t operations, uint32_t byte, uint8_t bits);
    bool power_on() const { return power_left_ != 0; }

  private:
    void load();
    void write_through(uint32_t offset, uint32_t length);
    // The open file at path(), opened (0600, created when missing) when it is not yet.
    int file_fd();
    // How many bytes of an operation of `length` take their value whole, and whether the power
    // goes during it; -1 when the power is off already.
    int64_t take_power(uint32_t length, bool* cut);

    const char* default_name_;
    uint32_t size_;
    std::string path_;
    std::string resolved_;
    int fd_ = -1;
    std::string fd_path_;
    bool loaded_ = false;
    std::vector<uint8_t> image_;
    uint64_t operations_ = 0;
    int64_t power_left_ = -1;
    bool cut_armed_ = false;
    uint32_t cut_byte_ = 0;
    uint8_t cut_bits_ = 0;
    std::vector<Operation> log_;
};
