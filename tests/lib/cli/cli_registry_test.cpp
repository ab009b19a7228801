// The command registry: insert, replace, look up, remove and walk; the recursive lock shared by a
// walker and other threads; the refusals at registration; and the heap given back on free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <fw_test.h>
#include <tovi_fixture.h>

extern "C" {
#include <cli/cli_registry.h>
#include <tovi/containers/dict.h>
#include <tovi/core/kernel.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/string.h>
#include <tovi/core/thread.h>
}

using tovi_test::run_in_thread;
using tovi_test::spawn;

namespace {

// Two empty bodies that serve only as distinct addresses, so a test can tell which one a record
// holds. The two contexts below are used the same way.
void body_a(PipeSide*, ToviString*, void*) {}
void body_b(PipeSide*, ToviString*, void*) {}

int context_a, context_b;

// Returns what the registry returns; result is written only when the name is found. The key is a
// string of its own and is freed here whatever the outcome.
bool lookup(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    ToviString* key = tovi_string_alloc_set_str(name);
    bool found = cli_registry_get_command(registry, key, result);
    tovi_string_free(key);
    return found;
}

// Holds the lock for the whole walk, so a thread that adds commands cannot change the dictionary
// under the iterator. A caller that already holds the lock may call it, as the lock is recursive.
// The names are copied into a set, so the result does not depend on the dictionary's order.
std::set<std::string> walk(CliRegistry* registry) {
    std::set<std::string> names;
    cli_registry_lock(registry);
    ToviDictStrIt it = {};
    while (tovi_dict_str_next(cli_registry_get_commands(registry), &it)) names.insert(it.key);
    cli_registry_unlock(registry);
    return names;
}

TEST(CliRegistry, AddingANameAgainReplacesItsWholeRecord) {
    run_in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "echo", CliCommandFlagParallelSafe, body_a, &context_a);
        // Callback, context, flags and stack (4096 by default, 2048 here) all differ from the
        // first record, so a field that kept its old value would fail a check below.
        cli_registry_add_command_ex(registry, "echo", CliCommandFlagUseShellThread | CliCommandFlagExternal,
                                    body_b, &context_b, 2048);
        EXPECT_EQ(walk(registry), std::set<std::string>{"echo"});
        CliRegistryCommand got = {};
        ASSERT_TRUE(lookup(registry, "echo", &got));
        EXPECT_EQ(got.context, &context_b);
        EXPECT_EQ(got.execute_callback, body_b);
        EXPECT_EQ(got.flags, CliCommandFlagUseShellThread | CliCommandFlagExternal);
        EXPECT_EQ(got.stack_depth, 2048u);
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, LookupCopiesTheRecordOrLeavesTheResultAlone) {
    run_in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        char name[] = "top";
        cli_registry_add_command(registry, name, CliCommandFlagDefault, body_a, &context_a);
        name[0] = 'x';  // the registry keeps its own copy of the name

        CliRegistryCommand got = {};
        ASSERT_TRUE(lookup(registry, "top", &got));
        EXPECT_EQ(got.execute_callback, body_a);
        EXPECT_EQ(got.context, &context_a);
        EXPECT_EQ(got.flags, CliCommandFlagDefault);
        EXPECT_EQ(got.stack_depth, 4096u) << "the default stack";

        // None of these values is in the registered record or is a zero, so a miss that writes
        // even one field is seen.
        CliRegistryCommand untouched = {&context_b, body_b, 0x5A, 77};
        // "xop" is what the caller's buffer now reads and would be found if the registry had kept
        // the pointer. The others are a shorter name, one with a trailing space, one in capitals
        // and an empty one: only an exact match counts.
        for (const char* missing : {"xop", "to", "top ", "TOP", ""}) {
            EXPECT_FALSE(lookup(registry, missing, &untouched)) << missing;
            EXPECT_EQ(untouched.context, &context_b);
            EXPECT_EQ(untouched.execute_callback, body_b);
            EXPECT_EQ(untouched.flags, 0x5A);
            EXPECT_EQ(untouched.stack_depth, 77u);
        }
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, DeleteRemovesOnlyThatName) {
    run_in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        // "free" is the beginning of "free_blocks", so a delete that compared only the first
        // letters would remove both.
        for (const char* name : {"free", "free_blocks", "uptime"})
            cli_registry_add_command(registry, name, CliCommandFlagDefault, body_a, nullptr);
        EXPECT_TRUE(cli_registry_delete_command(registry, "free"));
        // Deleting a name that is not there is no error: it returns false, both for one already
        // removed and for one that was never added.
        EXPECT_FALSE(cli_registry_delete_command(registry, "free"));
        EXPECT_FALSE(cli_registry_delete_command(registry, "nothing"));
        EXPECT_EQ(walk(registry), (std::set<std::string>{"free_blocks", "uptime"}));
        CliRegistryCommand got;
        EXPECT_FALSE(lookup(registry, "free", &got));
        EXPECT_TRUE(lookup(registry, "free_blocks", &got));
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, WalkSeesEveryNameOnce) {
    run_in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        std::set<std::string> added;
        for (int i = 0; i < 40; i++) {
            std::string name = "cmd" + std::to_string(i);
            cli_registry_add_command(registry, name.c_str(), CliCommandFlagDefault, body_a, nullptr);
            added.insert(name);
        }
        EXPECT_EQ(walk(registry), added);
        cli_registry_free(registry);
    });
}

