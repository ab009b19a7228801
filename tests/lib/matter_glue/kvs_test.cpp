// The key-value store over the flash file: its edge cases across restarts, keys that begin with one
// another, slots of the earlier form, the cleanup under the stack lock, the map retried after a failed
// save, and power cuts after every flash operation of a new key and of a delete.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nvm3.h>
#include <platform/CHIPDeviceLayer.h>
#include <platform/KVX/KeyValueStoreManagerImpl.h>
#include <platform/KVX/SilabsConfig.h>
#include <platform/KvsPersistentStorageDelegate.h>
#include <tovi/core/kernel.h>

#include "matter_fixture.h"
#include "sim_nvm3.h"

using chip::DeviceLayer::PlatformMgr;
using chip::DeviceLayer::Internal::SilabsConfig;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreManagerImpl;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgr;
using chip::DeviceLayer::PersistedStorage::KeyValueStoreMgrImpl;
using matter_test::run_in_thread;

namespace {

constexpr uint32_t kNotFound = 0xA0;
constexpr uint32_t kFull = 0x9F;
constexpr uint32_t kInvalidArgument = 0x2F;
constexpr uint32_t kBufferTooSmall = 0x19;
// The map object holds 255 entries of two bytes, 510 in all, and the slots follow it directly:
// slot n is object 0x87501 + n, so the last one, 254, is 0x875FF.
constexpr uint32_t kMap = 0x87500;
constexpr uint32_t kFirstSlot = 0x87501;

uint32_t code(CHIP_ERROR err) {
    return err.AsInteger();
}

// The store's start as after a restart of the process; the cleanup thread has run when it returns.
void restart() {
    // The flash is restarted before Init() so that the store builds its state from what was stored
    // and not from what the last run left in memory.
    sim_nvm3_restart();
    ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
    // The wait is enough only while the stack lock is free, because the cleanup needs that lock. A
    // test that holds it goes through these steps itself.
    tovi_delay_ms(50);
}

// Gives each test an empty flash. The process id in the name keeps test processes running side by
// side apart, and the file of an earlier test is removed before the path is set and the store
// starts on it.
void use_fresh_file() {
    std::string path = testing::TempDir() + "matter_kvs_" + std::to_string(getpid()) + ".bin";
    unlink(path.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, path.c_str());
    restart();
}

// Passes the length explicitly, so values may hold zero bytes. The assertion ends only this
// helper; the calling test goes on with a failure recorded.
void put(const char* key, const std::string& value) {
    ASSERT_EQ(KeyValueStoreMgr().Put(key, value.data(), value.size()), CHIP_NO_ERROR) << key;
}

// The value, or "<absent>".
std::string get(const char* key) {
    // Values in these tests have to fit 256 bytes; a longer one would come back with
    // kBufferTooSmall and fail the expectation below.
    char buffer[256];
    size_t read = 0;
    CHIP_ERROR err = KeyValueStoreMgr().Get(key, buffer, sizeof(buffer), &read);
    // An absent key is an ordinary answer here, so callers can expect it. Any other error counts
    // as a failure.
    if (code(err) == kNotFound) return "<absent>";
    EXPECT_EQ(err, CHIP_NO_ERROR) << key;
    return std::string(buffer, read);
}

// Asks the store's own lookup where a key lies, so the key has to be stored. If the lookup fails
// and leaves the 0, the subtraction wraps to a huge number that is no valid slot.
uint32_t slot_of(const char* key) {
    uint32_t nvm3Key = 0;
    size_t valueOffset = 0;
    EXPECT_EQ(KeyValueStoreMgrImpl().MapKvsKeyToNvm3(key, KeyValueStoreManagerImpl::hashKvsKeyString(key),
                                                     nvm3Key, valueOffset),
              CHIP_NO_ERROR)
        << key;
    return nvm3Key - kFirstSlot;
}

// Reads an object past the store, as it lies in the flash. A missing object gives an empty vector,
// and callers take that to mean absent.
std::vector<uint8_t> raw(uint32_t nvm3Key) {
    uint32_t type = 0;
    size_t length = 0;
    if (nvm3_getObjectInfo(nvm3_defaultHandle, nvm3Key, &type, &length) != ECODE_NVM3_OK) return {};
    std::vector<uint8_t> bytes(length);
    EXPECT_EQ(nvm3_readData(nvm3_defaultHandle, nvm3Key, bytes.data(), length), ECODE_NVM3_OK);
    return bytes;
}

// The flash operations that fn takes.
uint64_t ops_of(const std::function<void()>& fn) {
    // Takes the difference of a running counter, so whatever was done to the flash earlier does
    // not matter.
    const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
    fn();
    return sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS) - before;
}

