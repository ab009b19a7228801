// The compact formatter. It keeps no state and allocates nothing: every field is assembled from
// small pieces on the stack and handed to the sink in runs, so the same code serves snprintf into a
// buffer and printf one line at a time.
#include <print/formatter.h>

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <type_traits>

#include <tovi/core/check.h>

namespace {

constexpr unsigned kFlagLeft = 1u << 0;
constexpr unsigned kFlagPlus = 1u << 1;
constexpr unsigned kFlagSpace = 1u << 2;
constexpr unsigned kFlagHash = 1u << 3;
constexpr unsigned kFlagZero = 1u << 4;

// Fraction digits past this many are printed as zeros.
constexpr int kMaxFractionDigits = 9;

enum class Length { None, Char, Short, Long, LongLong, Max, Size, Ptrdiff };

const char kDigitsLower[] = "0123456789abcdef";
const char kDigitsUpper[] = "0123456789ABCDEF";

const uint64_t kPow10[20] = {1ull,
                             10ull,
                             100ull,
                             1000ull,
                             10000ull,
                             100000ull,
                             1000000ull,
                             10000000ull,
                             100000000ull,
                             1000000000ull,
                             10000000000ull,
                             100000000000ull,
                             1000000000000ull,
                             10000000000000ull,
                             100000000000000ull,
                             1000000000000000ull,
                             10000000000000000ull,
                             100000000000000000ull,
                             1000000000000000000ull,
                             10000000000000000000ull};

// Powers of five up to the largest that fits in 32 bits.
const uint32_t kPow5[14] = {1u,     5u,      25u,      125u,     625u,      3125u,      15625u,
                            78125u, 390625u, 1953125u, 9765625u, 48828125u, 244140625u, 1220703125u};
constexpr int kPow5MaxExponent = 13;

struct Writer {
    ToviFormatSink sink;
    void* context;
    size_t count;
    bool failed;  // the text would be longer than an int can report: nothing more is written