TEST(CliRegistry, FreeGivesEveryEntryBack) {
    run_in_thread([] {
        // Read before the registry exists, so the comparison at the end covers the registry itself
        // as well as its 20 entries.
        size_t before = memmgr_get_free_heap();
        CliRegistry* registry = cli_registry_alloc();
        for (int i = 0; i < 20; i++) {
            std::string name = "a_rather_long_command_name_" + std::to_string(i);
            cli_registry_add_command(registry, name.c_str(), CliCommandFlagDefault, body_a, nullptr);
        }
        cli_registry_lock(registry);  // free takes the lock itself: held recursively is fine
        cli_registry_free(registry);
        EXPECT_EQ(memmgr_get_free_heap(), before);
    });
}

// A walker holds the lock across its walk and may still use the registry; everyone else waits until it
// has released the lock as often as it took it.
TEST(CliRegistryLock, HolderMayReenterOthersWaitForTheLastUnlock) {
    run_in_thread([] {
        static CliRegistry* registry = cli_registry_alloc();
        static volatile bool other_done = false;
        cli_registry_add_command(registry, "help", CliCommandFlagDefault, body_a, nullptr);

        cli_registry_lock(registry);
        // Two locks need two unlocks: the count goes from 2 to 1 at the first unlock, which still
        // keeps the other thread out, and to 0 at the second.
        cli_registry_lock(registry);
        cli_registry_add_command(registry, "exit", CliCommandFlagDefault, body_b, nullptr);
        CliRegistryCommand got;
        EXPECT_TRUE(lookup(registry, "exit", &got));

        ToviThread* other = spawn("other", [] {
            // Adding takes the lock too, so this thread stops here until the holder's last unlock,
            // and other_done stays false meanwhile.
            cli_registry_add_command(registry, "late", CliCommandFlagDefault, body_a, nullptr);
            other_done = true;
        });
        // Gives the other thread time to reach the lock; without the wait the check below would
        // pass even if nothing held it back.
        tovi_delay_tick(20);
        EXPECT_FALSE(other_done);
        cli_registry_unlock(registry);
        tovi_delay_tick(20);
        EXPECT_FALSE(other_done) << "the lock is still held once";
        // The walk locks and unlocks once more on top of the one lock left, and "late" is not in
        // the registry yet.
        EXPECT_EQ(walk(registry), (std::set<std::string>{"help", "exit"}));
        cli_registry_unlock(registry);
        tovi_thread_join(other);
        tovi_thread_free(other);
        EXPECT_TRUE(other_done);
        EXPECT_EQ(walk(registry), (std::set<std::string>{"help", "exit", "late"}));
        cli_registry_free(registry);
    });
}

