// Power cuts: a sequence of store operations is run again and again, with the power cut after each
// single flash operation of it in turn. Reopened from its file, the store must hold exactly what the
// completed operations left, or that plus the one cut short: every object whole in its old or its new
// value, and nothing committed before the cut lost. The sequence fills the area, so the cut also falls
// into the carrying-over of live objects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nvm3.h>

#include "sim_nvm3.h"
#include "tovi_fixture.h"

using tovi_test::run_in_thread;

namespace {

struct Object {
    uint32_t type;
    std::vector<uint8_t> bytes;  // the data, or the counter's four bytes
    bool operator==(const Object&) const = default;
};
using Store = std::map<nvm3_ObjectKey_t, Object>;

std::vector<uint8_t> fill(size_t n, uint8_t byte) {
    return std::vector<uint8_t>(n, byte);
}

std::vector<uint8_t> text(const char* s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

std::vector<uint8_t> word(uint32_t v) {
    return std::vector<uint8_t>((uint8_t*)&v, (uint8_t*)&v + 4);
}

// One operation of the sequence: what it does to the store, and to the model of it.
struct Op {
    const char* name;
    std::function<Ecode_t()> run;
    std::function<void(Store&)> model;
};

nvm3_Handle_t* h() {
    return nvm3_defaultHandle;
}

const std::vector<Op>& sequence() {
    static const std::vector<Op> ops = {
        {"replace a", [] { return nvm3_writeData(h(), 1, "new value of a", 14); },
         [](Store& s) {
             s[1] = {0, text("new value of a")};
         }},
        {"increment b", [] { return nvm3_incrementCounter(h(), 2, nullptr); },
         [](Store& s) {
             s[2] = {1, word(6)};
         }},
        {"replace c",
         [] {
             auto v = fill(3000, 0x22);
             return nvm3_writeData(h(), 3, v.data(), v.size());
         },
         [](Store& s) {
             s[3] = {0, fill(3000, 0x22)};
         }},
        {"delete a", [] { return nvm3_deleteObject(h(), 1); }, [](Store& s) { s.erase(1); }},
        {"create d", [] { return nvm3_writeData(h(), 4, "d", 1); },
         [](Store& s) {
             s[4] = {0, text("d")};
         }},
        {"set b", [] { return nvm3_writeCounter(h(), 2, 100); },
         [](Store& s) {
             s[2] = {1, word(100)};
         }},
        {"replace c again",
         [] {
             auto v = fill(3000, 0x33);
             return nvm3_writeData(h(), 3, v.data(), v.size());
         },
         [](Store& s) {
             s[3] = {0, fill(3000, 0x33)};
         }},
    };
    return ops;
}

// The store before the sequence; key 9 is replaced a few times so the area is nearly full.
Store prepare() {
    Store s;
    EXPECT_EQ(nvm3_writeData(h(), 1, "old a", 5), ECODE_NVM3_OK);
    s[1] = {0, text("old a")};
    EXPECT_EQ(nvm3_writeCounter(h(), 2, 5), ECODE_NVM3_OK);
    s[2] = {1, word(5)};
    for (uint8_t i = 0; i < 4; i++) {
        auto v = fill(3500, i);
        EXPECT_EQ(nvm3_writeData(h(), 9, v.data(), v.size()), ECODE_NVM3_OK);
        s[9] = {0, v};
    }
    auto c = fill(3000, 0x11);
    EXPECT_EQ(nvm3_writeData(h(), 3, c.data(), c.size()), ECODE_NVM3_OK);
    s[3] = {0, c};
    return s;
}

Store read_store() {
    Store s;
    std::vector<nvm3_ObjectKey_t> keys(64);
    size_t n = nvm3_enumObjects(h(), keys.data(), keys.size(), NVM3_KEY_MIN, NVM3_KEY_MAX);
    for (size_t i = 0; i < n; i++) {
        uint32_t type = 0;
        size_t length = 0;
        EXPECT_EQ(nvm3_getObjectInfo(h(), keys[i], &type, &length), ECODE_NVM3_OK);
        Object o{type, std::vector<uint8_t>(type == NVM3_OBJECTTYPE_COUNTER ? 4 : length)};
        if (type == NVM3_OBJECTTYPE_COUNTER) {
            uint32_t v = 0;
            EXPECT_EQ(nvm3_readCounter(h(), keys[i], &v), ECODE_NVM3_OK);
            o.bytes = word(v);
        } else {
            EXPECT_EQ(nvm3_readData(h(), keys[i], o.bytes.data(), length), ECODE_NVM3_OK);
        }
        s[keys[i]] = o;
    }
    return s;
}

std::string describe(const Store& s) {
    std::string out;
    for (const auto& [key, o] : s) {
        out += std::to_string(key) + (o.type ? ":counter " : ":data ") + std::to_string(o.bytes.size()) + "B";
        if (!o.bytes.empty()) out += " first " + std::to_string(o.bytes[0]);
        out += "; ";
    }
    return out;
}

}  // namespace

TEST(Nvm3PowerCut, EveryObjectIsWholeInItsOldOrNewValueAfterACutAtAnyFlashOperation) {
    run_in_thread([] {
        const std::string base = testing::TempDir() + "nvm3_base_" + std::to_string(getpid()) + ".bin";
        const std::string work = testing::TempDir() + "nvm3_work_" + std::to_string(getpid()) + ".bin";
        unlink(base.c_str());
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, base.c_str());
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        std::vector<Store> states = {prepare()};
        for (const Op& op : sequence()) {
            Store next = states.back();
            op.model(next);
            states.push_back(next);
        }
        ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);

        // A run without a cut gives the operations' count and the final state.
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, work.c_str());
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
        for (const Op& op : sequence()) ASSERT_EQ(op.run(), ECODE_NVM3_OK) << op.name;
        const uint64_t total = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS) - before;
        EXPECT_EQ(read_store(), states.back());
        // More than the records themselves: the live objects were carried over at least once.
        ASSERT_GT(total, 3 * sequence().size() + 10);

        for (uint64_t cut = 0; cut <= total; cut++) {
            SCOPED_TRACE(testing::Message() << "power cut after " << cut << " of " << total << " operations");
            std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, (int64_t)cut);
            size_t done = 0;
            for (const Op& op : sequence()) {
                if (op.run() != ECODE_NVM3_OK) break;
                done++;
            }
            EXPECT_EQ(done == sequence().size(), cut == total);

            sim_nvm3_restart();  // the power comes back: a new process reads the file
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            Store found = read_store();
            const bool old_state = found == states[done];
            const bool new_state = done < sequence().size() && found == states[done + 1];
            EXPECT_TRUE(old_state || new_state) << "after " << done << " operations found " << describe(found)
                                                << "\nexpected " << describe(states[done]);
            // The store goes on working after the cut.
            EXPECT_EQ(nvm3_writeData(h(), 5, "after", 5), ECODE_NVM3_OK);
            EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        }
    });
}
