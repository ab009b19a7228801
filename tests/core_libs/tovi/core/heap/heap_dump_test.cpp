// The free-block dump prints through the calling thread's standard output, so it runs in a thread
// record whose stdout callback may call back into the heap while a line is written.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <tovi/core/memmgr.h>
#include <tovi/core/thread.h>

#include "heap_walk.h"
#include "tovi_fixture.h"

namespace {

struct DumpCapture {
    std::string text;
    std::function<void()> on_write;

    static void write(const char* data, size_t size, void* context) {
        DumpCapture* c = static_cast<DumpCapture*>(context);
        c->text.append(data, size);
        if (c->on_write) c->on_write();
    }

    std::string run() {
        tovi_thread_set_stdout_callback(&DumpCapture::write, this);
        memmgr_heap_printf_free_blocks();
        tovi_thread_stdout_flush();
        tovi_thread_set_stdout_callback(nullptr, nullptr);
        return text;
    }
};

std::string dump_line(uintptr_t address, size_t size) {
    char line[40];
    snprintf(line, sizeof line, "A %08X S %zu\r\n", static_cast<unsigned>(address), size);
    return line;
}

std::string expected_dump() {
    std::string s;
    for (const HeapBlock& b : heap_free_blocks()) s += dump_line(b.address, b.size);
    return s;
}

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        lines.push_back(out.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    return lines;
}

// Warms the thread's output path up, so the dump itself allocates nothing new.
void warm_up_stdout() {
    DumpCapture warm;
    tovi_thread_set_stdout_callback(&DumpCapture::write, &warm);
    printf("warm\n");
    tovi_thread_stdout_flush();
    tovi_thread_set_stdout_callback(nullptr, nullptr);
}

TEST(HeapDump, PrintsEveryFreeBlockInAddressOrder) {
    tovi_test::run_in_thread([] {
        warm_up_stdout();
        std::vector<void*> keep, holes;
        for (int i = 0; i < 5; i++) {
            holes.push_back(memmgr_heap_malloc(8 * (i + 1)));
            keep.push_back(memmgr_heap_malloc(1));
        }
        for (void* h : holes) memmgr_heap_free(h);
        std::string before = expected_dump();
        DumpCapture c;
        std::string out = c.run();
        EXPECT_EQ(out, before);
        // each hole appears with its header address (8 upper-case digits) and its size, header included
        for (int i = 0; i < 5; i++) {
            uintptr_t header = reinterpret_cast<uintptr_t>(holes[i]) - 8;
            EXPECT_NE(out.find(dump_line(header, 8 * (i + 1) + 8)), std::string::npos) << i;
        }
        for (void* p : keep) memmgr_heap_free(p);
    });
}

TEST(HeapDump, StaysConsistentWhenPrintingChangesTheList) {
    tovi_test::run_in_thread([] {
        warm_up_stdout();
        // 40 holes of 24 bytes, more than one batch; while the first line is printed, a block is
        // allocated (first fit takes the lowest block that fits) and a later hole is merged with its
        // neighbour. A walker that followed the live list would stop at the allocated block (its next
        // pointer is NULL).
        std::vector<void*> guards, holes;
        for (int i = 0; i < 40; i++) {
            holes.push_back(memmgr_heap_malloc(16));
            guards.push_back(memmgr_heap_malloc(1));
        }
        for (void* h : holes) memmgr_heap_free(h);
        std::vector<std::string> before = lines_of(expected_dump());

        DumpCapture c;
        void* taken = nullptr;
        c.on_write = [&] {
            if (taken != nullptr) return;
            taken = memmgr_heap_malloc(16);
            memmgr_heap_free(guards[30]);  // merges holes 30 and 31
        };
        std::vector<std::string> lines = lines_of(c.run());
        ASSERT_NE(taken, nullptr);

        // every line is one the dump could have seen, in strictly ascending address order; the holes
        // before the merged pair are all there, unchanged
        ASSERT_GE(lines.size(), 40u);
        EXPECT_EQ(lines.front(), before.front());
        for (size_t i = 1; i < 30; i++) {
            std::string hole = dump_line(reinterpret_cast<uintptr_t>(holes[i]) - 8, 24);
            EXPECT_NE(std::find(lines.begin(), lines.end(), hole), lines.end()) << i;
        }
        unsigned last = 0;
        for (const std::string& l : lines) {
            unsigned address = 0;
            ASSERT_EQ(sscanf(l.c_str(), "A %8X S", &address), 1) << l;
            EXPECT_GT(address, last);
            last = address;
        }
        // and the walk reached the region's tail, past the last hole
        EXPECT_GT(last, static_cast<unsigned>(reinterpret_cast<uintptr_t>(holes[39])));
        memmgr_heap_free(taken);
        for (size_t i = 0; i < guards.size(); i++) {
            if (i != 30) memmgr_heap_free(guards[i]);
        }
    });
}

}  // namespace