// Those of writing an object of `size` bytes, and of deleting it (a scratch key outside the store).
uint64_t write_ops(size_t size) {
    // Measures the cost instead of assuming it, so the power cuts land at the right step even if
    // the flash layer changes how many operations a write takes.
    std::vector<uint8_t> bytes(size, 0x5A);
    const uint64_t ops = ops_of([&] { nvm3_writeData(nvm3_defaultHandle, 0x87300, bytes.data(), size); });
    // The scratch object is removed after the count was taken, so its deletion is not part of the
    // result.
    nvm3_deleteObject(nvm3_defaultHandle, 0x87300);
    return ops;
}
uint64_t delete_ops() {
    // There has to be an object to delete; writing it happens outside the counted call.
    nvm3_writeData(nvm3_defaultHandle, 0x87300, "x", 1);
    return ops_of([] { nvm3_deleteObject(nvm3_defaultHandle, 0x87300); });
}

uint16_t stored_map_entry(size_t slot) {
    std::vector<uint8_t> map = raw(kMap);
    // A missing map or one of another size gives 0xFFFF, which keeps it apart from 0, the mark of
    // a free slot.
    if (map.size() != 510) return 0xFFFF;
    // Entries are little-endian: for slot 1 the bytes 2 and 3 are read, and A6 5C gives 0x5CA6.
    return static_cast<uint16_t>(map[2 * slot] | map[2 * slot + 1] << 8);
}

// A slot in the form of earlier releases: the key's characters, then the value; its map entry the
// key's hash.
void write_earlier_form(size_t slot, const char* key, const std::string& value) {
    // Nothing separates key and value in this form: "g/userlbl/1" with "old" is stored as
    // "g/userlbl/1old".
    const std::string object = std::string(key) + value;
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, kFirstSlot + static_cast<uint32_t>(slot), object.data(),
                             object.size()),
              ECODE_NVM3_OK);
    // The existing map is changed in place so that the other keys keep their entries; with no map
    // yet, an all-free one is made. The store's copy in memory knows nothing of this, so callers
    // have to restart() before they use the key.
    std::vector<uint8_t> map = raw(kMap);
    if (map.empty()) map.assign(510, 0);
    const uint16_t hash = KeyValueStoreManagerImpl::hashKvsKeyString(key);
    map[2 * slot] = hash & 0xFF;
    map[2 * slot + 1] = hash >> 8;
    ASSERT_EQ(nvm3_writeData(nvm3_defaultHandle, kMap, map.data(), map.size()), ECODE_NVM3_OK);
}

// One scenario. The check runs on a fresh file, so it may count on its first new key landing in
// slot 0.
struct Case {
    const char* name;
    std::function<void()> check;
};

