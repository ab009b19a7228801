// The running build's version record: the getters with NULL read the same values as the record.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include <version/version.h>

namespace {

// Reads each value once through NULL and once through the record, so a getter that treats NULL
// differently fails here.
TEST(Version, NullMeansTheRunningBuild) {
    const Version* v = version_get();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->magic, 0xBE40);
    EXPECT_EQ(v->major, 1);
    EXPECT_EQ(v->minor, 1);
    // Strings are compared by content, so the two calls need not return the same pointer.
    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(v));
    EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(v));
    EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(v));
    EXPECT_STREQ(version_get_version(nullptr), version_get_version(v));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(v));
    EXPECT_EQ(version_get_dirty_flag(nullptr), version_get_dirty_flag(v));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), version_get_firmware_origin(v));
    EXPECT_STREQ(version_get_git_origin(nullptr), version_get_git_origin(v));
    // the getters of a record read that record
    EXPECT_EQ(version_get_githash(v), v->git_hash);
    // EXPECT_EQ on C strings compares addresses, so the getter must hand out the record's own
    // string, not an equal copy.
    EXPECT_EQ(version_get_git_origin(v), v->git_origin);
}

TEST(Version, BuildValuesHaveTheirForms) {
    std::string hash = version_get_githash(nullptr);
    EXPECT_EQ(hash.size(), 8u);
    // The cast matters because isxdigit is undefined for a negative char.
    for (char c : hash) EXPECT_TRUE(isxdigit(static_cast<unsigned char>(c))) << hash;
    std::string date = version_get_builddate(nullptr);
    // Stops the test on a wrong length, so that indexes 4 and 7, the dashes in a form like
    // 2025-09-01, exist.
    ASSERT_EQ(date.size(), 10u);
    EXPECT_EQ(date[4], '-');
    EXPECT_EQ(date[7], '-');
    EXPECT_FALSE(std::string(version_get_gitbranch(nullptr)).empty());
}

}  // namespace