TEST(CliRegistryLock, UnlockByAThreadThatDoesNotHoldItCrashes) {
    EXPECT_FW_CRASH(run_in_thread([] {
                        static CliRegistry* registry = cli_registry_alloc();
                        cli_registry_lock(registry);
                        // The second thread unlocks while the first still holds the lock. The
                        // registry is static because this inner lambda captures nothing.
                        ToviThread* other = spawn("other", [] { cli_registry_unlock(registry); });
                        tovi_thread_join(other);
                    }),
                    "tovi_check failed");
}

// ---- Refusals ----

struct Refusal {
    const char* name;
    // A plain function pointer, so the table's lambdas must not capture. Each receives a fresh
    // registry, which the rows about a NULL registry leave unused.
    void (*call)(CliRegistry* registry);
    const char* message;
};

// gtest prints a parameter through this operator; without it the struct would be shown as raw
// bytes, pointer values included.
std::ostream& operator<<(std::ostream& os, const Refusal& r) {
    return os << r.name;
}

// Misuse of the add function ends in tovi_check, a NULL registry given to one of the other four
// functions in tovi_assert. Just one thing is wrong in each row, so the crash belongs to it. A
// space is refused wherever it stands in the name, at the end too.
const Refusal kRefusals[] = {
    {"NullRegistry", [](CliRegistry*) { cli_registry_add_command(nullptr, "a", 0, body_a, nullptr); },
     "tovi_check failed"},
    {"NullName", [](CliRegistry* r) { cli_registry_add_command(r, nullptr, 0, body_a, nullptr); },
     "tovi_check failed"},
    {"NullCallback", [](CliRegistry* r) { cli_registry_add_command(r, "a", 0, nullptr, nullptr); },
     "tovi_check failed"},
    {"NameWithSpace", [](CliRegistry* r) { cli_registry_add_command(r, "my cmd", 0, body_a, nullptr); },
     "tovi_check failed"},
    {"NameEndingInSpace", [](CliRegistry* r) { cli_registry_add_command(r, "cmd ", 0, body_a, nullptr); },
     "tovi_check failed"},
    {"ShellThreadWithoutStdio",
     [](CliRegistry* r) {
         cli_registry_add_command(r, "a", CliCommandFlagUseShellThread | CliCommandFlagDontAttachStdio,
                                  body_a, nullptr);
     },
     "tovi_check failed"},
    {"GetOnNull",
     [](CliRegistry*) {
         CliRegistryCommand got;
         ToviString* key = tovi_string_alloc_set_str("a");
         cli_registry_get_command(nullptr, key, &got);
     },
     "tovi_assert failed"},
    {"LockOnNull", [](CliRegistry*) { cli_registry_lock(nullptr); }, "tovi_assert failed"},
    {"UnlockOnNull", [](CliRegistry*) { cli_registry_unlock(nullptr); }, "tovi_assert failed"},
    {"GetCommandsOnNull", [](CliRegistry*) { cli_registry_get_commands(nullptr); }, "tovi_assert failed"},
};

class CliRegistryRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(CliRegistryRefusal, Crashes) {
    static const Refusal* refusal;
    // Assigned apart from its declaration, since a static initialiser runs once and each case
    // needs its own row.
    refusal = &GetParam();
    EXPECT_FW_CRASH(run_in_thread([] { refusal->call(cli_registry_alloc()); }), refusal->message);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliRegistryRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// The two flags that are allowed together with either of the others.
TEST(CliRegistry, EachThreadFlagAloneIsAccepted) {
    run_in_thread([] {
        CliRegistry* registry = cli_registry_alloc();
        cli_registry_add_command(registry, "a", CliCommandFlagUseShellThread | CliCommandFlagParallelSafe,
                                 body_a, nullptr);
        cli_registry_add_command(registry, "b", CliCommandFlagDontAttachStdio | CliCommandFlagInsomniaSafe,
                                 body_a, nullptr);
        EXPECT_EQ(walk(registry), (std::set<std::string>{"a", "b"}));
        cli_registry_free(registry);
    });
}

}  // namespace