// The names become parts of test names, so they have to be unique and made of letters, digits and
// underscores.
const Case kCases[] = {
    {"NewKeyTakesTheLowestFreeSlotAndARewriteKeepsIts",
     [] {
         put("a", "1");
         put("b", "2");
         put("c", "3");
         ASSERT_EQ(KeyValueStoreMgr().Delete("a"), CHIP_NO_ERROR);
         // After the restart the free slot 0 has to be found from the stored map, not from what
         // the running store remembers.
         restart();
         put("d", "4");
         EXPECT_EQ(slot_of("d"), 0u);
         // The keys a, b and c took slots 0, 1 and 2. The rewrite of c has to stay in 2 and not
         // move to the next free slot, 3.
         put("c", "33");
         EXPECT_EQ(slot_of("c"), 2u);
         restart();
         EXPECT_EQ(get("a"), "<absent>");
         EXPECT_EQ(get("c"), "33");
         EXPECT_EQ(get("d"), "4");
     }},
    {"FullStoreRefusesANewKeyButRewritesAnOldOne",
     [] {
         // 255 keys fill slots 0 to 254, so not one entry of the map is left free.
         for (int i = 0; i < 255; i++) put(("k" + std::to_string(i)).c_str(), "v");
         EXPECT_EQ(code(KeyValueStoreMgr().Put("another", "v", 1)), kFull);
         // A rewrite reuses the key's own slot and needs no free one, so it has to work even now.
         put("k7", "rewritten");
         restart();
         EXPECT_EQ(get("k7"), "rewritten");
         EXPECT_EQ(get("k254"), "v");
         EXPECT_EQ(get("another"), "<absent>");
     }},
    {"GetGivesPartsAndStatuses",
     [] {
         char buffer[3];
         size_t read = 99;
         EXPECT_EQ(code(KeyValueStoreMgr().Get("unknown", buffer, sizeof(buffer), &read)), kNotFound);
         put("ten", "0123456789");
         // From offset 5 the value still has "56789", of which three bytes fit. The part that fits
         // is delivered together with the status, so a caller can go on reading at offset 8.
         EXPECT_EQ(code(KeyValueStoreMgr().Get("ten", buffer, sizeof(buffer), &read, 5)), kBufferTooSmall);
         EXPECT_EQ(read, 3u);
         EXPECT_EQ(std::string(buffer, 3), "567");
         // Without a buffer the call only asks whether the key exists: the ten bytes that were not
         // delivered are no error.
         EXPECT_EQ(KeyValueStoreMgr().Get("ten", nullptr, 0), CHIP_NO_ERROR);
         EXPECT_EQ(code(KeyValueStoreMgr().Get("unknown", nullptr, 0)), kNotFound);
         // A value of length zero is stored and stays distinct from an absent key.
         put("empty", "");
         EXPECT_EQ(get("empty"), "");
     }},
    {"NoKeyIsAnInvalidArgument",
     [] {
         char buffer[4];
         EXPECT_EQ(code(KeyValueStoreMgr().Get(nullptr, buffer, sizeof(buffer))), kInvalidArgument);
         EXPECT_EQ(code(KeyValueStoreMgr().Get("", buffer, sizeof(buffer))), kInvalidArgument);
         EXPECT_EQ(code(KeyValueStoreMgr().Put(nullptr, "x", 1)), kInvalidArgument);
         EXPECT_EQ(code(KeyValueStoreMgr().Put("", "x", 1)), kInvalidArgument);
         EXPECT_EQ(code(KeyValueStoreMgr().Delete("")), kInvalidArgument);
         // A well-formed key that is not stored gets another status than a null or empty one.
         EXPECT_EQ(code(KeyValueStoreMgr().Delete("unknown")), kNotFound);
     }},
    {"NewKeyAndDeleteAreInTheStoredMapWhenTheyReturn",
     [] {
         put("x", "1");
         const uint32_t slot = slot_of("x");
         // The map is read straight from the flash with no wait before it, so the entry must have
         // been saved inside Put() and not by a later timer.
         EXPECT_EQ(stored_map_entry(slot), KeyValueStoreManagerImpl::hashKvsKeyString("x"));
         // A rewrite writes the slot alone (0x00, "x", 0x00, "2").
         EXPECT_EQ(ops_of([] { put("x", "2"); }), write_ops(4));
         ASSERT_EQ(KeyValueStoreMgr().Delete("x"), CHIP_NO_ERROR);
         EXPECT_EQ(stored_map_entry(slot), 0u);
     }},
    {"FailedMapWriteFailsThePutAndTakesItsEntryBack",
     [] {
         put("kept", "1");
         // The power lasts for the slot's object (0x00, "new", 0x00, "2"), not for the map.
         sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, static_cast<int64_t>(write_ops(6)));
         // "kept" holds slot 0, so "new" was given slot 1. Its object reached the flash but its
         // map entry did not, and a key that a restart would lose must not be reported as stored.
         EXPECT_NE(KeyValueStoreMgr().Put("new", "2", 1), CHIP_NO_ERROR);
         EXPECT_EQ(get("new"), "<absent>");  // its entry taken back
         // The restart also brings the power back, as the write further down needs.
         restart();
         EXPECT_EQ(get("kept"), "1");
         EXPECT_EQ(get("new"), "<absent>");
         put("other", "3");  // takes the slot the failed key had been given
         EXPECT_EQ(slot_of("other"), 1u);
         restart();
         EXPECT_EQ(get("other"), "3");
     }},
    {"SlotOfTheEarlierFormIsReadAndConvertedAtItsNextWrite",
     [] {
         // Takes slot 0, so the object written by hand below goes to slot 1 beside a key in the
         // current form.
         put("first", "1");
         const char* key = "g/userlbl/1";
         write_earlier_form(1, key, "old");
         // Makes the store load the map entry that was written past it.
         restart();
         EXPECT_EQ(get(key), "old");
         put(key, "new");
         EXPECT_EQ(slot_of(key), 1u);
         std::vector<uint8_t> object = raw(kFirstSlot + 1);
         // The zero bytes are built as strings of length one, because a literal would end at its
         // first zero.
         std::string expected = std::string(1, '\0') + key + std::string(1, '\0') + "new";
         EXPECT_EQ(std::string(object.begin(), object.end()), expected);
         restart();
         EXPECT_EQ(get(key), "new");
         EXPECT_EQ(get("first"), "1");
     }},
    // The earlier form's bytes begin with both keys of a pair that share a hash: the slot is the
    // longer key's, and the shorter one, never written, neither reads it nor writes over it.
    {"SlotOfTheEarlierFormIsNoOtherKeysWhoseTextItBeginsWith",
     [] {
         const char* shorter = "g/userlbl/1";
         const char* longer = "g/userlbl/1/129b0";
         // The object reads "g/userlbl/1/129b0LONGVALUE". Taken as the shorter key's, it would
         // give the value "/129b0LONGVALUE", and the map entry cannot help because both keys have
         // the same hash.
         write_earlier_form(0, longer, "LONGVALUE");
         restart();
         const std::vector<uint8_t> before = raw(kFirstSlot);
         EXPECT_EQ(get(shorter), "<absent>");
         EXPECT_EQ(get(longer), "LONGVALUE");
         // The shorter key has to get a slot of its own, 1, although the lookup meets a matching
         // hash in slot 0.
         put(shorter, "S");
         EXPECT_EQ(slot_of(shorter), 1u);
         EXPECT_EQ(raw(kFirstSlot), before) << "the longer key's slot was written";
         restart();
         EXPECT_EQ(get(shorter), "S");
         EXPECT_EQ(get(longer), "LONGVALUE");
         ASSERT_EQ(KeyValueStoreMgr().Delete(shorter), CHIP_NO_ERROR);
         EXPECT_EQ(get(longer), "LONGVALUE");
         // The second deletion is the telling one: with its own slot gone, the shorter key must
         // not match the longer key's object and delete that.
         EXPECT_EQ(code(KeyValueStoreMgr().Delete(shorter)), kNotFound);
     }},
    // A value that goes on in key characters beyond its key: the slot stays its key's.
    {"SlotOfTheEarlierFormWithATextValueIsItsKeys",
     [] {
         write_earlier_form(0, "g/userlbl/1", "/0/label-text");
         // The length is given because the value has a zero byte at index 2, where a plain literal
         // would end.
         write_earlier_form(1, "f/1/n", std::string("\x15\x24\x00\x01\x18", 5));
         restart();
         EXPECT_EQ(get("g/userlbl/1"), "/0/label-text");
         EXPECT_EQ(get("f/1/n"), std::string("\x15\x24\x00\x01\x18", 5));
     }},
    {"PersistentStorageDelegateGivesSizesAndStatuses",
     [] {
         chip::KvsPersistentStorageDelegate storage;
         ASSERT_EQ(storage.Init(&KeyValueStoreMgr()), CHIP_NO_ERROR);
         ASSERT_EQ(storage.SyncSetKeyValue("fabric", "abcdef", 6), CHIP_NO_ERROR);
         char buffer[4];
         // The size goes in as the room in the buffer and comes out as the bytes delivered: 4 of
         // the 6 here. It is set again before the next call for that reason.
         uint16_t size = sizeof(buffer);
         EXPECT_EQ(code(storage.SyncGetKeyValue("fabric", buffer, size)), kBufferTooSmall);
         EXPECT_EQ(size, 4u);
         size = sizeof(buffer);
         EXPECT_EQ(code(storage.SyncGetKeyValue("missing", buffer, size)), kNotFound);
         ASSERT_EQ(storage.SyncDeleteKeyValue("fabric"), CHIP_NO_ERROR);
         EXPECT_EQ(code(storage.SyncDeleteKeyValue("fabric")), kNotFound);
     }},
};

