// The version record built from fixed settings: every getter, with NULL and with the record.
#include <gtest/gtest.h>

#include <version/version.h>

namespace {

struct Expected {
    const char *hash, *branch, *date, *version;
    uint8_t target;
    bool dirty;
    const char *origin, *git_origin;
};

// One source, two programs: each names its suite after the record it checks.
#if defined(TOVI_EXPECT_version_given)
#define FIXED_SUITE VersionGiven
const Expected kExpected = {"0a1b2c3d", "release/2.0", "2031-02-03", "2.0.1",
                            7,          true,          "Lab",        "ssh://git.example/fw \"main\""};
#else
#define FIXED_SUITE VersionWithoutGit
// without a git tree: the reference build's values, and the settings' defaults
const Expected kExpected = {"75fab3b3", "0.1.0-rc", "2025-09-01", "unknown", 9, false, "Official", "unknown"};
#endif

TEST(FIXED_SUITE, GettersReturnTheBuildSettings) {
    for (const Version* v : {static_cast<const Version*>(nullptr), version_get()}) {
        SCOPED_TRACE(v == nullptr ? "NULL" : "record");
        EXPECT_STREQ(version_get_githash(v), kExpected.hash);
        EXPECT_STREQ(version_get_gitbranch(v), kExpected.branch);
        EXPECT_STREQ(version_get_builddate(v), kExpected.date);
        EXPECT_STREQ(version_get_version(v), kExpected.version);
        EXPECT_EQ(version_get_target(v), kExpected.target);
        EXPECT_EQ(version_get_dirty_flag(v), kExpected.dirty);
        EXPECT_STREQ(version_get_firmware_origin(v), kExpected.origin);
        EXPECT_STREQ(version_get_git_origin(v), kExpected.git_origin);
    }
    EXPECT_EQ(version_get()->magic, 0xBE40);
}

}  // namespace
