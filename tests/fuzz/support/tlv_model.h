// A reference decoder of the Matter TLV encoding, written from its definition, for the harnesses of
// the secure channel (see matter_tlv's header comment for the rules it keeps).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "secure_channel/Tlv.h"

namespace tlv_model {

using chip::Tlv::Type;

constexpr int kMaxDepth = 8;

struct Elem {
    Type type;
    uint8_t tag;
    uint64_t value = 0;
    size_t offset = 0, length = 0;  // a byte string's bytes
    bool container = false;
    bool too_deep = false;  // a container opened 8 deep
    std::vector<Elem> children;
    bool broken = false;  // the children end in a malformed element (or the input's end)
};

enum class End { Closed, Eof, Broken };

struct Ref {
    Ref(const uint8_t* data, size_t size) : d(data), n(size) {}
    const uint8_t* d;
    size_t n;
    size_t pos = 0;

    bool take(size_t k, uint64_t* v) {
        if (k > n - pos) return false;
        uint64_t x = 0;
        for (size_t i = 0; i < k; i++) x |= (uint64_t)d[pos + i] << (8 * i);
        pos += k;
        if (v) *v = x;
        return true;
    }

    // The elements of one level, until its end of container (inside a container), the input's end
    // (at the top) or a malformed element.
    End level(int depth, std::vector<Elem>& out) {
        for (;;) {
            if (pos == n) return depth == 0 ? End::Eof : End::Broken;
            uint64_t control;
            take(1, &control);
            const uint8_t type = control & 0x1F, form = control & 0xE0;
            if (type == 0x18) return form == 0 && depth > 0 ? End::Closed : End::Broken;
            Elem e;
            e.tag = 0xFF;
            if (form == 0x20) {
                uint64_t t;
                if (!take(1, &t)) return End::Broken;
                e.tag = (uint8_t)t;
            } else if (form != 0) {
                return End::Broken;
            }
            if (type <= 0x03) {
                e.type = Type::Other;
                if (!take(size_t(1) << type, nullptr)) return End::Broken;
            } else if (type <= 0x07) {
                e.type = Type::UInt;
                if (!take(size_t(1) << (type - 4), &e.value)) return End::Broken;
            } else if (type == 0x08 || type == 0x09) {
                e.type = Type::Bool;
                e.value = type == 0x09;
            } else if (type == 0x0A || type == 0x0B) {
                e.type = Type::Other;
                if (!take(type == 0x0A ? 4 : 8, nullptr)) return End::Broken;
            } else if (type >= 0x0C && type <= 0x13) {
                e.type = type >= 0x10 ? Type::Bytes : Type::Other;
                uint64_t length;
                if (!take(size_t(1) << ((type - 0x0C) & 3), &length) || length > n - pos) return End::Broken;
                e.offset = pos;
                e.length = (size_t)length;
                pos += (size_t)length;
            } else if (type == 0x14) {
                e.type = Type::Other;
            } else if (type >= 0x15 && type <= 0x17) {
                e.type = type == 0x15 ? Type::Structure : Type::Other;
                e.container = true;
                if (depth >= kMaxDepth) {
                    e.too_deep = true;
                    out.push_back(std::move(e));
                    return End::Broken;
                }
                const bool broken = level(depth + 1, e.children) != End::Closed;
                e.broken = broken;
                out.push_back(std::move(e));
                if (broken) return End::Broken;
                continue;
            } else {
                return End::Broken;
            }
            out.push_back(std::move(e));
        }
    }
};

}  // namespace tlv_model
