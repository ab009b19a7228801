// The NVM3 object store as its users call it: data objects and counters, their statuses, listing,
// deletion, erasing, the size limit, reopening, and persistence across a restart; the lock hooks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <cmsis_core.h>
#include <nvm3.h>
#include <tovi/core/kernel.h>
#include <tovi/core/thread.h>

#include "sim_nvm3.h"
#include "tovi_fixture.h"

using testing::ExitedWithCode;
using tovi_test::run_in_thread;

namespace {

std::string fresh_path() {
    return testing::TempDir() + "nvm3_" + std::to_string(getpid()) + ".bin";
}

void use_fresh_file() {
    const std::string path = fresh_path();
    unlink(path.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
}

// Bytes put into the flash file behind the store's back, as a damaged or foreign file holds them.
void put_into_file(const std::string& path, uint32_t offset, const std::vector<uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), (ssize_t)bytes.size());
    close(fd);
}

bool erased_since(uint64_t first) {
    for (uint64_t i = first; i < sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS); i++) {
        bool erase = false;
        sim_nvm3_flash_operation(NVM3_DEFAULT_BASE_ADDRESS, i, &erase);
        if (erase) return true;
    }
    return false;
}

// A committed record as the store lays it: header {key | type << 24, length}, the data padded to a
// word with erased bytes, the commit word.
std::vector<uint8_t> committed_record(uint32_t head, std::vector<uint8_t> data) {
    std::vector<uint8_t> out(8, 0);
    memcpy(out.data(), &head, 4);
    const uint32_t length = (uint32_t)data.size();
    memcpy(out.data() + 4, &length, 4);
    data.resize((data.size() + 3) & ~size_t(3), 0xFF);
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), 4, 0x00);
    return out;
}

std::vector<uint8_t> bytes_of(const char* text) {
    return std::vector<uint8_t>(text, text + strlen(text));
}

std::string read_text(nvm3_ObjectKey_t key, size_t length) {
    std::string out(length, '?');
    EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, key, out.data(), length), ECODE_NVM3_OK);
    return out;
}

}  // namespace

TEST(Nvm3, DataObjectsAndTheirStatuses) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);  // again: nothing changes
        EXPECT_EQ(nvm3_defaultInitData->nvmSize, 0xA000u);
        EXPECT_EQ((uint32_t)(uintptr_t)nvm3_defaultInitData->nvmAdr, 0x083F5000u);
        EXPECT_EQ(nvm3_defaultInitData->maxObjectSize, 4092u);

        uint32_t type = 99;
        size_t length = 99;
        EXPECT_EQ(nvm3_getObjectInfo(h, 2, &type, &length), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(ECODE_NVM3_ERR_KEY_NOT_FOUND, 0x2Du);
        ASSERT_EQ(nvm3_writeData(h, 2, "KVX NVM3 Test", 14), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_getObjectInfo(h, 2, &type, &length), ECODE_NVM3_OK);
        EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
        EXPECT_EQ(length, 14u);
        EXPECT_EQ(read_text(2, 14), std::string("KVX NVM3 Test", 14));

        char buffer[16];
        EXPECT_EQ(nvm3_readData(h, 2, buffer, 13), ECODE_NVM3_ERR_READ_DATA_SIZE);
        EXPECT_EQ(nvm3_readPartialData(h, 2, buffer, 4, 4), ECODE_NVM3_OK);
        EXPECT_EQ(std::string(buffer, 4), "NVM3");
        EXPECT_EQ(nvm3_readPartialData(h, 2, buffer, 10, 4), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_readPartialData(h, 2, buffer, 11, 4), ECODE_NVM3_ERR_READ_DATA_SIZE);
        EXPECT_EQ(nvm3_readCounter(h, 2, (uint32_t*)buffer), ECODE_NVM3_ERR_OBJECT_IS_NOT_A_COUNTER);

        ASSERT_EQ(nvm3_writeData(h, 2, "Hello World\0", 13), ECODE_NVM3_OK);  // replaced
        EXPECT_EQ(read_text(2, 13), std::string("Hello World\0\0", 13));

        std::vector<uint8_t> biggest(4092, 0x5A);
        EXPECT_EQ(nvm3_writeData(h, 7, biggest.data(), 4092), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_writeData(h, 8, biggest.data(), 4093), ECODE_NVM3_ERR_WRITE_DATA_SIZE);
        EXPECT_EQ(nvm3_writeData(h, 0x100000, "x", 1), ECODE_NVM3_ERR_KEY_INVALID);
        EXPECT_EQ(nvm3_writeData(h, 0xFFFFF, "x", 1), ECODE_NVM3_OK);

        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_getObjectInfo(h, 2, &type, &length), ECODE_NVM3_ERR_NOT_OPENED);
    });
}