    // Whether n more characters keep the count within INT_MAX; when not, the call has failed.
    bool room_for(size_t n) {
        if (!failed && n <= static_cast<size_t>(INT_MAX) - count) return true;
        failed = true;
        return false;
    }
    void put(const char* s, size_t n) {
        if (n != 0 && room_for(n)) write(s, n);
    }
    // Only for a field whose room was checked as a whole.
    void write(const char* s, size_t n) {
        if (n == 0) return;
        sink(s, n, context);
        count += n;
    }
    void fill(char c, size_t n) {
        char buf[16];
        memset(buf, c, sizeof buf);
        while (n > 0) {
            size_t k = n < sizeof buf ? n : sizeof buf;
            write(buf, k);
            n -= k;
        }
    }
};

// One converted field: prefix (sign, base marker), zeros, body, zeros, suffix (exponent).
struct Field {
    const char* prefix = "";
    size_t prefix_len = 0;
    size_t lead_zeros = 0;
    const char* body = "";
    size_t body_len = 0;
    size_t trail_zeros = 0;
    const char* suffix = "";
    size_t suffix_len = 0;
};

void emit(Writer& w, const Field& f, unsigned flags, size_t width, bool zero_pad) {
    // No wrap even with a 32-bit size_t: only one of the zero runs can come near INT_MAX.
    const size_t len = f.prefix_len + f.lead_zeros + f.body_len + f.trail_zeros + f.suffix_len;
    const size_t pad = width > len ? width - len : 0;
    // checked before the first character, so that a field that cannot be reported is not written
    if (!w.room_for(len + pad)) return;
    bool left = (flags & kFlagLeft) != 0;
    if (left) zero_pad = false;
    if (!left && !zero_pad) w.fill(' ', pad);
    w.write(f.prefix, f.prefix_len);
    if (zero_pad) w.fill('0', pad);
    w.fill('0', f.lead_zeros);
    w.write(f.body, f.body_len);
    w.fill('0', f.trail_zeros);
    w.write(f.suffix, f.suffix_len);
    if (left) w.fill(' ', pad);
}

template <unsigned Base>
size_t digits_of(uint64_t v, const char* digits, char* end) {
    char* p = end;
    if (v <= UINT32_MAX) {  // 64-bit division is a library call on 32-bit cores
        uint32_t u = static_cast<uint32_t>(v);
        do {
            *--p = digits[u % Base];
            u /= Base;
        } while (u != 0);
    } else {
        do {
            *--p = digits[v % Base];
            v /= Base;
        } while (v != 0);
    }
    return static_cast<size_t>(end - p);
}

// Writes v in the base right-aligned before end; returns the digit count.
size_t to_digits(uint64_t v, unsigned base, bool upper, char* end) {
    const char* digits = upper ? kDigitsUpper : kDigitsLower;
    switch (base) {
        case 2:
            return digits_of<2>(v, digits, end);
        case 8:
            return digits_of<8>(v, digits, end);
        case 16:
            return digits_of<16>(v, digits, end);
        default:
            return digits_of<10>(v, digits, end);
    }
}

// Writes exactly n decimal digits of v (with leading zeros) at p.
void fixed_digits(uint64_t v, int n, char* p) {
    for (int i = n - 1; i >= 0; i--) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
}

// A non-negative integer in 32-bit words, least significant first. Wide enough for 2 × m × 5^k and
// 2 × m × 2^t of a double's mantissa m at every scale the conversions use (at most about 830 bits).
constexpr size_t kBigWords = 28;

struct BigInt {
    uint32_t word[kBigWords];
    size_t size;  // words in use; the top one is not zero
};

void big_mul(BigInt* b, uint32_t f) {
    uint32_t carry = 0;
    for (size_t i = 0; i < b->size; i++) {
        const uint64_t p = static_cast<uint64_t>(b->word[i]) * f + carry;
        b->word[i] = static_cast<uint32_t>(p);
        carry = static_cast<uint32_t>(p >> 32);
    }
    if (carry != 0) {
        tovi_check(b->size < kBigWords);
        b->word[b->size++] = carry;
    }
}

void big_trim(BigInt* b) {
    while (b->size > 0 && b->word[b->size - 1] == 0) b->size--;
}

// b /= d, rounding down; returns whether a remainder was dropped.
bool big_div(BigInt* b, uint32_t d) {
    uint64_t rem = 0;
    for (size_t i = b->size; i-- > 0;) {
        const uint64_t cur = rem << 32 | b->word[i];
        b->word[i] = static_cast<uint32_t>(cur / d);
        rem = cur % d;
    }
    big_trim(b);
    return rem != 0;
}

void big_shift_left(BigInt* b, unsigned s) {
    if (b->size == 0) return;
    const size_t words = s / 32;
    const unsigned bits = s % 32;
    const size_t n = b->size;
    const uint32_t top = bits != 0 ? b->word[n - 1] >> (32 - bits) : 0;
    tovi_check(n + words + (top != 0 ? 1 : 0) <= kBigWords);
    for (size_t i = n; i-- > 0;) {
        const uint32_t low = bits != 0 && i > 0 ? b->word[i - 1] >> (32 - bits) : 0;
        b->word[i + words] = b->word[i] << bits | low;
    }
    for (size_t i = 0; i < words; i++) b->word[i] = 0;
    b->size = n + words;
    if (top != 0) b->word[b->size++] = top;
}

// b >>= s; returns whether any bit shifted out was set.
bool big_shift_right(BigInt* b, unsigned s) {
    const size_t words = s / 32;
    const unsigned bits = s % 32;
    if (words >= b->size) {
        const bool dropped = b->size > 0;
        b->size = 0;
        return dropped;
    }
    bool dropped = false;
    for (size_t i = 0; i < words; i++) dropped |= b->word[i] != 0;
    if (bits != 0) dropped |= (b->word[words] & ((1u << bits) - 1)) != 0;
    const size_t n = b->size - words;
    for (size_t i = 0; i < n; i++) {
        const uint32_t high = bits != 0 && i + 1 < n ? b->word[i + words + 1] << (32 - bits) : 0;
        b->word[i] = b->word[i + words] >> bits | high;
    }
    b->size = n;
    big_trim(b);
    return dropped;
}

// The parts of a finite v ≥ 0: v = m × 2^e with m below 2^53.
void split_double(double v, uint64_t* m, int* e) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    *m = bits & ((1ull << 52) - 1);
    *e = -1074;  // subnormal
    if (biased != 0) {
        *m |= 1ull << 52;
        *e = biased - 1075;
    }
}

