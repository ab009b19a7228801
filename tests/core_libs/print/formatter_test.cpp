// The compact formatter against glibc's snprintf on the conversions where both follow C, and a table
// of the places where it differs on purpose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <climits>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fw_test.h"

namespace {

// What a formatter call gives back: the text in the buffer and the returned length. Both are
// compared, since a formatter can write the right text and still report a wrong count.
struct Result {
    std::string text;
    int length;
    bool operator==(const Result& o) const { return text == o.text && length == o.length; }
};

std::ostream& operator<<(std::ostream& os, const Result& r) {
    return os << '"' << r.text << "\" (" << r.length << ')';
}

// The text is read up to the first NUL, so a %c of 0 would cut it short. The formats used with it
// must stay below 512 characters, or the text would be truncated while the length still counts
// everything.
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
    // Each bit of the mask stands for one flag. With "-+ #0" there are 2^5 = 32 sets; mask 5,
    // binary 101, picks the first and third flag and gives "- ". Mask 0 gives the empty set.
    for (unsigned mask = 0; mask < (1u << flags.size()); mask++) {
        std::string s;
        for (size_t i = 0; i < flags.size(); i++) {
            if (mask & (1u << i)) s += flags[i];
        }
        out.push_back(s);
    }
    return out;
}

// The value goes through a variable argument list, where nothing converts it to the type the
// format names, so T must suit the length modifier of the formats passed in.
template <typename T>
int compare_all(const std::vector<std::string>& formats, T value) {
    int failures = 0;
    for (const std::string& f : formats) {
        Result a = firmware(f.c_str(), value), b = glibc(f.c_str(), value);
        // The increment happens for each mismatch, but only the first ten of a call are printed,
        // so the returned count is complete while the output stays readable.
        if (!(a == b) && failures++ < 10) ADD_FAILURE() << f << " of " << value << ": " << a << " vs " << b;
    }
    return failures;
}

// Builds 32 flag sets × 5 widths × 7 precisions = 1120 formats for one length and conversion. The
// brackets make leading and trailing blanks visible in a failure message. A lone "." is a
// precision of zero.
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
            // Types narrower than int are passed as int in a variable argument list, so the
            // formatter itself must cut the value down: 256 with %hhd has to print 0, and 255 has
            // to print -1.
            failures += compare_all(integer_formats("hh", conv), static_cast<int>(v));
            failures += compare_all(integer_formats("h", conv), static_cast<int>(v));
            if (is_signed) {
                // The casts narrow the 64-bit table values to the type each length names, so a
                // large value also tests the narrower conversions with whatever bits remain.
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
        // A negative width from a star means left-aligned in its absolute value: -12 is the "-"
        // flag with width 12. For the formats that already have "-", the sign of the width then
        // changes nothing.
        for (int w : {-12, -3, -1, 0, 1, 5, 17}) {
            // The argument must have the type that the conversion reads, so the letter in the
            // format decides between a string, a character and a number. This works because the
            // formats hold no other 's' or 'c'.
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
        // A negative precision counts as none at all, so %.*s with -5 prints the whole text, while
        // 0 prints nothing and 7 prints "a longe".
        for (int p : {-5, -1, 0, 1, 2, 7}) {
            Result a = str ? firmware(f, p, "a longer text") : firmware(f, p, 4711);
            Result b = str ? glibc(f, p, "a longer text") : glibc(f, p, 4711);
            if (!(a == b) && failures++ < 10)
                ADD_FAILURE() << f << " precision " << p << ": " << a << " vs " << b;
        }
    }
    // Both stars take their values in order, width first and then precision: six digits give
    // "00beef", and four blanks fill the field to ten.
    Result a = firmware("[%*.*x]", 10, 6, 0xBEEFu), b = glibc("[%*.*x]", 10, 6, 0xBEEFu);
    EXPECT_EQ(a, b);
    EXPECT_EQ(failures, 0);
}

