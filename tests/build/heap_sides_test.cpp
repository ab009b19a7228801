// The firmware object and the host both instantiate probe_grow<int> and std::vector<int>. The firmware's copy
// must use the firmware allocator (its operator new, counted here) and the host's copy glibc's, even though
// the linker sees both instantiations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "fw_operator_names.h"
#include "probe_grow.h"

extern "C" int probe_fw_vector_grow(int n);
extern "C" int probe_fw_inline_box_fill(int n);

static int g_fw_news;
static int g_fw_deletes;

extern "C" void* fw_operator_new(size_t n) {
    g_fw_news++;
    return malloc(n);
}
extern "C" void fw__ZdlPv(void* p) {
    g_fw_deletes++;
    free(p);
}
extern "C" void fw_operator_delete_sized(void* p, size_t) {
    g_fw_deletes++;
    free(p);
}

TEST(HeapSides, FirmwareInstantiationUsesFirmwareAllocator) {
    g_fw_news = g_fw_deletes = 0;
    EXPECT_EQ(probe_fw_vector_grow(100), 4950);
    EXPECT_GT(g_fw_news, 1);  // growth reallocates
    EXPECT_EQ(g_fw_news, g_fw_deletes);
}

TEST(HeapSides, HostInstantiationKeepsGlibcAllocator) {
    g_fw_news = g_fw_deletes = 0;
    EXPECT_EQ(probe_grow<int>(100), 4950);
    EXPECT_EQ(g_fw_news, 0);
    // and the firmware's copy, called after the host's was used, still takes its own side
    EXPECT_EQ(probe_fw_vector_grow(10), 45);
    EXPECT_GT(g_fw_news, 0);
}

// Virtual calls: an inline-only class's vtable stays each side's own, and a class the firmware defines
// is constructed by host code through the firmware's vtable under its own name.
TEST(HeapSides, EachSideCallsThroughItsOwnVtable) {
    g_fw_news = g_fw_deletes = 0;
    ProbeInlineBox host_box;
    EXPECT_EQ(probe_call_fill(&host_box, 100), 4950);
    EXPECT_EQ(g_fw_news, 0);
    EXPECT_EQ(probe_fw_inline_box_fill(10), 45);
    EXPECT_GT(g_fw_news, 1);  // the box and its vector's growth

    g_fw_news = 0;
    ProbeKeyedBox keyed;
    EXPECT_EQ(probe_call_fill(&keyed, 10), 45);
    EXPECT_GT(g_fw_news, 0);
}
