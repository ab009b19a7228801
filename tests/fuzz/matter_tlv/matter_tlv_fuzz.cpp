// The secure channel's TLV reader over any bytes, against a reference decoder written from the
// encoding's definition.
//
// Input: the TLV bytes, copied into a buffer of exactly their size (a read past it is the sanitizer's
// report).
//
// The reference: an element is a control byte (tag form in the top three bits, element type in the
// low five), its tag, then its value, little-endian. Tag forms: anonymous (0x00) and context (0x20,
// one tag byte); the others (profile-specific and fully qualified) are refused, as the reader reads
// only what the secure channel's messages use. Types: signed integers 0x00-0x03 and unsigned
// 0x04-0x07 of 1, 2, 4 or 8 bytes; false 0x08, true 0x09; float 0x0A (4 bytes), double 0x0B (8);
// UTF-8 strings 0x0C-0x0F and byte strings 0x10-0x13 with a length of 1, 2, 4 or 8 bytes; null 0x14;
// structure 0x15, array 0x16, list 0x17 (containers); end of container 0x18, anonymous and only
// inside a container; 0x19-0x1F are reserved. Containers nest at most 8 deep. The input is walked
// three times (entering every container, entering none, entering those at even depths), and every
// element the reader hands back must be the reference's: its type, tag, value and the very bytes of
// its string; a malformed element is refused where the reference finds it, and nothing after it is
// handed back.
#include <cstring>
#include <vector>

#include "secure_channel/Tlv.h"
#include "fuzz_check.h"
#include "tlv_model.h"

namespace {

using chip::Tlv::Reader;
using chip::Tlv::Type;
using tlv_model::Elem;
using tlv_model::End;
using tlv_model::Ref;

enum class Policy { All, None, Even };

const uint8_t* g_data;

// Walks one level of the reader against the reference's; false once the walk has stopped on a
// malformed element.
bool walk(Reader& r, const std::vector<Elem>& elems, End end, int depth, Policy policy) {
    for (const Elem& e : elems) {
        const CHIP_ERROR err = r.Next();
        FUZZ_REQUIRE(err == CHIP_NO_ERROR, "an element the reference reads was refused (depth %d)", depth);
        FUZZ_REQUIRE(r.GetType() == e.type && r.GetTag() == e.tag, "type %d tag %u, the reference's %d %u",
                     (int)r.GetType(), r.GetTag(), (int)e.type, e.tag);
        if (e.type == Type::UInt || e.type == Type::Bool)
            FUZZ_REQUIRE(r.GetUInt() == e.value, "value %llu, the reference's %llu",
                         (unsigned long long)r.GetUInt(), (unsigned long long)e.value);
        if (e.type == Type::Bytes)
            FUZZ_REQUIRE(r.GetBytes().data() == g_data + e.offset && r.GetBytes().size() == e.length,
                         "a byte string of %zu bytes at %td, the reference's %zu at %zu", r.GetBytes().size(),
                         r.GetBytes().data() - g_data, e.length, e.offset);
        if (!e.container) continue;
        const bool enter = policy == Policy::All || (policy == Policy::Even && depth % 2 == 0);
        if (e.too_deep) {
            FUZZ_REQUIRE((enter ? r.Enter() : r.Next()) != CHIP_NO_ERROR,
                         "a container nested %d deep was opened", depth + 1);
            return false;
        }
        if (enter) {
            FUZZ_REQUIRE(r.Enter() == CHIP_NO_ERROR, "a container could not be entered");
            if (!walk(r, e.children, e.broken ? End::Broken : End::Closed, depth + 1, policy)) return false;
        } else if (e.broken) {
            FUZZ_REQUIRE(r.Next() != CHIP_NO_ERROR, "a broken container was skipped");
            return false;
        }
    }
    const CHIP_ERROR err = r.Next();
    if (end == End::Closed) {
        FUZZ_REQUIRE(err == CHIP_NO_ERROR && r.AtEnd(), "a container's end was not seen (depth %d)", depth);
        return true;
    }
    FUZZ_REQUIRE(err != CHIP_NO_ERROR, "an element past the reference's %s was handed back",
                 end == End::Eof ? "end of input" : "malformed one");
    return end == End::Eof;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* exact = size ? new uint8_t[size] : nullptr;
    if (size) memcpy(exact, data, size);
    g_data = exact;
    Ref ref{exact, size};
    std::vector<Elem> top;
    const End end = ref.level(0, top);
    for (Policy policy : {Policy::All, Policy::None, Policy::Even}) {
        Reader r(chip::ByteSpan(exact, size));
        const bool clean = walk(r, top, end, 0, policy);
        if (clean) FUZZ_REQUIRE(r.Consumed(), "the whole input was read but Consumed() says no");
    }
    delete[] exact;
    return 0;
}
