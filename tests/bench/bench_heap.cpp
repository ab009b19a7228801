// malloc + free pairs on a fragmented heap: the firmware's first-fit heap next to glibc's allocator on
// the same sequence. `bench_heap [fw|glibc] [pairs]` runs one side (for callgrind); without arguments
// both, with wall times.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <tovi/core/memmgr.h>

namespace {

constexpr int kHoles = 300;

struct Heap {
    void* (*alloc)(size_t);
    void (*release)(void*);
};

// Sizes of a run of pairs: a fixed pseudo-random mix of small and medium requests.
std::vector<size_t> request_sizes(int n) {
    std::vector<size_t> out(static_cast<size_t>(n));
    uint32_t x = 12345;
    for (size_t& s : out) {
        x = x * 1103515245u + 12345u;
        s = 8 + (x >> 16) % 200;
    }
    return out;
}

// Leaves kHoles free holes of assorted sizes in front of the rest of the heap.
std::vector<void*> fragment(const Heap& h) {
    std::vector<void*> all, kept;
    uint32_t x = 777;
    for (int i = 0; i < 2 * kHoles; i++) {
        x = x * 1103515245u + 12345u;
        all.push_back(h.alloc(16 + (x >> 16) % 180));
    }
    for (size_t i = 0; i < all.size(); i++) {
        if (i % 2 == 0) {
            h.release(all[i]);
        } else {
            kept.push_back(all[i]);
        }
    }
    return kept;
}

extern "C" __attribute__((noinline)) void run_pairs_fw(const size_t* sizes, int n) {
    for (int i = 0; i < n; i++) memmgr_heap_free(memmgr_heap_malloc(sizes[i]));
}

extern "C" __attribute__((noinline)) void run_pairs_glibc(const size_t* sizes, int n) {
    for (int i = 0; i < n; i++) {
        void* p = malloc(sizes[i]);
        std::memset(p, 0, sizes[i]);                 // the firmware heap zero-fills; keep the work comparable
        __asm__ volatile("" : : "r"(p) : "memory");  // keep the compiler from eliding the pair
        free(p);
    }
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

void run(const char* side, int pairs) {
    std::vector<size_t> sizes = request_sizes(pairs);
    bool fw = std::strcmp(side, "fw") == 0;
    Heap h = fw ? Heap{memmgr_heap_malloc, memmgr_heap_free} : Heap{malloc, free};
    std::vector<void*> kept = fragment(h);
    double t0 = now();
    if (fw) {
        run_pairs_fw(sizes.data(), pairs);
    } else {
        run_pairs_glibc(sizes.data(), pairs);
    }
    double t1 = now();
    std::printf("%-5s heap: %d malloc+free pairs over %d holes: %.1f ns per pair\n", side, pairs, kHoles,
                (t1 - t0) * 1e9 / pairs);
    for (void* p : kept) h.release(p);
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = argc > 2 ? std::atoi(argv[2]) : 200000;
    if (argc > 1) {
        run(argv[1], pairs);
    } else {
        run("fw", pairs);
        run("glibc", pairs);
    }
    return 0;
}
