// Power cuts: a sequence of store operations is run again and again, with the power cut after each
// single flash operation of it in turn, and then inside each operation at its bytes, the byte at the
// cut partly programmed (or partly erased). Reopened from its file, the store must hold exactly what
// the completed operations left, or that plus the one cut short: every object whole in its old or its
// new value, and nothing committed before the cut lost; it takes writes afterwards, and holds them
// and everything else across the next restart. The sequence fills the area, so the cut also falls
// into the carrying-over of live objects.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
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

// The base file with the store before the sequence, the state after each operation of it, and the
// flash operations each one took (its first index, and one past its last).
struct Sweep {
    std::string base, work;
    std::vector<Store> states;
    std::vector<std::pair<uint64_t, uint64_t>> ops_of;
    uint64_t total = 0;
};

Sweep prepare_sweep(const char* name) {
    Sweep w;
    w.base = testing::TempDir() + name + "_base_" + std::to_string(getpid()) + ".bin";
    w.work = testing::TempDir() + name + "_work_" + std::to_string(getpid()) + ".bin";
    unlink(w.base.c_str());
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, w.base.c_str());
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    w.states = {prepare()};
    for (const Op& op : sequence()) {
        Store next = w.states.back();
        op.model(next);
        w.states.push_back(next);
    }
    EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    return w;
}

// Runs the sequence on a fresh copy of the base file with the power cut as `cut` sets it, then
// restarts and checks the store; false (with the failure reported) when it does not hold.
bool run_cut(const Sweep& w, const std::function<void()>& cut, const std::string& what) {
    std::filesystem::copy_file(w.base, w.work, std::filesystem::copy_options::overwrite_existing);
    sim_nvm3_restart();
    sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, w.work.c_str());
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    cut();
    size_t done = 0;
    for (const Op& op : sequence()) {
        if (op.run() != ECODE_NVM3_OK) break;
        done++;
    }
    sim_nvm3_restart();
    if (nvm3_initDefault() != ECODE_NVM3_OK) {
        ADD_FAILURE() << what << ": the store does not open";
        return false;
    }
    const Store found = read_store();
    const bool old_state = found == w.states[done];
    const bool new_state = done < sequence().size() && found == w.states[done + 1];
    if (!old_state && !new_state) {
        ADD_FAILURE() << what << ": after " << done << " operations found " << describe(found)
                      << "\nexpected " << describe(w.states[done]);
        return false;
    }
    // It takes a write, and keeps it and everything else across the next restart.
    Store expected = found;
    const auto after = fill(40, 0x5A);
    expected[5] = {0, after};
    if (nvm3_writeData(h(), 5, after.data(), after.size()) != ECODE_NVM3_OK) {
        ADD_FAILURE() << what << ": a write after the cut failed";
        return false;
    }
    sim_nvm3_restart();
    EXPECT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
    const Store again = read_store();
    EXPECT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
    if (again != expected) {
        ADD_FAILURE() << what << ": after a write and a restart found " << describe(again) << "\nexpected "
                      << describe(expected);
        return false;
    }
    return true;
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