TEST(Formatter, TextAndCharactersMatchTheCLibrary) {
    std::vector<std::string> formats;
    // Only "-" is combined with these conversions, and %c gets no precision, because C leaves "0"
    // and "#" with %s or %c, and a precision with %c, undefined. There would be no common result
    // to compare.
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
            // For the empty string %c gets 'Z' instead of the terminating NUL, which would end the
            // text inside Result and hide whatever follows it.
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
    // 0xE9 lies above 127 and must come out as the same single byte on both sides, whether or not
    // char is signed.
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
                // The precisions end at nine because the formatter fills later fraction digits
                // with zeros, where glibc goes on with real ones.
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
    // The condition covers both comparisons, since || binds tighter than ?:. For 99.5 and
    // 999999.875 rounding can carry into a new digit, so just these two skip the %#g and %#G
    // formats; the other values use the full list.
    for (double v : values) failures += compare_all(v == 99.5 || v == 999999.875 ? no_hash_g : formats, v);
    EXPECT_EQ(failures, 0);
}

// Both ends are included, so ('e', 0, 9) gives the ten formats from "[%.0e]" to "[%.9e]".
std::vector<std::string> precision_formats(char conv, int from, int to) {
    std::vector<std::string> out;
    for (int p = from; p <= to; p++) out.push_back("[%." + std::to_string(p) + conv + "]");
    return out;
}

// The conversions that follow C for any finite value: %e with up to nine fraction digits, and %g with
// at most six significant digits (so that its fixed form never has more than nine fraction digits).
int compare_exponent_forms(double v) {
    static const std::vector<std::string> e = precision_formats('e', 0, 9);
    // Six is the limit because %g keeps the fixed form down to exponent -4, where P significant
    // digits need P - 1 + 4 fraction digits: for six that is exactly nine.
    static const std::vector<std::string> g = precision_formats('g', 1, 6);
    static const std::vector<std::string> other = {"[%e]", "[%E]", "[%g]", "[%G]", "[%+.3e]", "[%-14.2e]"};
    return compare_all(e, v) + compare_all(g, v) + compare_all(other, v);
}

// %f conforms up to 1e9 with at most nine fraction digits.
int compare_fixed_forms(double v) {
    static const std::vector<std::string> f = precision_formats('f', 0, 9);
    // A value outside the range counts as no failure, so callers can pass any finite double and
    // add up the results.
    return std::fabs(v) <= 1e9 ? compare_all(f, v) : 0;
}

TEST(Formatter, SubnormalAndExtremeMagnitudesMatchTheCLibrary) {
    // Both ends of the double range, where scaling by powers of ten is hardest. 9.9999999995e-100
    // also changes its exponent in rounding: with eight fraction digits it becomes 1.00000000e-99,
    // and the exponent shrinks from three digits to two.
    const double values[] = {5e-324,
                             1e-317,
                             -2.5e-320,
                             4.9406564584124654e-322,
                             std::nextafter(std::numeric_limits<double>::min(), 0.0),  // largest subnormal
                             std::numeric_limits<double>::min(),
                             2.2250738585072019e-308,
                             1e-300,
                             9.9999999995e-100,
                             1e100,
                             1.7976931348623157e308,
                             -8.98846567431158e307,
                             1e308};
    int failures = 0;
    for (double v : values) failures += compare_exponent_forms(v);
    EXPECT_EQ(failures, 0);
}