TEST(Nvm3, CountersIncrementAndRefuseData) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        uint32_t value = 0;
        EXPECT_EQ(nvm3_incrementCounter(h, 10, &value), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        ASSERT_EQ(nvm3_writeCounter(h, 10, 0xFFFFFFFE), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_incrementCounter(h, 10, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 0xFFFFFFFFu);
        EXPECT_EQ(nvm3_incrementCounter(h, 10, nullptr), ECODE_NVM3_OK);  // wraps
        EXPECT_EQ(nvm3_readCounter(h, 10, &value), ECODE_NVM3_OK);
        EXPECT_EQ(value, 0u);
        uint32_t type = 0;
        size_t length = 0;
        EXPECT_EQ(nvm3_getObjectInfo(h, 10, &type, &length), ECODE_NVM3_OK);
        EXPECT_EQ(type, NVM3_OBJECTTYPE_COUNTER);
        char buffer[4];
        EXPECT_EQ(nvm3_readPartialData(h, 10, buffer, 0, 4), ECODE_NVM3_ERR_OBJECT_IS_NOT_DATA);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

TEST(Nvm3, ListingDeletionAndErasingAll) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        for (nvm3_ObjectKey_t key : {5u, 1u, 0x87300u, 3u})
            ASSERT_EQ(nvm3_writeData(h, key, "v", 1), ECODE_NVM3_OK);
        nvm3_ObjectKey_t keys[8] = {};
        EXPECT_EQ(nvm3_enumObjects(h, keys, 8, 0, 0xFFFFF), 4u);
        EXPECT_EQ(std::vector<nvm3_ObjectKey_t>(keys, keys + 4),
                  (std::vector<nvm3_ObjectKey_t>{1, 3, 5, 0x87300}));
        EXPECT_EQ(nvm3_enumObjects(h, keys, 2, 0, 0xFFFFF), 2u);  // at most the list's size
        EXPECT_EQ(nvm3_enumObjects(h, keys, 8, 2, 5), 2u);
        EXPECT_EQ(nvm3_enumObjects(h, nullptr, 0, 0, 0xFFFFF), 4u);

        EXPECT_EQ(nvm3_deleteObject(h, 3), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deleteObject(h, 3), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(nvm3_getObjectInfo(h, 3, nullptr, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(nvm3_enumDeletedObjects(h, keys, 8, 0, 0xFFFFF), 1u);
        EXPECT_EQ(keys[0], 3u);
        EXPECT_EQ(nvm3_countObjects(h), 3u);

        EXPECT_EQ(nvm3_eraseAll(h), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_countObjects(h), 0u);
        EXPECT_EQ(nvm3_enumDeletedObjects(h, keys, 8, 0, 0xFFFFF), 4u);
        EXPECT_EQ(nvm3_writeData(h, 5, "w", 1), ECODE_NVM3_OK);
        EXPECT_EQ(read_text(5, 1), "w");
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

TEST(Nvm3, OpeningWithOtherParametersIsRefused) {
    run_in_thread([] {
        use_fresh_file();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        nvm3_Init_t other = *nvm3_defaultInitData;
        other.nvmSize = 0x4000;
        EXPECT_EQ(nvm3_open(nvm3_defaultHandle, &other), ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS);
        EXPECT_EQ(nvm3_open(nvm3_defaultHandle, nvm3_defaultInitData), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_ERR_NOT_OPENED);
    });
}

// Replacing a large object many times fills the area over and over: the live objects are carried
// over each time, and the file holds them for the next process.
TEST(Nvm3, ObjectsOutliveTheAreaFillingUpAndARestart) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeData(h, 1, "kept", 4), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeCounter(h, 2, 41), ECODE_NVM3_OK);
        std::vector<uint8_t> big(4000);
        for (int i = 0; i < 40; i++) {
            memset(big.data(), i, big.size());
            ASSERT_EQ(nvm3_writeData(h, 3, big.data(), big.size()), ECODE_NVM3_OK) << i;
        }
        EXPECT_EQ(nvm3_incrementCounter(h, 2, nullptr), ECODE_NVM3_OK);

        sim_nvm3_restart();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        EXPECT_EQ(read_text(1, 4), "kept");
        uint32_t counter = 0;
        EXPECT_EQ(nvm3_readCounter(h, 2, &counter), ECODE_NVM3_OK);
        EXPECT_EQ(counter, 42u);
        std::vector<uint8_t> got(4000);
        EXPECT_EQ(nvm3_readData(h, 3, got.data(), got.size()), ECODE_NVM3_OK);
        EXPECT_EQ(got, std::vector<uint8_t>(4000, 39));
        EXPECT_EQ(nvm3_countObjects(h), 3u);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

TEST(Nvm3, MoreThanTheAreaHoldsIsStorageFull) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        std::vector<uint8_t> big(4092, 1);
        Ecode_t status = ECODE_NVM3_OK;
        nvm3_ObjectKey_t key = 0;
        while (status == ECODE_NVM3_OK && key < 20) status = nvm3_writeData(h, key++, big.data(), big.size());
        EXPECT_EQ(status, ECODE_NVM3_ERR_STORAGE_FULL);
        // What was stored before stays readable.
        std::vector<uint8_t> got(4092);
        EXPECT_EQ(nvm3_readData(h, 0, got.data(), got.size()), ECODE_NVM3_OK);
        EXPECT_EQ(got, big);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

// Bytes that are not erased after the log (a damaged or foreign file): a write never programs over
// them, which would read back as another value; where they lie in the record's way, the live objects
// are carried over into the other half first, and the new value holds across a restart.
TEST(Nvm3, AWriteNeverProgramsOverBytesThatAreNotErased) {
    // The log of a fresh area: the head (8 bytes), then key 1's record of 9 bytes (8 + 12 + 4), so
    // the next record goes at 32: header 32-39, data 40-51, commit word 52-55.
    const struct {
        const char* what;
        uint32_t offset;
        std::vector<uint8_t> bytes;
        bool carried_over;
    } cases[] = {
        {"in the next header's length", 36, {0x5A, 0x00}, true},
        {"in the next record's data", 44, {0x12, 0x34, 0x56}, true},
        {"in the next commit word", 53, {0x7F}, true},
        {"the rest of the half", 36, std::vector<uint8_t>(0x5000, 0xA5), true},
        // Not in the record's way, but where the scan after it would read on (see
        // BytesAfterTheLogAreNeverReadAsRecords).
        {"just past the next record", 56, {0x00, 0x00, 0x00, 0x00}, true},
    };
    run_in_thread([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            use_fresh_file();
            nvm3_Handle_t* h = nvm3_defaultHandle;
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_writeData(h, 1, "old value", 9), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_writeCounter(h, 2, 7), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
            // Key 2's record moves the log's end by 16: the offsets follow.
            std::vector<uint8_t> bytes = c.bytes;
            if (c.offset + 16 + bytes.size() > 0x5000) bytes.resize(0x5000 - c.offset - 16);
            put_into_file(fresh_path(), c.offset + 16, bytes);

            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
            ASSERT_EQ(nvm3_writeData(h, 1, "new value!", 10), ECODE_NVM3_OK);
            EXPECT_EQ(erased_since(before), c.carried_over);
            EXPECT_EQ(read_text(1, 10), "new value!");
            ASSERT_EQ(nvm3_writeData(h, 3, "next", 4), ECODE_NVM3_OK);

            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            EXPECT_EQ(read_text(1, 10), "new value!");
            EXPECT_EQ(read_text(3, 4), "next");
            uint32_t counter = 0;
            EXPECT_EQ(nvm3_readCounter(h, 2, &counter), ECODE_NVM3_OK);
            EXPECT_EQ(counter, 7u);
            EXPECT_EQ(nvm3_countObjects(h), 3u);
            EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        }
    });
}

// Bytes after the log's end that the store did not program (a damaged or foreign file, a write cut
// short in an earlier life) are never read as records: not where the next write goes, nor where the
// scan after a number of writes would reach them. After the writes and a restart, every key holds
// what was last written to it, and no other key exists.
TEST(Nvm3, BytesAfterTheLogAreNeverReadAsRecords) {
    constexpr uint32_t kLogEnd = 40;  // the head, key 1 = "good" (16 bytes), counter 2 = 7 (16 bytes)
    constexpr uint32_t kHalf = NVM3_DEFAULT_NVM_SIZE / 2;
    constexpr nvm3_ObjectKey_t kWritten = 6;
    const auto record = [](uint32_t key, const char* text) { return committed_record(key, bytes_of(text)); };
    const struct {
        const char* what;
        uint32_t offset;  // from the log's end
        std::vector<uint8_t> bytes;
        int writes;       // of key 6, each ...
        uint32_t length;  // ... of this many bytes (a record of 12 + length, padded)
        nvm3_ObjectKey_t stray_key;
    } cases[] = {
        // (A record right at the log's end is the log's next record, by the format.)
        {"an empty record of key 0 right behind the erased word that ends the log", 4, record(0, ""), 1, 0, 0},
        {"an empty record of key 0 right behind the next record", 12, record(0, ""), 1, 0, 0},
        {"a copy of live key 1 behind the next record", 12, record(1, "evil"), 1, 0, 1},
        {"a record one record further on", 24, record(3, "ghost"), 2, 0, 3},
        {"a record several records further on", 5 * 12, record(3, "ghost"), 5, 0, 3},
        {"a record 4 KiB further on", 8 * 512, record(3, "ghost"), 8, 500, 3},
        {"stray bits that are no record", 12, {0x7F, 0xA5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, 1, 0, 0},
        {"a record at the very end of the half", kHalf - 16 - kLogEnd, record(3, "end!"), 46, 432, 3},
    };
    run_in_thread([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            use_fresh_file();
            nvm3_Handle_t* h = nvm3_defaultHandle;
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_writeData(h, 1, "good", 4), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_writeCounter(h, 2, 7), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
            put_into_file(fresh_path(), kLogEnd + c.offset, c.bytes);

            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            std::string last;
            for (int i = 0; i < c.writes; i++) {
                last = std::string(c.length, (char)('a' + i % 26));
                ASSERT_EQ(nvm3_writeData(h, kWritten, last.data(), last.size()), ECODE_NVM3_OK) << i;
            }
            for (bool restarted : {false, true}) {
                SCOPED_TRACE(restarted ? "after a restart" : "before a restart");
                if (restarted) {
                    sim_nvm3_restart();
                    ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
                }
                EXPECT_EQ(read_text(1, 4), "good");
                uint32_t counter = 0;
                EXPECT_EQ(nvm3_readCounter(h, 2, &counter), ECODE_NVM3_OK);
                EXPECT_EQ(counter, 7u);
                EXPECT_EQ(read_text(kWritten, last.size()), last);
                if (c.stray_key != 1)
                    EXPECT_EQ(nvm3_getObjectInfo(h, c.stray_key, nullptr, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND);
                EXPECT_EQ(nvm3_countObjects(h), 3u);
                EXPECT_EQ(nvm3_enumDeletedObjects(h, nullptr, 0, NVM3_KEY_MIN, NVM3_KEY_MAX), 0u);
            }
            EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        }
    });
}

// A deletion needs no room for the object it deletes: in a half whose log is full, with the live
// objects and a deletion's record just over a half, the deletion carries the others over without it.
TEST(Nvm3, AFullAreaStillTakesADeletion) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        const std::vector<uint8_t> big(4000, 0x42), small(392, 0x17);
        // The head (8), five records of 4012 and one of 404: 8 bytes of the half's 20480 left.
        for (nvm3_ObjectKey_t key = 1; key <= 5; key++)
            ASSERT_EQ(nvm3_writeData(h, key, big.data(), big.size()), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_writeData(h, 6, small.data(), small.size()), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_deleteObject(h, 1), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_getObjectInfo(h, 1, nullptr, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        sim_nvm3_restart();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_getObjectInfo(h, 1, nullptr, nullptr), ECODE_NVM3_ERR_KEY_NOT_FOUND);
        EXPECT_EQ(nvm3_countObjects(h), 5u);
        std::vector<uint8_t> got(392);
        EXPECT_EQ(nvm3_readData(h, 6, got.data(), got.size()), ECODE_NVM3_OK);
        EXPECT_EQ(got, small);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

// Committed records of a damaged or foreign file that the store could not have written are no
// objects: they neither read back nor take a key's value.
TEST(Nvm3, RecordsTheStoreNeverWritesAreNoObjects) {
    const struct {
        const char* what;
        uint32_t head;
        size_t length;
    } cases[] = {
        {"a type the store has none of", 1u | 7u << 24, 3},
        {"a counter of two bytes", 1u | 1u << 24, 2},
        {"a counter of no bytes", 1u | 1u << 24, 0},
        {"bits between key and type", 1u | 1u << 20, 3},
        {"a data object past the largest", 1u, NVM3_MAX_OBJECT_SIZE + 1},
    };
    run_in_thread([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            use_fresh_file();
            nvm3_Handle_t* h = nvm3_defaultHandle;
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_writeData(h, 1, "old", 3), ECODE_NVM3_OK);
            ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
            // After the head and key 1's record of 3 bytes (8 + 4 + 4).
            put_into_file(fresh_path(), 24, committed_record(c.head, std::vector<uint8_t>(c.length, 0x42)));

            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            uint32_t type = 99;
            size_t length = 0;
            ASSERT_EQ(nvm3_getObjectInfo(h, 1, &type, &length), ECODE_NVM3_OK);
            EXPECT_EQ(type, NVM3_OBJECTTYPE_DATA);
            EXPECT_EQ(read_text(1, 3), "old");
            EXPECT_EQ(nvm3_countObjects(h), 1u);
            EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        }
    });
}

// The generation after the last one before the erased word is 0, and counts as the newer: what is
// written after the area is carried over from a half of generation 0xFFFFFFFE is there after a
// restart.
TEST(Nvm3, TheGenerationsGoOnPastTheLast) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t* h = nvm3_defaultHandle;
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        const uint32_t last = 0xFFFFFFFEu;
        std::vector<uint8_t> generation(4);
        memcpy(generation.data(), &last, 4);
        // The fresh file's generation 1 in half 0; NOR programming only clears bits, so the file is
        // written behind the store's back.
        put_into_file(fresh_path(), 4, generation);

        sim_nvm3_restart();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        const std::vector<uint8_t> big(4000, 0x42);
        for (int i = 0; i < 8; i++) {
            std::vector<uint8_t> value = big;
            value[0] = (uint8_t)i;
            ASSERT_EQ(nvm3_writeData(h, 1, value.data(), value.size()), ECODE_NVM3_OK);
        }
        sim_nvm3_restart();
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        std::vector<uint8_t> got(4000);
        ASSERT_EQ(nvm3_readData(h, 1, got.data(), got.size()), ECODE_NVM3_OK);
        EXPECT_EQ(got[0], 7);
        EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    });
}