// Every byte of the first and the last flash operation of each kind (program, erase) of every store
// operation (of an erase, the words of its first and last 256 bytes), the byte at the cut partly
// changed, and a seeded sample of the rest (the seed is printed; TOVI_SWEEP_SEED sets it,
// TOVI_SWEEP_ALL=1 sweeps every byte).
TEST(Nvm3PowerCut, EveryObjectIsWholeInItsOldOrNewValueAfterACutAtAnyByteOfAnyFlashOperation) {
    run_in_thread([] {
        Sweep w = prepare_sweep("nvm3_bytes");
        std::filesystem::copy_file(w.base, w.work, std::filesystem::copy_options::overwrite_existing);
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, w.work.c_str());
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
        struct FlashOp {
            bool erase;
            uint32_t length;
            bool whole_sweep;
        };
        std::vector<FlashOp> ops;
        for (const Op& op : sequence()) {
            const uint64_t first = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
            ASSERT_EQ(op.run(), ECODE_NVM3_OK) << op.name;
            const uint64_t last = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
            int64_t first_of[2] = {-1, -1}, last_of[2] = {-1, -1};
            for (uint64_t i = first; i < last; i++) {
                bool erase = false;
                const uint32_t length = sim_nvm3_flash_operation(NVM3_DEFAULT_BASE_ADDRESS, i, &erase);
                ops.push_back({erase, length, false});
                if (first_of[erase] < 0) first_of[erase] = (int64_t)(i - before);
                last_of[erase] = (int64_t)(i - before);
            }
            for (int kind = 0; kind < 2; kind++) {
                if (first_of[kind] >= 0)
                    ops[first_of[kind]].whole_sweep = ops[last_of[kind]].whole_sweep = true;
            }
        }
        ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        bool erases = false;
        for (const FlashOp& op : ops) erases |= op.erase;
        ASSERT_TRUE(erases) << "the sequence must carry the live objects over";

        const char* seed_text = getenv("TOVI_SWEEP_SEED");
        const uint32_t seed = seed_text
                                  ? (uint32_t)strtoul(seed_text, nullptr, 0)
                                  : (uint32_t)std::chrono::steady_clock::now().time_since_epoch().count();
        const bool all = getenv("TOVI_SWEEP_ALL") && strcmp(getenv("TOVI_SWEEP_ALL"), "1") == 0;
        printf("NVM3 byte sweep: seed %u (TOVI_SWEEP_SEED=%u repeats it)\n", seed, seed);
        std::mt19937 random(seed);
        // An erase is cut at word boundaries (some words erased, the others not), a program at every
        // byte; of the other operations one cut in kSample is taken. An erase takes a whole half
        // (5120 words): of the words between its first and last kEraseEdge the sample is taken too.
        constexpr uint32_t kSample = 8;
        constexpr uint32_t kEraseEdge = 256;
        uint64_t cuts = 0, bytes = 0;
        const auto started = std::chrono::steady_clock::now();
        for (size_t i = 0; i < ops.size(); i++) {
            const uint32_t step = ops[i].erase ? 4 : 1;
            for (uint32_t byte = 0; byte < ops[i].length; byte += step) {
                bytes++;
                const uint8_t bits = (uint8_t)random();
                const bool edge = !ops[i].erase || byte < kEraseEdge || ops[i].length - byte <= kEraseEdge;
                if (!all && !(ops[i].whole_sweep && edge) && random() % kSample != 0) continue;
                cuts++;
                const std::string what = "cut in flash operation " + std::to_string(i) + " (" +
                                         (ops[i].erase ? "erase" : "program") + " of " +
                                         std::to_string(ops[i].length) + ") at byte " + std::to_string(byte) +
                                         " bits " + std::to_string(bits) + ", seed " + std::to_string(seed);
                const bool ok = run_cut(
                    w, [&] { sim_nvm3_cut_power_at(NVM3_DEFAULT_BASE_ADDRESS, (int64_t)i, byte, bits); },
                    what);
                if (!ok) return;
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        printf("NVM3 byte sweep: %llu cuts of %llu cut points in %zu flash operations, %.1f s\n",
               (unsigned long long)cuts, (unsigned long long)bytes, ops.size(), seconds);
    });
}

// A file with bytes that are not erased after the log: the write that finds them in its way carries
// the live objects over first. A cut after any flash operation of it, or inside one, leaves the old
// value or the new one, never the mixture of a record programmed over the stray bytes, and the store
// takes writes afterwards that hold across the next restart.
TEST(Nvm3PowerCut, AWriteOverForeignBytesLeavesTheOldOrTheNewValueAfterACut) {
    run_in_thread([] {
        const std::string base =
            testing::TempDir() + "nvm3_foreign_base_" + std::to_string(getpid()) + ".bin";
        const std::string work =
            testing::TempDir() + "nvm3_foreign_work_" + std::to_string(getpid()) + ".bin";
        unlink(base.c_str());
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, base.c_str());
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        Store old_state;
        ASSERT_EQ(nvm3_writeData(h(), 1, "old a", 5), ECODE_NVM3_OK);
        old_state[1] = {0, text("old a")};
        ASSERT_EQ(nvm3_writeCounter(h(), 2, 5), ECODE_NVM3_OK);
        old_state[2] = {1, word(5)};
        ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        // The log ends at 8 + 20 + 16: foreign bytes from the next header's length word on.
        {
            std::FILE* f = std::fopen(base.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const std::vector<uint8_t> foreign(64, 0x3C);
            ASSERT_EQ(std::fseek(f, 44 + 4, SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(foreign.data(), 1, foreign.size(), f), foreign.size());
            std::fclose(f);
        }
        Store new_state = old_state;
        new_state[1] = {0, text("new value of a")};
        const auto write_a = [] { return nvm3_writeData(h(), 1, "new value of a", 14); };

        // A run without a cut: the operations of the write, an erase among them.
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        sim_nvm3_restart();
        sim_nvm3_set_path(NVM3_DEFAULT_BASE_ADDRESS, work.c_str());
        ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
        const uint64_t before = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS);
        ASSERT_EQ(write_a(), ECODE_NVM3_OK);
        const uint64_t total = sim_nvm3_flash_operations(NVM3_DEFAULT_BASE_ADDRESS) - before;
        std::vector<uint32_t> lengths;
        bool erases = false;
        for (uint64_t i = before; i < before + total; i++) {
            bool erase = false;
            lengths.push_back(sim_nvm3_flash_operation(NVM3_DEFAULT_BASE_ADDRESS, i, &erase));
            erases |= erase;
        }
        ASSERT_TRUE(erases) << "the live objects are carried over";
        EXPECT_EQ(read_store(), new_state);

        struct Cut {
            std::string what;
            std::function<void()> arm;
        };
        std::vector<Cut> cuts;
        for (uint64_t i = 0; i <= total; i++) {
            cuts.push_back({"after " + std::to_string(i) + " operations",
                            [i] { sim_nvm3_cut_power_after(NVM3_DEFAULT_BASE_ADDRESS, (int64_t)i); }});
            if (i < total)
                cuts.push_back({"inside operation " + std::to_string(i), [i, &lengths] {
                                    sim_nvm3_cut_power_at(NVM3_DEFAULT_BASE_ADDRESS, (int64_t)i,
                                                          lengths[i] / 2, 0x5A);
                                }});
        }
        for (const Cut& cut : cuts) {
            SCOPED_TRACE(cut.what);
            std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            cut.arm();
            const bool done = write_a() == ECODE_NVM3_OK;
            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            const Store found = read_store();
            EXPECT_TRUE(found == new_state || (!done && found == old_state)) << describe(found);
            Store expected = found;
            expected[5] = {0, text("after")};
            ASSERT_EQ(nvm3_writeData(h(), 5, "after", 5), ECODE_NVM3_OK);
            sim_nvm3_restart();
            ASSERT_EQ(nvm3_initDefault(), ECODE_NVM3_OK);
            EXPECT_EQ(read_store(), expected) << describe(read_store());
            ASSERT_EQ(nvm3_deinitDefault(), ECODE_NVM3_OK);
        }
    });
}