class KvsCases : public testing::TestWithParam<Case> {};

TEST_P(KvsCases, Holds) {
    run_in_thread([] {
        // A new file for each case keeps the slot numbers they expect independent of the order in
        // which they run.
        use_fresh_file();
        GetParam().check();
    });
}

INSTANTIATE_TEST_SUITE_P(EdgeCases, KvsCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// Both share the hash 0x5CA6, and the first is the beginning of the second.
class KvsCollision : public testing::TestWithParam<bool> {};

TEST_P(KvsCollision, EachKeyReadsItsOwnValue) {
    const bool longerFirst = GetParam();
    run_in_thread([longerFirst] {
        use_fresh_file();
        const char* shorter = "g/userlbl/1";
        const char* longer = "g/userlbl/1/129b0";
        // The test means something only while the two hashes are equal, so a changed hash function
        // stops it here instead of letting it pass without a collision.
        ASSERT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString(shorter), 0x5CA6);
        ASSERT_EQ(KeyValueStoreManagerImpl::hashKvsKeyString(longer), 0x5CA6);
        // The key written first takes slot 0. Trying both orders puts each key once behind the
        // other's matching entry.
        if (longerFirst) {
            put(longer, "L");
            put(shorter, "S");
        } else {
            put(shorter, "S");
            put(longer, "L");
        }
        EXPECT_NE(slot_of(shorter), slot_of(longer));
        restart();
        EXPECT_EQ(get(shorter), "S");
        EXPECT_EQ(get(longer), "L");
        // Deleting by hash or by prefix alone could hit the longer key's slot; its value has to
        // outlast this.
        ASSERT_EQ(KeyValueStoreMgr().Delete(shorter), CHIP_NO_ERROR);
        EXPECT_EQ(get(shorter), "<absent>");
        EXPECT_EQ(get(longer), "L");
    });
}