TEST(Formatter, RoundingNearTheLastDigitMatchesTheCLibrary) {
    int failures = 0;
    // stored just above the decimal tie at the printed digit; and a scaled value past 2^53
    failures += compare_all(std::vector<std::string>{"[%.5e]", "[%.5f]", "[%.6g]"}, 8.906665);
    // With nine fraction digits the scaled value is about 3.5 × 10^17, and 2^53 is about 9 ×
    // 10^15. Beyond that a double cannot hold every integer, so scaling in plain double arithmetic
    // would lose digits.
    failures += compare_all(std::vector<std::string>{"[%.9f]", "[%.8f]", "[%f]"}, -348369268.29683471);

    // Decimal ties d.ddd5 × 10^x: the nearest double lies just above or below the tie (or on it), and its
    // neighbours on either side, so every digit count meets a value that rounds on its last bit.
    std::mt19937 random(13);  // a fixed stream, so that every run checks the same values
    // Stops early once ten failures have been counted, since each value is checked against many
    // formats and the messages would pile up.
    for (int i = 0; i < 500 && failures < 10; i++) {
        // Gives 2 to 11 significant digits, the last of them the 5, and an exponent from -9 to 9.
        // With 4 digits and exponent 3 the text could be "7.315e3": one leading digit, two random
        // ones, then the 5.
        const int digits = 2 + static_cast<int>(random() % 10);
        const int exponent = static_cast<int>(random() % 19) - 9;
        std::string text = std::to_string(1 + random() % 9) + ".";
        for (int d = 2; d < digits; d++) text += static_cast<char>('0' + random() % 10);
        text += "5e" + std::to_string(exponent);
        const double tie = (random() & 1 ? -1 : 1) * std::strtod(text.c_str(), nullptr);
        // Stepping toward 0 and toward 2 * tie gives the neighbours of smaller and larger
        // magnitude, and does so for negative ties too.
        for (double v : {tie, std::nextafter(tie, 0.0), std::nextafter(tie, 2 * tie)}) {
            failures += compare_exponent_forms(v) + compare_fixed_forms(v);
        }
    }
    // Any bit pattern of a finite double, from the subnormals to the largest.
    for (int i = 0; i < 300 && failures < 10; i++) {
        // The mask clears the eleven exponent bits and the sign bit, which leaves 52 random
        // fraction bits. The exponent is added below, and the sign stays positive.
        const uint64_t bits =
            (static_cast<uint64_t>(random()) << 32 | random()) & ~(0x7FFull << 52 | 1ull << 63);
        // Runs from 0 to 2046. The value 2047 is left out because it encodes infinity and NaN; 0
        // gives the subnormals.
        const uint64_t biased = random() % 0x7FF;
        double v;
        const uint64_t pattern = bits | biased << 52;
        std::memcpy(&v, &pattern, sizeof v);
        failures += compare_exponent_forms(v) + compare_fixed_forms(v);
    }
    EXPECT_EQ(failures, 0);
}

// Snprintf into a small buffer on both sides: the length and the text that fits.
TEST(Formatter, WideFieldsAndPrecisionsMatchTheCLibrary) {
    // The value is used by the integer formats; for those with an 's' the text "text" is passed
    // and the value is ignored.
    struct Case {
        const char* format;
        int value;
    } cases[] = {
        {"%1234567s", 0},     {"%-1000000s", 0},        {"%1000000d", -42}, {"%-1000000d", 42},
        {"%.1234567d", 7},    {"%01200000x", 0xAB},     {"%.2000000s", 0},  {"%2147483648d", 1},
        {"%.2147483648d", 1}, {"ab%99999999999dcd", 5},
    };
    for (const Case& c : cases) {
        char a[16], b[16];
        // Filling both arrays with '#' first makes each written byte show, including any past the
        // size that is passed to the call.
        std::memset(a, '#', sizeof a);
        std::memset(b, '#', sizeof b);
        const bool text = std::strchr(c.format, 's') != nullptr;
        // The call is told of 8 bytes although the array has 16, so seven characters and the NUL
        // may be written and the second half must keep its '#'. The returned length still counts
        // the whole field, for example 1234567.
        const int n_fw = text ? fw_snprintf(a, 8, c.format, "text") : fw_snprintf(a, 8, c.format, c.value);
        const int n_c = text ? snprintf(b, 8, c.format, "text") : snprintf(b, 8, c.format, c.value);
        EXPECT_EQ(n_fw, n_c) << c.format;
        // When the C library fails, as for a width of 2^31 that no int can hold, just the negative
        // result has to agree; the contents of the buffer are then not compared.
        if (n_c >= 0) EXPECT_EQ(std::string(a, sizeof a), std::string(b, sizeof b)) << c.format;
        EXPECT_EQ(std::string(a + 8, 8), std::string(8, '#')) << c.format << ": written past the buffer";
    }
}