// Rounds v × 10^k (v ≥ 0 and finite) to an integer, ties to even, from the exact binary value of v;
// UINT64_MAX when the result does not fit in 63 bits.
uint64_t scale_round(double v, int k) {
    uint64_t m;
    int e;
    split_double(v, &m, &e);
    if (m == 0) return 0;
    // 2 × v × 10^k = m × 5^k × 2^(e + k + 1): its integer part, and whether anything was dropped
    BigInt b;
    b.word[0] = static_cast<uint32_t>(m);
    b.word[1] = static_cast<uint32_t>(m >> 32);
    b.size = b.word[1] != 0 ? 2 : 1;
    for (int j = k; j > 0; j -= kPow5MaxExponent)
        big_mul(&b, kPow5[j < kPow5MaxExponent ? j : kPow5MaxExponent]);
    const int t = e + k + 1;
    bool inexact = false;
    if (t > 0) {
        big_shift_left(&b, static_cast<unsigned>(t));
    } else {
        inexact = big_shift_right(&b, static_cast<unsigned>(-t));
    }
    for (int j = -k; j > 0; j -= kPow5MaxExponent) {
        inexact |= big_div(&b, kPow5[j < kPow5MaxExponent ? j : kPow5MaxExponent]);
    }
    if (b.size > 2) return UINT64_MAX;
    const uint64_t twice = b.size == 0   ? 0
                           : b.size == 1 ? b.word[0]
                                         : static_cast<uint64_t>(b.word[1]) << 32 | b.word[0];
    uint64_t n = twice >> 1;
    if ((twice & 1) != 0 && (inexact || (n & 1) != 0)) n++;
    return n;
}

// floor(log2 v) for a finite v > 0, subnormals included.
int binary_exponent(double v) {
    uint64_t m;
    int e;
    split_double(v, &m, &e);
    return e + 63 - __builtin_clzll(m);
}

// v > 0 rounded to `digits` significant digits (1 to 10): v ≈ n × 10^(x − digits + 1) with
// 10^(digits − 1) ≤ n < 10^digits.
void decompose(double v, int digits, uint64_t* n, int* x) {
    // floor(log10(2) × floor(log2 v)): floor(log10 v) or one below it
    int guess = (binary_exponent(v) * 78913) >> 18;
    uint64_t m = 0;
    for (int i = 0; i < 8; i++) {
        m = scale_round(v, digits - 1 - guess);
        if (m >= kPow10[digits]) {
            guess++;
        } else if (m < kPow10[digits - 1]) {
            guess--;
        } else {
            break;
        }
    }
    *n = m;
    *x = guess;
}

// Exponent suffix "e+05" into buf; returns its length.
size_t exponent_suffix(int x, bool upper, char* buf) {
    size_t len = 0;
    buf[len++] = upper ? 'E' : 'e';
    buf[len++] = x < 0 ? '-' : '+';
    unsigned ux = static_cast<unsigned>(x < 0 ? -x : x);
    if (ux >= 100) buf[len++] = static_cast<char>('0' + ux / 100);
    buf[len++] = static_cast<char>('0' + ux / 10 % 10);
    buf[len++] = static_cast<char>('0' + ux % 10);
    return len;
}

struct FloatText {
    char body[32];
    size_t body_len = 0;
    size_t trail_zeros = 0;
    char suffix[8];
    size_t suffix_len = 0;
};

// Fixed notation of v (0 ≤ v ≤ 1e9) with prec fraction digits (%g asks for a few more than INT_MAX).
void fixed_text(double v, long long prec, bool hash, FloatText* t) {
    int shown = prec < kMaxFractionDigits ? static_cast<int>(prec) : kMaxFractionDigits;
    uint64_t m = scale_round(v, shown);
    uint64_t whole = m / kPow10[shown];
    uint64_t frac = m % kPow10[shown];
    char tmp[24];
    size_t n = to_digits(whole, 10, false, tmp + sizeof tmp);
    memcpy(t->body, tmp + sizeof tmp - n, n);
    t->body_len = n;
    if (prec > 0 || hash) t->body[t->body_len++] = '.';
    fixed_digits(frac, shown, t->body + t->body_len);
    t->body_len += static_cast<size_t>(shown);
    t->trail_zeros = static_cast<size_t>(prec - shown);
    t->suffix_len = 0;
}