// An area takes the size its open asks for, also when its file was named before: a 16 KiB area holds
// two objects of 4000 bytes in a half, not three, and its file is 16 KiB.
TEST(Nvm3, AnAreaNamedBeforeItsOpenTakesTheSizeTheOpenAsksFor) {
    run_in_thread([] {
        use_fresh_file();
        nvm3_Handle_t handle = {};
        nvm3_Init_t init = *nvm3_defaultInitData;
        init.nvmSize = 0x4000;
        ASSERT_EQ(nvm3_open(&handle, &init), ECODE_NVM3_OK);
        const std::vector<uint8_t> big(4000, 0x42);
        EXPECT_EQ(nvm3_writeData(&handle, 1, big.data(), big.size()), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_writeData(&handle, 2, big.data(), big.size()), ECODE_NVM3_OK);
        EXPECT_EQ(nvm3_writeData(&handle, 3, big.data(), big.size()), ECODE_NVM3_ERR_STORAGE_FULL);
        struct stat st = {};
        ASSERT_EQ(stat(fresh_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0x4000);
        // Another handle may not open the area with another size meanwhile.
        EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_ERR_OPENED_WITH_OTHER_PARAMETERS);
        EXPECT_EQ(nvm3_close(&handle), ECODE_NVM3_OK);

        sim_nvm3_restart();
        ASSERT_EQ(nvm3_open(&handle, &init), ECODE_NVM3_OK);
        std::vector<uint8_t> got(4000);
        EXPECT_EQ(nvm3_readData(&handle, 2, got.data(), got.size()), ECODE_NVM3_OK);
        EXPECT_EQ(got, big);
        EXPECT_EQ(nvm3_close(&handle), ECODE_NVM3_OK);
    });
}

TEST(Nvm3Lock, EndBeforeAnyBeginAborts) {
    EXPECT_EXIT(run_in_thread([] { nvm3_lockEnd(); }), ExitedWithCode(TOVI_SIM_HALT_EXIT_STATUS),
                "AbortHandler");
}

// The lock serialises the store's operations of every thread: a second thread waits for the first.
TEST(Nvm3Lock, SecondThreadWaitsForTheFirstToEnd) {
    static std::vector<int> order;
    run_in_thread([] {
        nvm3_lockBegin();
        order.push_back(1);
        ToviThread* t = tovi_test::spawn(
            "Other",
            [] {
                nvm3_lockBegin();
                order.push_back(3);
                nvm3_lockEnd();
            },
            ToviThreadPriorityHigh);
        tovi_delay_tick(3);
        order.push_back(2);
        nvm3_lockEnd();
        tovi_thread_join(t);
        tovi_thread_free(t);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    });
}
