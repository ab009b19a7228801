// The main controller's reassembly of channel 2 (Ethernet frames over 1019-byte link frames).
//
// Input: link frames {size u16 LE (1 to 1019), bytes}, pushed in order. The contract checked: every
// frame handed on is 1 to 1518 bytes and is the bytes of whole link frames received back to back
// (one link frame, or a 1019-byte one and those that follow it), in order, none used twice; every
// link byte is handed on, dropped and counted, or still pending, and none is counted twice.
#include <algorithm>
#include <cstring>
#include <vector>

#include "eth_reassembly.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::vector<uint8_t>> pushed;
    size_t next_unused = 0;  // the first link frame no handed-on frame used yet
    size_t handed_bytes = 0, handed_frames = 0;
    mainctl::EthReassembler reassembler([&](const uint8_t* frame, size_t n) {
        FUZZ_REQUIRE(n >= 1 && n <= mainctl::kEthernetMax, "a frame of %zu bytes handed on", n);
        // The link frames it is made of end with the last one pushed, and start at a frame not used.
        size_t total = 0, first = pushed.size();
        while (first > next_unused && total < n) total += pushed[--first].size();
        FUZZ_REQUIRE(total == n, "a frame of %zu bytes is not made of whole unused link frames", n);
        size_t at = 0;
        for (size_t i = first; i < pushed.size(); i++) {
            FUZZ_REQUIRE(memcmp(frame + at, pushed[i].data(), pushed[i].size()) == 0, "bytes differ");
            at += pushed[i].size();
        }
        FUZZ_REQUIRE(first + 1 == pushed.size() || pushed[first].size() == 1019,
                     "a frame joined from a link frame of %zu bytes", pushed[first].size());
        next_unused = pushed.size();
        handed_bytes += n;
        handed_frames++;
    });
    size_t at = 0, total = 0;
    while (at + 2 < size) {
        size_t n = std::min({(size_t)fuzz::le16(data + at), size - at - 2, (size_t)1019});
        at += 2;
        if (n == 0) break;
        pushed.emplace_back(data + at, data + at + n);
        at += n;
        total += n;
        reassembler.push(pushed.back().data(), n);
        const mainctl::ReassemblyStats s = reassembler.stats();
        FUZZ_REQUIRE(s.frames == handed_frames, "%llu frames counted, %zu handed on",
                     (unsigned long long)s.frames, handed_frames);
        FUZZ_REQUIRE(handed_bytes + s.dropped_bytes <= total, "bytes counted twice");
        if (!reassembler.pending())
            FUZZ_REQUIRE(handed_bytes + s.dropped_bytes == total,
                         "%zu bytes pushed, %zu handed on, %llu dropped", total, handed_bytes,
                         (unsigned long long)s.dropped_bytes);
    }
    return 0;
}