// Exponent notation of v ≥ 0 with prec fraction digits.
void exp_text(double v, int prec, bool hash, bool upper, FloatText* t) {
    int shown = prec < kMaxFractionDigits ? prec : kMaxFractionDigits;
    uint64_t n = 0;
    int x = 0;
    if (v != 0) decompose(v, shown + 1, &n, &x);
    char digits[12];
    fixed_digits(n, shown + 1, digits);
    t->body_len = 0;
    t->body[t->body_len++] = digits[0];
    if (prec > 0 || hash) t->body[t->body_len++] = '.';
    memcpy(t->body + t->body_len, digits + 1, static_cast<size_t>(shown));
    t->body_len += static_cast<size_t>(shown);
    t->trail_zeros = static_cast<size_t>(prec - shown);
    t->suffix_len = exponent_suffix(x, upper, t->suffix);
}

void format_float(Writer& w, double v, char conv, unsigned flags, size_t width, bool has_prec, int prec) {
    bool upper = conv == 'F' || conv == 'E' || conv == 'G';
    bool neg = __builtin_signbit(v) != 0;
    const char* sign = neg ? "-" : (flags & kFlagPlus) ? "+" : (flags & kFlagSpace) ? " " : "";
    Field f;
    if (v != v) {
        f.body = "nan";
        f.body_len = 3;
        emit(w, f, flags, width, false);
        return;
    }
    if (neg) v = -v;
    f.prefix = sign;
    f.prefix_len = strlen(sign);
    if (__builtin_isinf(v)) {
        f.body = "inf";
        f.body_len = 3;
        emit(w, f, flags, width, false);
        return;
    }
    if (!has_prec) prec = 6;
    bool hash = (flags & kFlagHash) != 0;
    FloatText t;
    switch (conv) {
        case 'f':
        case 'F':
            if (v > 1e9) {
                exp_text(v, prec, hash, upper, &t);
            } else {
                fixed_text(v, prec, hash, &t);
            }
            break;
        case 'e':
        case 'E':
            exp_text(v, prec, hash, upper, &t);
            break;
        default: {  // g, G
            int p = prec == 0 ? 1 : prec;
            int x = 0;
            if (v != 0) {
                uint64_t n;
                decompose(v, p < kMaxFractionDigits + 1 ? p : kMaxFractionDigits + 1, &n, &x);
            }
            if (p > x && x >= -4 && v <= 1e9) {
                fixed_text(v, static_cast<long long>(p) - 1 - x, hash, &t);
            } else {
                exp_text(v, p - 1, hash, upper, &t);
            }
            if (!hash) {
                // drop the fraction's trailing zeros, and the point when nothing is left after it
                t.trail_zeros = 0;
                if (memchr(t.body, '.', t.body_len) != nullptr) {
                    while (t.body_len > 0 && t.body[t.body_len - 1] == '0') t.body_len--;
                    if (t.body_len > 0 && t.body[t.body_len - 1] == '.') t.body_len--;
                }
            }
            break;
        }
    }
    f.body = t.body;
    f.body_len = t.body_len;
    f.trail_zeros = t.trail_zeros;
    f.suffix = t.suffix;
    f.suffix_len = t.suffix_len;
    emit(w, f, flags, width, (flags & kFlagZero) != 0);
}

void format_integer(Writer& w, uint64_t magnitude, bool negative, char conv, unsigned flags, size_t width,
                    bool has_prec, int prec) {
    unsigned base = 10;
    const char* marker = "";
    switch (conv) {
        case 'x':
            base = 16;
            marker = "0x";
            break;
        case 'X':
            base = 16;
            marker = "0X";
            break;
        case 'o':
            base = 8;
            break;
        case 'b':
            base = 2;
            marker = "0b";
            break;
        default:
            break;
    }
    char buf[64];
    size_t n = to_digits(magnitude, base, conv == 'X', buf + sizeof buf);
    Field f;
    f.body = buf + sizeof buf - n;
    if (has_prec && prec == 0 && magnitude == 0) n = 0;
    f.body_len = n;
    if (has_prec && static_cast<size_t>(prec) > n) f.lead_zeros = static_cast<size_t>(prec) - n;
    bool signed_conv = conv == 'd' || conv == 'i';
    if (signed_conv) {
        f.prefix = negative ? "-" : (flags & kFlagPlus) ? "+" : (flags & kFlagSpace) ? " " : "";
        f.prefix_len = strlen(f.prefix);
    } else if ((flags & kFlagHash) != 0) {
        if (base == 8) {
            if (f.lead_zeros == 0 && (n == 0 || f.body[0] != '0')) f.lead_zeros = 1;
        } else if (base != 10 && magnitude != 0) {
            f.prefix = marker;
            f.prefix_len = 2;
        }
    }
    emit(w, f, flags, width, (flags & kFlagZero) != 0 && !has_prec);
}

