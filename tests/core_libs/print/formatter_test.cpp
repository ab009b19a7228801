// The compact formatter against glibc's snprintf on the conversions where both follow C, and a table
// of the places where it differs on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fw_test.h"

namespace {

struct Result {
    std::string text;
    int length;
    bool operator==(const Result& o) const { return text == o.text && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << '"' << r.text << "\" (" << r.length << ')';
}

Result firmware(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = fw_vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return {buf, n};
}

Result glibc(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return {buf, n};
}

// Every subset of the flags, in C's order.
std::vector<std::string> flag_sets(const std::string& flags) {
    std::vector<std::string> out;
    for (unsigned mask = 0; mask < (1u << flags.size()); mask++) {
        std::string s;
        for (size_t i = 0; i < flags.size(); i++) {
            if (mask & (1u << i)) s += flags[i];
        }
        out.push_back(s);
    }
    return out;
}

template <typename T>
int compare_all(const std::vector<std::string>& formats, T value) {
    int failures = 0;
    for (const std::string& f : formats) {
        Result a = firmware(f.c_str(), value), b = glibc(f.c_str(), value);
        if (!(a == b) && failures++ < 10) ADD_FAILURE() << f << " of " << value << ": " << a << " vs " << b;
    }
    return failures;
}

std::vector<std::string> integer_formats(const std::string& length, char conv) {
    std::vector<std::string> out;
    for (const std::string& flags : flag_sets("-+ #0")) {
        for (const char* width : {"", "1", "6", "12", "25"}) {
            for (const char* prec : {"", ".", ".0", ".1", ".4", ".10", ".22"}) {
                out.push_back("[%" + flags + width + prec + length + conv + "]");
            }
        }
    }
    return out;
}

TEST(Formatter, IntegersMatchTheCLibrary) {
    const int64_t values[] = {0,
                              1,
                              -1,
                              7,
                              42,
                              -42,
                              127,
                              -128,
                              255,
                              256,
                              32767,
                              -32768,
                              65535,
                              65536,
                              123456,
                              -7654321,
                              INT32_MAX,
                              INT32_MIN,
                              0x7FFFFFFFFFFFFFFFLL,
                              INT64_MIN,
                              0x123456789ALL,
                              -0x123456789ALL};
    int failures = 0;
    for (char conv : std::string("diuxXo")) {
        bool is_signed = conv == 'd' || conv == 'i';
        for (int64_t v : values) {
            failures += compare_all(integer_formats("hh", conv), static_cast<int>(v));
            failures += compare_all(integer_formats("h", conv), static_cast<int>(v));
            if (is_signed) {
                failures += compare_all(integer_formats("", conv), static_cast<int>(v));
                failures += compare_all(integer_formats("l", conv), static_cast<long>(v));
                failures += compare_all(integer_formats("z", conv), static_cast<ssize_t>(v));
                failures += compare_all(integer_formats("t", conv), static_cast<ptrdiff_t>(v));
            } else {
                failures += compare_all(integer_formats("", conv), static_cast<unsigned>(v));
                failures += compare_all(integer_formats("l", conv), static_cast<unsigned long>(v));
                failures += compare_all(integer_formats("z", conv), static_cast<size_t>(v));
                failures += compare_all(integer_formats("t", conv), static_cast<ptrdiff_t>(v));
            }
            failures += compare_all(integer_formats("ll", conv), static_cast<long long>(v));
            failures += compare_all(integer_formats("j", conv), static_cast<intmax_t>(v));
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(Formatter, StarWidthAndPrecisionMatchTheCLibrary) {
    int failures = 0;
    for (const char* f : {"[%*d]", "[%-*d]", "[%0*x]", "[%*s]", "[%-*c]"}) {
        for (int w : {-12, -3, -1, 0, 1, 5, 17}) {
            bool str = std::string(f).find('s') != std::string::npos;
            bool chr = std::string(f).find('c') != std::string::npos;
            Result a = str ? firmware(f, w, "abc") : chr ? firmware(f, w, 'q') : firmware(f, w, -321);
            Result b = str ? glibc(f, w, "abc") : chr ? glibc(f, w, 'q') : glibc(f, w, -321);
            if (!(a == b) && failures++ < 10)
                ADD_FAILURE() << f << " width " << w << ": " << a << " vs " << b;
        }
    }
    for (const char* f : {"[%.*d]", "[%8.*u]", "[%.*s]", "[%-9.*s]"}) {
        bool str = std::string(f).find('s') != std::string::npos;
        for (int p : {-5, -1, 0, 1, 2, 7}) {
            Result a = str ? firmware(f, p, "a longer text") : firmware(f, p, 4711);
            Result b = str ? glibc(f, p, "a longer text") : glibc(f, p, 4711);
            if (!(a == b) && failures++ < 10)
                ADD_FAILURE() << f << " precision " << p << ": " << a << " vs " << b;
        }
    }
    Result a = firmware("[%*.*x]", 10, 6, 0xBEEFu), b = glibc("[%*.*x]", 10, 6, 0xBEEFu);
    EXPECT_EQ(a, b);
    EXPECT_EQ(failures, 0);
}

TEST(Formatter, TextAndCharactersMatchTheCLibrary) {
    std::vector<std::string> formats;
    for (const std::string& flags : {std::string(""), std::string("-")}) {
        for (const char* width : {"", "1", "4", "15"}) {
            for (const char* prec : {"", ".0", ".2", ".8"})
                formats.push_back("<%" + flags + width + prec + "s>");
            formats.push_back("<%" + flags + width + "c>");
        }
    }
    int failures = 0;
    for (const char* s : {"", "x", "abcd", "a text of some length"}) {
        for (const std::string& f : formats) {
            Result a = f.find('c') != std::string::npos ? firmware(f.c_str(), s[0] ? s[0] : 'Z')
                                                        : firmware(f.c_str(), s);
            Result b =
                f.find('c') != std::string::npos ? glibc(f.c_str(), s[0] ? s[0] : 'Z') : glibc(f.c_str(), s);
            if (!(a == b) && failures++ < 10)
                ADD_FAILURE() << f << " of \"" << s << "\": " << a << " vs " << b;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(firmware("100%% sure, %d%%", 5), glibc("100%% sure, %d%%", 5));
    EXPECT_EQ(firmware("plain text only"), glibc("plain text only"));
    EXPECT_EQ(firmware("%c%c%c", 'a', 0xE9, 'z'), glibc("%c%c%c", 'a', 0xE9, 'z'));
}

TEST(Formatter, ShortDecimalFloatsMatchTheCLibrary) {
    // values whose binary form is exact, so both sides round the same digits (ties to even)
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             1.0,
                             1.5,
                             2.5,
                             -2.75,
                             0.125,
                             0.0625,
                             0.375,
                             3.0517578125e-05,
                             7.0,
                             9.5,
                             99.5,
                             100.125,
                             1024.0,
                             65536.5,
                             999999.875,
                             1048575.9375,
                             123456789.0,
                             -987654.25,
                             1e9};
    std::vector<std::string> formats;
    for (char conv : std::string("fFeEgG")) {
        for (const std::string& flags : flag_sets("-+ #0")) {
            for (const char* width : {"", "8", "20"}) {
                for (const char* prec : {"", ".0", ".1", ".2", ".3", ".6", ".9"}) {
                    formats.push_back("[%" + flags + width + prec + conv + "]");
                }
            }
        }
    }
    // glibc drops the zeros that %#g must keep when rounding carries into a new digit ("1.e+02" for
    // %#.2g of 99.5); those pairs are in the deviation table instead
    std::vector<std::string> no_hash_g;
    for (const std::string& f : formats) {
        bool hash_g = f.find('#') != std::string::npos &&
                      (f.find('g') != std::string::npos || f.find('G') != std::string::npos);
        if (!hash_g) no_hash_g.push_back(f);
    }
    int failures = 0;
    for (double v : values) failures += compare_all(v == 99.5 || v == 999999.875 ? no_hash_g : formats, v);
    EXPECT_EQ(failures, 0);
}

TEST(Formatter, DeviationsFromTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        Result got;
        const char* expected;
    } cases[] = {
        {"pointer: eight upper-case digits", firmware("%p", reinterpret_cast<void*>(0x2001ABCu)), "02001ABC"},
        {"NULL pointer", firmware("%p", nullptr), "00000000"},
        {"pointer in a field", firmware("[%-10p]", reinterpret_cast<void*>(0xDEADBEEFu)), "[DEADBEEF  ]"},
        {"base 2", firmware("%b", 5u), "101"},
        {"base 2 with #", firmware("%#b", 5u), "0b101"},
        {"base 2 zero-padded", firmware("%08b", 0xA5u), "10100101"},
        {"base 2, 64 bits", firmware("%llb", 1ULL << 40), "10000000000000000000000000000000000000000"},
        {"fraction past the ninth digit", firmware("%.12f", 1.0 / 3.0), "0.333333333000"},
        {"exponent fraction past the ninth", firmware("%.12e", 2.0 / 3.0), "6.666666667000e-01"},
        {"%f above 1e9 uses the exponent", firmware("%f", 1.5e10), "1.500000e+10"},
        {"%F above 1e9", firmware("%.2F", 4e12), "4.00E+12"},
        {"nan", firmware("%f", nan), "nan"},
        {"negative nan", firmware("%f", -nan), "nan"},
        {"upper-case conversions stay lower", firmware("%F %E %G", inf, nan, -inf), "inf nan -inf"},
        {"+inf", firmware("%+e", inf), "+inf"},
        {"inf pads with blanks", firmware("[%06f]", -inf), "[  -inf]"},
        {"unknown conversion", firmware("a%kb", 1), "akb"},
        {"%n writes nothing", firmware("x%ny"), "xny"},
        {"long double length", firmware("%Lf"), "Lf"},
        {"NULL text", firmware("[%s]", static_cast<const char*>(nullptr)), "[(null)]"},
        {"percent at the end", firmware("100%"), "100"},
        {"%#g keeps its zeros after a carry", firmware("%#.2g|%#g", 99.5, 999999.875), "1.0e+02|1.00000e+06"},
        {"%g past nine fraction digits", firmware("%.9g", 0.000244140625), "0.000244141"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.expected) << c.what;
        EXPECT_EQ(c.got.length, static_cast<int>(std::string(c.expected).size())) << c.what;
    }
}

TEST(Formatter, SnprintfTruncatesButReportsTheWholeLength) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fw_snprintf(buf, 4, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], '#');  // nothing past the given size

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fw_snprintf(buf, 1, "abc%d", 12), 5);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');

    EXPECT_EQ(fw_snprintf(nullptr, 0, "%08X|%s", 0xABCu, "tail"), 13);

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fw_snprintf(buf, sizeof buf, "%5d", -12), 5);
    EXPECT_STREQ(buf, "  -12");
}

TEST(Formatter, NullFormatIsACrash) {
    char buf[4];
    EXPECT_FW_CRASH(fw_snprintf(buf, sizeof buf, nullptr), "tovi_check failed");
}

}  // namespace