INSTANTIATE_TEST_SUITE_P(EitherOrder, KvsCollision, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LongerFirst" : "ShorterFirst");
                         });

TEST(Kvs, CleanupClearsAStaleEntryOnlyUnderTheStackLock) {
    run_in_thread([] {
        use_fresh_file();
        put("stale", "1");
        put("kept", "2");
        const uint32_t slot = slot_of("stale");
        // Deletes the object past the store, which leaves a map entry that points at nothing: the
        // state the cleanup is there for.
        ASSERT_EQ(nvm3_deleteObject(nvm3_defaultHandle, kFirstSlot + slot), ECODE_NVM3_OK);
        sim_nvm3_restart();
        // The lock is taken before Init() because that starts the cleanup thread; taken
        // afterwards, the thread could already have cleared the entry.
        PlatformMgr().LockChipStack();
        ASSERT_EQ(KeyValueStoreMgrImpl().Init(), CHIP_NO_ERROR);
        // Gives the cleanup time to do its work too early, so that the unchanged entry below means
        // it waited for the lock.
        tovi_delay_ms(50);
        // The entry is still in the map while the lock is held: the lookup meets it.
        const size_t logBefore = matter_test::log_text().size();
        EXPECT_EQ(get("stale"), "<absent>");
        // The search starts at the log's earlier length, so a message from before this lookup does
        // not count.
        EXPECT_NE(matter_test::log_text().find("potential Shadow key detected", logBefore),
                  std::string::npos);
        EXPECT_EQ(stored_map_entry(slot), KeyValueStoreManagerImpl::hashKvsKeyString("stale"));
        PlatformMgr().UnlockChipStack();
        // Now the cleanup can take the lock. It has to clear the stale entry and leave the one of
        // "kept" alone.
        tovi_delay_ms(50);
        EXPECT_EQ(stored_map_entry(slot), 0u);
        EXPECT_EQ(get("kept"), "2");
    });
}