// One conversion spec, as written in the format.
struct Spec {
    unsigned flags = 0;
    bool width_from_arg = false;  // '*': the width is the next argument
    size_t width = 0;
    bool prec_from_arg = false;  // ".*"
    bool has_prec = false;
    int prec = 0;
    Length len = Length::None;
    char conv = '\0';
    bool too_wide = false;  // a width or precision above INT_MAX, which C reports as a failure
};

// Reads the digits of a width or precision at p into value; returns the character after them.
const char* parse_count(const char* p, size_t* value, bool* too_wide) {
    size_t v = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (v > static_cast<size_t>(INT_MAX) / 10) {
            *too_wide = true;  // and v stays below 2^32
        } else {
            v = v * 10 + static_cast<size_t>(*p - '0');
        }
    }
    if (v > static_cast<size_t>(INT_MAX)) *too_wide = true;
    *value = v;
    return p;
}

// Parses the conversion spec that follows a '%' at p; returns the character after it, or nullptr when the
// format ends inside it.
const char* parse_spec(const char* p, Spec* spec) {
    for (;; p++) {
        if (*p == '-') {
            spec->flags |= kFlagLeft;
        } else if (*p == '+') {
            spec->flags |= kFlagPlus;
        } else if (*p == ' ') {
            spec->flags |= kFlagSpace;
        } else if (*p == '#') {
            spec->flags |= kFlagHash;
        } else if (*p == '0') {
            spec->flags |= kFlagZero;
        } else {
            break;
        }
    }

    if (*p == '*') {
        spec->width_from_arg = true;
        p++;
    } else {
        p = parse_count(p, &spec->width, &spec->too_wide);
    }

    if (*p == '.') {
        p++;
        spec->has_prec = true;
        if (*p == '*') {
            spec->prec_from_arg = true;
            p++;
        } else {
            size_t prec = 0;
            p = parse_count(p, &prec, &spec->too_wide);
            spec->prec = static_cast<int>(prec);
        }
    }

    switch (*p) {
        case 'h':
            p++;
            spec->len = Length::Short;
            if (*p == 'h') {
                p++;
                spec->len = Length::Char;
            }
            break;
        case 'l':
            p++;
            spec->len = Length::Long;
            if (*p == 'l') {
                p++;
                spec->len = Length::LongLong;
            }
            break;
        case 'j':
            p++;
            spec->len = Length::Max;
            break;
        case 'z':
            p++;
            spec->len = Length::Size;
            break;
        case 't':
            p++;
            spec->len = Length::Ptrdiff;
            break;
        default:
            break;
    }

    spec->conv = *p;
    if (spec->conv == '\0') return nullptr;
    return p + 1;
}

// Takes a '*' width and precision from the arguments, in that order: a negative width means
// left-aligned, a negative precision none at all.
void fetch_field_args(Spec* spec, va_list* args) {
    if (spec->width_from_arg) {
        int wv = va_arg(*args, int);
        if (wv < 0) {
            spec->flags |= kFlagLeft;
            spec->width = static_cast<size_t>(-static_cast<long long>(wv));
        } else {
            spec->width = static_cast<size_t>(wv);
        }
    }
    if (spec->prec_from_arg) {
        spec->prec = va_arg(*args, int);
        if (spec->prec < 0) {
            spec->has_prec = false;
            spec->prec = 0;
        }
    }
}

struct IntegerArg {
    uint64_t magnitude;
    bool negative;
};

