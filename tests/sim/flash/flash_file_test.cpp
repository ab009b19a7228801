// The flash file as the host sees it: a write needs no new file descriptor, and the folder and the
// file are their owner's only whatever the umask.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "sim_flash_file.h"

namespace {

std::string scratch(const std::string& name) {
    return testing::TempDir() + "flash_file_" + std::to_string(getpid()) + "_" + name;
}

uint8_t byte_in_file(const std::string& path, uint32_t offset) {
    const int fd = open(path.c_str(), O_RDONLY);
    uint8_t b = 0;
    EXPECT_EQ(pread(fd, &b, 1, offset), 1);
    close(fd);
    return b;
}

}  // namespace

// A process that has used every descriptor it may still programs and erases its flash.
TEST(SimFlashFile, WritesNeedNoNewDescriptor) {
    const std::string path = scratch("fd.bin");
    unlink(path.c_str());
    SimFlashFile flash("unused.bin", 4096);
    flash.set_path(path.c_str());
    ASSERT_NE(flash.image(), nullptr);

    rlimit before = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    const int probe = open("/dev/null", O_RDONLY);
    ASSERT_GE(probe, 0);
    rlimit none_left = before;
    none_left.rlim_cur = (rlim_t)probe;  // every descriptor below the probe is in use
    close(probe);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none_left), 0);
    ASSERT_LT(open("/dev/null", O_RDONLY), 0);
    const uint8_t data[] = {0x12, 0x34};
    const bool programmed = flash.program(100, data, 2);
    const bool erased = flash.erase(0, 16);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);

    EXPECT_TRUE(programmed);
    EXPECT_TRUE(erased);
    EXPECT_EQ(byte_in_file(path, 100), 0x12);
    EXPECT_EQ(byte_in_file(path, 101), 0x34);
    unlink(path.c_str());
}

// With umask 000 the flash folder (and the folders made on the way to it) is 0700 and the file
// 0600; a file an older run left wider is narrowed when it is opened.
TEST(SimFlashFile, FolderAndFileAreTheOwnersOnlyWhateverTheUmask) {
    const std::string top = scratch("dir");
    const std::string dir = top + "/flash";
    const mode_t old = umask(0);
    sim_flash_set_dir(dir.c_str());
    SimFlashFile flash("common.bin", 4096);
    ASSERT_NE(flash.image(), nullptr);
    const std::string wide = dir + "/wide.bin";
    close(open(wide.c_str(), O_RDWR | O_CREAT, 0666));
    SimFlashFile older("unused.bin", 4096);
    older.set_path(wide.c_str());
    ASSERT_NE(older.image(), nullptr);
    umask(old);
    sim_flash_set_dir(nullptr);

    struct stat st = {};
    for (const std::string& folder : {top, dir}) {
        ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    for (const std::string& file : {dir + "/common.bin", wide}) {
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    }
    unlink(wide.c_str());
    unlink((dir + "/common.bin").c_str());
    rmdir(dir.c_str());
    rmdir(top.c_str());
}