TEST(Kvs, FailedMapSaveOfADeleteIsRetriedByTheTimer) {
    run_in_thread([] {
        use_fresh_file();
        ASSERT_EQ(matter_test::start_matter(), CHIP_NO_ERROR);
        matter_test::on_matter_thread([] { put("gone", "1"); });
        const uint32_t slot = slot_of("gone");
        matter_test::on_matter_thread([] {
            // The power lasts for the object's deletion, not for the map.
            sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, static_cast<int64_t>(delete_ops()));
            // The deletion succeeds although the map was not saved: the object is gone, so the key
            // already reads as absent, and only the stale entry remains to be cleared.
            EXPECT_EQ(KeyValueStoreMgr().Delete("gone"), CHIP_NO_ERROR);
            // Minus one lifts the limit. It is done within the same piece of work on the Matter
            // thread, so the retry meets a working flash.
            sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, -1);
        });
        // Shows that the save did fail; without this, the zero after the wait would not prove a
        // retry.
        EXPECT_NE(stored_map_entry(slot), 0u);
        // Long enough for the scheduled save to have run.
        tovi_delay_ms(2100);
        EXPECT_EQ(stored_map_entry(slot), 0u);
        matter_test::finish_matter({{KeyValueStoreManagerImpl::OnScheduledKeyMapSave, nullptr}});
    });
}

// Power cuts after every flash operation of one call, among stored keys: the keys acknowledged before
// stay whole, the cut one is whole or absent (and whole when the call succeeded), nothing else changes.
void sweep(const std::function<CHIP_ERROR()>& call, const char* cutKey, const std::string& cutValue,
           bool deleting) {
    const std::map<std::string, std::string> stored = {
        {"a/1", "alpha"}, {"b/22", "beta"}, {"c/333", "gamma"}};
    // Every round starts from the same contents, so the operation count measured once holds for
    // each cut. For a deletion the key is stored last, after the three others.
    auto prepare = [&] {
        use_fresh_file();
        for (const auto& [key, value] : stored) put(key.c_str(), value);
        if (deleting) put(cutKey, cutValue);
    };
    prepare();
    const int64_t total = static_cast<int64_t>(ops_of([&] { EXPECT_EQ(call(), CHIP_NO_ERROR); }));
    // A single operation would leave no point in the middle of the call at which to cut.
    ASSERT_GT(total, 1);
    // A cut of 0 takes the power before the first operation; a cut of total leaves enough for all
    // of them, so that last round has to succeed.
    for (int64_t cut = 0; cut <= total; cut++) {
        prepare();
        sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, cut);
        const bool ok = call() == CHIP_NO_ERROR;
        if (cut == total) EXPECT_TRUE(ok);
        restart();
        for (const auto& [key, value] : stored) EXPECT_EQ(get(key.c_str()), value) << "cut after " << cut;
        const std::string after = get(cutKey);
        // A call may report success before the last cut: a deletion does so once the object is
        // gone, even if the map could not be saved. What it reported then has to hold after the
        // restart.
        if (ok) {
            EXPECT_EQ(after, deleting ? "<absent>" : cutValue) << "cut after " << cut;
        } else {
            // For a put, cutValue is the new value, for a deletion the old one. Either it is there
            // in full or the key is absent; a shortened or mixed value fails.
            EXPECT_TRUE(after == "<absent>" || after == cutValue) << "cut after " << cut;
        }
        // A new key afterwards takes a free slot and leaves every stored key alone.
        put("later", "z");
        // The second restart checks the flash and not the memory: a leftover of the cut call must
        // not make "later" share a slot with a stored key.
        restart();
        for (const auto& [key, value] : stored) EXPECT_EQ(get(key.c_str()), value) << "cut after " << cut;
        EXPECT_EQ(get("later"), "z");
    }
}

TEST(KvsPowerCut, PutOfANewKey) {
    // The length 5 leaves out the literal's terminating zero, so the stored value equals the
    // expected "fresh".
    run_in_thread(
        [] { sweep([] { return KeyValueStoreMgr().Put("n/new", "fresh", 5); }, "n/new", "fresh", false); });
}

TEST(KvsPowerCut, DeleteAmongStoredKeys) {
    // The final true makes each round store "doomed" first, so the call has something to delete.
    run_in_thread([] { sweep([] { return KeyValueStoreMgr().Delete("d/del"); }, "d/del", "doomed", true); });
}

}  // namespace