// An argument of type S (signed) or of its unsigned counterpart, read as its promoted type.
template <typename S>
IntegerArg take_integer(va_list* args, bool is_signed) {
    using U = std::make_unsigned_t<S>;
    if (is_signed) {
        const int64_t v = static_cast<S>(va_arg(*args, decltype(+S{})));
        return {v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), v < 0};
    }
    return {static_cast<U>(va_arg(*args, decltype(+U{}))), false};
}

IntegerArg fetch_integer(va_list* args, Length len, bool is_signed) {
    switch (len) {
        case Length::Char:
            return take_integer<signed char>(args, is_signed);
        case Length::Short:
            return take_integer<short>(args, is_signed);
        case Length::Long:
            return take_integer<long>(args, is_signed);
        case Length::LongLong:
            return take_integer<long long>(args, is_signed);
        case Length::Max:
            return take_integer<intmax_t>(args, is_signed);
        case Length::Size:
            return take_integer<std::make_signed_t<size_t>>(args, is_signed);
        case Length::Ptrdiff:
            return take_integer<ptrdiff_t>(args, is_signed);
        default:
            return take_integer<int>(args, is_signed);
    }
}

void format_char(Writer& w, char c, const Spec& spec) {
    Field f;
    f.body = &c;
    f.body_len = 1;
    emit(w, f, spec.flags, spec.width, false);
}

void format_string(Writer& w, const char* s, const Spec& spec) {
    if (s == nullptr) s = "(null)";
    size_t n = 0;
    if (spec.has_prec) {
        while (n < static_cast<size_t>(spec.prec) && s[n] != '\0') n++;
    } else {
        n = strlen(s);
    }
    Field f;
    f.body = s;
    f.body_len = n;
    emit(w, f, spec.flags, spec.width, false);
}

// Always the eight digits of a 32-bit address.
// Eight digits: the chip's addresses are 32 bits, and so is every address firmware memory has on a
// 64-bit host. An address wider than that (host memory handed in from outside) keeps all its digits
// rather than losing its upper half.
void format_pointer(Writer& w, const void* p, const Spec& spec) {
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
    const int digits = (v >> 16 >> 16) != 0 ? 16 : 8;
    char buf[16];
    for (int i = digits - 1; i >= 0; i--) {
        buf[i] = kDigitsUpper[v & 0xF];
        v >>= 4;
    }
    Field f;
    f.body = buf;
    f.body_len = digits;
    emit(w, f, spec.flags, spec.width, false);
}

// Fetches the argument of one parsed conversion and writes its field.
void convert(Writer& w, const Spec& spec, va_list* args) {
    switch (spec.conv) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'b': {
            const IntegerArg v = fetch_integer(args, spec.len, spec.conv == 'd' || spec.conv == 'i');
            format_integer(w, v.magnitude, v.negative, spec.conv, spec.flags, spec.width, spec.has_prec,
                           spec.prec);
            break;
        }
        case 'c':
            format_char(w, static_cast<char>(va_arg(*args, int)), spec);
            break;
        case 's':
            format_string(w, va_arg(*args, const char*), spec);
            break;
        case 'p':
            format_pointer(w, va_arg(*args, void*), spec);
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            format_float(w, va_arg(*args, double), spec.conv, spec.flags, spec.width, spec.has_prec,
                         spec.prec);
            break;
        case '%':
            w.put("%", 1);
            break;
        default:
            w.put(&spec.conv, 1);
            break;
    }
}

}  // namespace

extern "C" int tovi_format(ToviFormatSink sink, void* context, const char* format, va_list args) {
    tovi_check(format != nullptr);
    Writer w{sink, context, 0, false};
    // A copy, so that the helpers can share it by address whatever va_list is on the target.
    va_list ap;
    va_copy(ap, args);
    const char* p = format;
    while (*p != '\0') {
        const char* run = p;
        while (*p != '\0' && *p != '%') p++;
        w.put(run, static_cast<size_t>(p - run));
        if (*p == '\0') break;

        Spec spec;
        p = parse_spec(p + 1, &spec);
        if (p == nullptr) break;
        if (spec.too_wide) w.failed = true;
        if (w.failed) break;
        fetch_field_args(&spec, &ap);
        convert(w, spec, &ap);
    }
    va_end(ap);
    // As in C, a text longer than an int can count is a failure.
    return w.failed ? -1 : static_cast<int>(w.count);
}
