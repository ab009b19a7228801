// Number parsing: the edge cases of every parser, prefixes only for their own base, and a random
// comparison with strtol/strtoul wherever the two are meant to agree.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>

#include <toolbox/strint.h>

namespace {

// Runs the strint parsers through small wrappers that pack error code, stored value and end offset
// into one Parsed, so that a single comparison also shows whether a failed parse left its outputs
// alone. A table of hand-worked cases pins the edge cases, and a random test then uses strtoll and
// strtoull as the reference. Texts on which the two sides differ by design are skipped, except for
// the minus sign of the unsigned parser, which has its own branch.
struct Parsed {
    StrintParseError error;
    int64_t value;  // kUntouched when nothing was written
    long end;       // offset of *end, -1 when nothing was written
};

// A marker that each parser's output is preset to. It is cut to the width of T, so an untouched
// uint16_t reads 0x5A5A and an untouched int8_t 0x5A, and it stays positive in every width.
constexpr int64_t kUntouched = 0x5A5A5A5A;

// T is named by the caller because the output pointer has to match the parser's type; F is
// deduced. value and end start with markers, so whatever the parser does not write stays
// recognisable in the result.
template <typename T, typename F>
Parsed parse_with(F f, const char* text, uint8_t base) {
    T value = static_cast<T>(kUntouched);
    char* end = nullptr;
    StrintParseError e = f(text, &end, &value, base);
    // int64_t holds the full range of both int32_t and uint32_t, so one Parsed serves every
    // parser. The offset includes blanks, sign and prefix: for "  -0x1F" it is 2 + 1 + 2 + 2 = 7.
    return {e, static_cast<int64_t>(value), end != nullptr ? static_cast<long>(end - text) : -1};
}

// Base 0 lets the text choose: 0x is hex, 0b binary, another leading 0 octal and the rest decimal.
Parsed u32(const char* t, uint8_t base = 0) {
    return parse_with<uint32_t>(strint_to_uint32, t, base);
}
Parsed i32(const char* t, uint8_t base = 0) {
    return parse_with<int32_t>(strint_to_int32, t, base);
}
Parsed u16(const char* t, uint8_t base = 0) {
    return parse_with<uint16_t>(strint_to_uint16, t, base);
}
Parsed u8(const char* t, uint8_t base = 0) {
    return parse_with<uint8_t>(strint_to_uint8, t, base);
}
Parsed i8(const char* t, uint8_t base = 0) {
    return parse_with<int8_t>(strint_to_int8, t, base);
}

std::ostream& operator<<(std::ostream& os, const Parsed& p) {
    return os << "{error " << p.error << ", value " << p.value << ", end " << p.end << '}';
}

bool operator==(const Parsed& a, const Parsed& b) {
    return a.error == b.error && a.value == b.value && a.end == b.end;
}

Parsed ok(int64_t value, long end) {
    return {StrintParseNoError, value, end};
}

TEST(Strint, EdgeCases) {
    const Parsed absent{StrintParseAbsentError, kUntouched, -1};
    const Parsed overflow{StrintParseOverflowError, kUntouched, -1};
    const Parsed sign{StrintParseSignError, kUntouched, -1};
    // The narrow parsers need their own expectations, because the marker shrinks with the type:
    // 0x5A for 8 bits, 0x5A5A for 16.
    const Parsed i8_untouched{StrintParseOverflowError, static_cast<int8_t>(kUntouched), -1};
    const Parsed u8_untouched{StrintParseOverflowError, static_cast<uint8_t>(kUntouched), -1};
    const Parsed u16_untouched{StrintParseOverflowError, static_cast<uint16_t>(kUntouched), -1};
    // got is filled while the array is built, so the parser calls of all rows are done before the
    // first comparison. Values can be worked by hand: "zZ" in base 36 is 35 * 36 + 35 = 1295, and
    // "0777" is 7 * 64 + 7 * 8 + 7 = 511.
    struct Case {
        const char* what;
        Parsed got, expected;
    } cases[] = {
        {"signed hex with blanks", i32("  -0x1F"), ok(-31, 7)},
        {"int32 minimum", i32("-2147483648"), ok(INT32_MIN, 11)},
        {"int32 above maximum", i32("2147483648"), overflow},
        {"int32 below minimum", i32("-2147483649"), overflow},
        {"uint8 maximum", u8("255"), ok(255, 3)},
        {"uint8 above maximum", u8("256"), u8_untouched},
        {"uint8 negative", u8("-1"), {StrintParseSignError, static_cast<uint8_t>(kUntouched), -1}},
        {"uint8 two signs", u8("+-1"), {StrintParseSignError, static_cast<uint8_t>(kUntouched), -1}},
        {"uint32 zero", u32("0"), ok(0, 1)},
        {"uint32 bare 0x", u32("0x"), absent},
        {"uint32 empty", u32(""), absent},
        {"uint32 blanks", u32("   "), absent},
        {"uint32 stops at a non-digit", u32("12ab", 10), ok(12, 2)},
        {"lone 0 is octal in base 0", u32("09"), ok(0, 1)},
        {"octal", u32("0777"), ok(511, 4)},
        {"uint32 maximum", u32("4294967295"), ok(0xFFFFFFFF, 10)},
        {"uint32 above maximum", u32("0x100000000"), overflow},
        {"uint32 minus zero", u32("-0"), sign},
        {"plus sign", u32("+17"), ok(17, 3)},
        {"two minus signs", i32("--1"), sign},
        {"sign then blank", i32("- 1"), absent},
        {"all white space kinds", i32("\t\n\v\f\r 5"), ok(5, 7)},
        {"uint16 maximum", u16("65535"), ok(65535, 5)},
        {"uint16 above maximum", u16("65536"), u16_untouched},
        {"int8 minimum", i8("-128"), ok(-128, 4)},
        {"int8 below minimum", i8("-129"), i8_untouched},
        {"int8 above maximum", i8("128"), i8_untouched},
        {"base 36", u32("zZ", 36), ok(1295, 2)},
        {"digit above the base", u32("19", 8), ok(1, 1)},
        {"base 1 is refused", u32("0", 1), absent},
        {"base 37 is refused", u32("1", 37), absent},
        // prefixes count only for their own base (strtol's rule)
        {"0x in base 10 stops at x", u32("0x10", 10), ok(0, 1)},
        {"0b1 in base 16 is hex B1", u32("0b1", 16), ok(0xB1, 3)},
        {"0B in base 16 is hex B", u32("0B", 16), ok(0xB, 2)},
        {"0x in base 16", u32("0x1f", 16), ok(31, 4)},
        {"0b in base 2", u32("0b101", 2), ok(5, 5)},
        {"0b in base 0", u32("0B101"), ok(5, 5)},
        {"0b in base 10 stops at b", u32("0b101", 10), ok(0, 1)},
        {"0x in base 8 stops at x", u32("0x7", 8), ok(0, 1)},
        {"leading 0 in base 10", u32("012", 10), ok(12, 3)},
        {"bare 0b", u32("0b"), absent},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

    // NULL outputs are allowed
    EXPECT_EQ(strint_to_int32("42", nullptr, nullptr, 10), StrintParseNoError);
}

// A random text over the bytes that matter to a number parser.
std::string random_text(std::mt19937& rng) {
    // 0, 1 and 2 appear twice and so come up twice as often, which makes prefixes and base 2
    // numbers less rare.
    static const char alphabet[] = " \t+-0011223456789aAbBcfFgxXzZ";
    std::string s;
    size_t n = rng() % 10;
    for (size_t i = 0; i < n; i++) s += alphabet[rng() % (sizeof alphabet - 1)];
    return s;
}

// Where the parsers differ from strtol by design: the "0b" prefix (strtol of this C library does not know
// it), and a "0x" that no hex digit follows (strtol takes the '0', here it is no number).
bool outside_common_ground(const std::string& s, int base) {
    size_t at = s.find_first_not_of(" \t");
    if (at == std::string::npos) return false;
    if (s[at] == '+' || s[at] == '-') at++;
    if (at + 1 >= s.size() || s[at] != '0') return false;
    char p = static_cast<char>(tolower(s[at + 1]));
    if (p == 'b' && (base == 0 || base == 2)) return true;
    // With base 16, "0xg" is left out but "0x1f" is compared. In base 36 x is an ordinary digit,
    // so nothing is left out there.
    if (p == 'x' && (base == 0 || base == 16)) return at + 2 >= s.size() || !isxdigit(s[at + 2]);
    return false;
}

TEST(Strint, AgreesWithStrtol) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40000; round++) {
        std::string s = random_text(rng);
        int base = (int[]){0, 2, 8, 10, 16, 36}[rng() % 6];
        if (outside_common_ground(s, base)) continue;
        SCOPED_TRACE("\"" + s + "\" base " + std::to_string(base));

        // strtoll sets errno on a range error but never clears it, so a stale ERANGE would count
        // against this round.
        errno = 0;
        char* ref_end = nullptr;
        // 64 bits in both host widths: out of range is outside int32_t, or beyond what strtoll holds
        long long ref = strtoll(s.c_str(), &ref_end, base);
        // At most nine characters are drawn, so even base 36 stays below 36^9, about 1.0e14, and
        // the int32_t limits decide.
        bool ref_range = errno == ERANGE || ref < INT32_MIN || ref > INT32_MAX;
        bool ref_none = ref_end == s.c_str();
        Parsed got = i32(s.c_str(), static_cast<uint8_t>(base));
        if (got.error == StrintParseNoError) {
            ASSERT_FALSE(ref_range || ref_none);
            ASSERT_EQ(got.value, ref);
            ASSERT_EQ(got.end, ref_end - s.c_str());
        } else if (got.error == StrintParseOverflowError) {
            ASSERT_TRUE(ref_range);
        } else {
            ASSERT_TRUE(ref_none) << "strtol read " << ref;  // sign or absent: strtol finds no number
        }

        // unsigned: strtoul also takes a '-' (and negates); here a minus sign is always refused
        errno = 0;
        // "-5" comes back as 2^64 - 5, which is why the minus case is tested before the range is
        // looked at.
        unsigned long long uref = strtoull(s.c_str(), &ref_end, base);
        ref_range = errno == ERANGE || uref > UINT32_MAX;
        ref_none = ref_end == s.c_str();
        Parsed ugot = u32(s.c_str(), static_cast<uint8_t>(base));
        // True when a minus stands before the first character that is neither blank nor sign:
        // "-12" counts, "12-" does not.
        bool minus = s.find('-') != std::string::npos && s.find('-') < s.find_first_not_of(" \t+-");
        // When strtoull finds no number, as in "- 1", the last branch applies and either refusal,
        // sign or absent, will do.
        if (minus && !ref_none) {
            ASSERT_EQ(ugot.error, StrintParseSignError);
        } else if (ugot.error == StrintParseNoError) {
            ASSERT_FALSE(ref_range || ref_none);
            ASSERT_EQ(ugot.value, static_cast<int64_t>(uref));
            ASSERT_EQ(ugot.end, ref_end - s.c_str());
        } else if (ugot.error == StrintParseOverflowError) {
            ASSERT_TRUE(ref_range);
        } else {
            ASSERT_TRUE(ref_none);
        }

        // the narrow parsers are the wide one with smaller limits
        Parsed n8 = i8(s.c_str(), static_cast<uint8_t>(base));
        if (got.error == StrintParseNoError) {
            // An int32_t result of 200 must be an overflow for int8_t, while -128 must come back
            // unchanged.
            bool fits = got.value >= -128 && got.value <= 127;
            ASSERT_EQ(n8.error, fits ? StrintParseNoError : StrintParseOverflowError);
            if (fits) ASSERT_EQ(n8.value, got.value);
        }
    }
}

}  // namespace