// A text longer than INT_MAX cannot be reported: the call fails with -1 (C asks for a negative value)
// before it writes the field that does not fit, and nothing is written past the buffer.
TEST(Formatter, TextLongerThanAnIntFails) {
    char buf[16];
    std::memset(buf, '#', sizeof buf);
    // The three letters fit and are written; the field of INT_MAX characters would bring the total
    // to 2^31 + 2, so the call stops before it and leaves "abc" terminated.
    EXPECT_EQ(fw_snprintf(buf, 8, "abc%*d", INT_MAX, 7), -1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(std::string(buf + 8, 8), std::string(8, '#'));
    // two such fields: a count that wrapped would come back as 0
    EXPECT_EQ(fw_snprintf(buf, 8, "ab%*d%*d", INT_MAX, 1, INT_MAX, 1), -1);
    // Here the field alone would fit into an int, but 6 + (2^31 - 4) does not, so the check has to
    // look at the running total.
    EXPECT_EQ(fw_snprintf(buf, 8, "%d%*s", 123456, INT_MAX - 3, "x"), -1);
    EXPECT_EQ(fw_snprintf(buf, 8, "%s%.*d", "ab", INT_MAX, 1), -1);
    EXPECT_EQ(fw_snprintf(buf, 8, "%*d", INT_MIN, 1), -1);  // left-aligned in 2^31 characters
    // %g's fixed form asks for two more fraction digits than the precision here
    EXPECT_EQ(fw_snprintf(buf, 8, "%#.*g", INT_MAX, 0.001), -1);
    EXPECT_EQ(std::string(buf + 8, 8), std::string(8, '#'));
}

TEST(Formatter, DeviationsFromTheCLibrary) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The results are computed while the table is built, before the loop compares any of them. An
    // unknown conversion such as %k drops the percent sign and prints the rest as text, and digits
    // past the ninth fraction place appear as zeros.
    struct Case {
        const char* what;
        Result got;
        const char* expected;
    } cases[] = {
        {"pointer: eight upper-case digits", firmware("%p", reinterpret_cast<void*>(0x2001ABCu)), "02001ABC"},
        {"NULL pointer", firmware("%p", nullptr), "00000000"},
        {"pointer in a field", firmware("[%-10p]", reinterpret_cast<void*>(0xDEADBEEFu)), "[DEADBEEF  ]"},
#if UINTPTR_MAX > 0xFFFFFFFFu
        // host memory above 4 GB (never firmware memory) loses no digits
        {"pointer wider than 32 bits", firmware("%p", reinterpret_cast<void*>(0x7FFC0001ABCDull)),
         "00007FFC0001ABCD"},
#endif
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
        // The expected length is that of the expected text, so these special cases must count
        // their characters as exactly as the ordinary ones.
        EXPECT_EQ(c.got.length, static_cast<int>(std::string(c.expected).size())) << c.what;
    }
}

TEST(Formatter, SnprintfTruncatesButReportsTheWholeLength) {
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    // Size 4 leaves room for three characters and the NUL, yet the result is the 10 characters of
    // the full text, from which a caller can tell that it was cut.
    EXPECT_EQ(fw_snprintf(buf, 4, "%s", "0123456789"), 10);
    EXPECT_STREQ(buf, "012");
    EXPECT_EQ(buf[4], '#');  // nothing past the given size

    std::memset(buf, '#', sizeof buf);
    // With size 1 there is room for the NUL alone; the result still counts the five characters of
    // "abc12".
    EXPECT_EQ(fw_snprintf(buf, 1, "abc%d", 12), 5);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], '#');

    // A null buffer with size 0 is a pure measuring call: eight digits, the bar and four letters
    // make 13.
    EXPECT_EQ(fw_snprintf(nullptr, 0, "%08X|%s", 0xABCu, "tail"), 13);

    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(fw_snprintf(buf, sizeof buf, "%5d", -12), 5);
    EXPECT_STREQ(buf, "  -12");
}

TEST(Formatter, NullFormatIsACrash) {
    char buf[4];
    // A null format is refused by a check and not treated as an empty text.
    EXPECT_FW_CRASH(fw_snprintf(buf, sizeof buf, nullptr), "tovi_check failed");
}

}  // namespace
