// ToviString: the operations' edge cases, growth, formatting, index assertions, and a random sequence
// of operations against std::string as the reference.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <tovi/containers/hash.h>
#include <tovi/core/memmgr.h>
#include <tovi/core/string.h>

#include "fw_test.h"

namespace {

std::string str(const ToviString* s) {
    return std::string(tovi_string_get_cstr(s), tovi_string_size(s));
}

// A string with a known content, freed at the end of the scope.
struct Text {
    explicit Text(const char* t = "") : s(tovi_string_alloc_set_str(t)) {}
    ~Text() { tovi_string_free(s); }
    ToviString* s;
};

// tovi_string_right drops that many leading characters: 4 on "abcdef" leaves "ef". tovi_string_mid
// takes a start and a length and clips the length, so 4 and 10 leave "ef" as well. In the cases
// that read from the string itself, the source lies in storage that the operation may shift or
// replace. Putting the bytes from index 4 in place of "a" must give "efgh" followed by "bcdefgh".
TEST(String, CuttingEdgeCases) {
    struct Case {
        const char* what;
        const char* input;
        void (*op)(ToviString*);
        const char* expected;
    } cases[] = {
        {"left beyond the size", "abc", [](ToviString* s) { tovi_string_left(s, 10); }, "abc"},
        {"left", "abcdef", [](ToviString* s) { tovi_string_left(s, 2); }, "ab"},
        {"right by the size", "abc", [](ToviString* s) { tovi_string_right(s, 3); }, ""},
        {"right", "abcdef", [](ToviString* s) { tovi_string_right(s, 4); }, "ef"},
        {"mid", "abcdef", [](ToviString* s) { tovi_string_mid(s, 2, 3); }, "cde"},
        {"mid past the end", "abcdef", [](ToviString* s) { tovi_string_mid(s, 4, 10); }, "ef"},
        {"trim", "  a b \n", [](ToviString* s) { tovi_string_trim(s, " \n"); }, "a b"},
        {"trim the shell's set", "\t\r\n x y\r\n", [](ToviString* s) { tovi_string_trim(s, "  \n\r\t"); },
         "x y"},
        {"trim to nothing", " \n \n", [](ToviString* s) { tovi_string_trim(s, " \n"); }, ""},
        {"replace longer", "abcdef", [](ToviString* s) { tovi_string_replace_at(s, 1, 2, "XYZ"); },
         "aXYZdef"},
        {"replace shorter", "abcdef", [](ToviString* s) { tovi_string_replace_at(s, 0, 4, "Q"); }, "Qef"},
        {"replace with nothing", "abcdef", [](ToviString* s) { tovi_string_replace_at(s, 2, 2, ""); },
         "abef"},
        {"insert at the end", "abc", [](ToviString* s) { tovi_string_replace_at(s, 3, 0, "defghij"); },
         "abcdefghij"},
        {"push back", "abcdef", [](ToviString* s) { tovi_string_push_back(s, 'g'); }, "abcdefg"},
        {"push back NUL is dropped", "ab", [](ToviString* s) { tovi_string_push_back(s, '\0'); }, "ab"},
        {"cat itself", "abcd", [](ToviString* s) { tovi_string_cat(s, s); }, "abcdabcd"},
        {"cat part of itself", "abcdefgh",
         [](ToviString* s) { tovi_string_cat_str(s, tovi_string_get_cstr(s) + 5); }, "abcdefghfgh"},
        {"replace from itself", "abcdefgh",
         [](ToviString* s) { tovi_string_replace_at(s, 0, 1, tovi_string_get_cstr(s) + 4); }, "efghbcdefgh"},
        {"set from itself", "abcdefghij",
         [](ToviString* s) { tovi_string_set_str(s, tovi_string_get_cstr(s) + 3); }, "defghij"},
    };
    for (const Case& c : cases) {
        Text t(c.input);
        c.op(t.s);
        EXPECT_EQ(str(t.s), c.expected) << c.what;
        // Holds only if the terminator sits exactly at the size and no NUL lies before it, which
        // is why pushing a NUL has to change nothing.
        EXPECT_EQ(strlen(tovi_string_get_cstr(t.s)), tovi_string_size(t.s)) << c.what;
    }
}

TEST(String, Searching) {
    Text t("abcabc");
    EXPECT_EQ(tovi_string_search_char(t.s, 'c', 2), 2u);
    EXPECT_EQ(tovi_string_search_char(t.s, 'c', 3), 5u);
    // 6 is the size and still a legal start with nothing left to find; a start beyond the size is
    // an assertion failure.
    EXPECT_EQ(tovi_string_search_char(t.s, 'c', 6), TOVI_STRING_FAILURE);
    EXPECT_EQ(tovi_string_search_char(t.s, 'z', 0), TOVI_STRING_FAILURE);
    EXPECT_EQ(tovi_string_search_str(t.s, "ca", 0), 2u);
    EXPECT_EQ(tovi_string_search_str(t.s, "bc", 2), 4u);
    EXPECT_EQ(tovi_string_search_str(t.s, "abcd", 0), TOVI_STRING_FAILURE);
    // An empty text matches wherever the search starts, even at the end. std::string::find does
    // the same, which the random test below depends on.
    EXPECT_EQ(tovi_string_search_str(t.s, "", 6), 6u);
    Text abc("abc");
    EXPECT_EQ(tovi_string_search_char(abc.s, 'c', 2), 2u);
    EXPECT_EQ(tovi_string_search_char(abc.s, 'c', 3), TOVI_STRING_FAILURE);
}

TEST(String, ComparingAndHashing) {
    Text a("abc"), b("abd"), a2("abc"), pre("ab"), empty("");
    EXPECT_LT(tovi_string_cmp(a.s, b.s), 0);
    EXPECT_GT(tovi_string_cmp(b.s, a.s), 0);
    EXPECT_EQ(tovi_string_cmp(a.s, a2.s), 0);
    EXPECT_GT(tovi_string_cmp_str(a.s, "ab"), 0);
    // 'a' is 0x61 and below 0xFF. As a signed char the second byte would be -1 and the order would
    // turn round.
    EXPECT_LT(tovi_string_cmp_str(a.s, "\xff"), 0);  // bytes compare unsigned
    EXPECT_TRUE(tovi_string_equal(a.s, a2.s));
    EXPECT_FALSE(tovi_string_equal(a.s, pre.s));
    EXPECT_TRUE(tovi_string_start_with(a.s, pre.s));
    EXPECT_TRUE(tovi_string_start_with(a.s, empty.s));
    EXPECT_FALSE(tovi_string_start_with(pre.s, a.s));
    EXPECT_EQ(tovi_string_hash(a.s), tovi_string_hash(a2.s));
    EXPECT_EQ(tovi_string_hash(a.s), tovi_hash_str("abc"));
    EXPECT_NE(tovi_string_hash(a.s), tovi_string_hash(b.s));
    EXPECT_TRUE(tovi_string_empty(empty.s));
    EXPECT_EQ(tovi_string_get_char(b.s, 2), 'd');
}

TEST(String, SetNAndMove) {
    Text ref("0123456789"), d("old content that is long");
    tovi_string_set_n(d.s, ref.s, 3, 4);
    EXPECT_EQ(str(d.s), "3456");
    tovi_string_set_n(d.s, ref.s, 8, 100);
    EXPECT_EQ(str(d.s), "89");
    tovi_string_set_n(d.s, ref.s, 10, 5);
    EXPECT_EQ(str(d.s), "");

    size_t before = memmgr_get_free_heap();
    ToviString* long_source = tovi_string_alloc_set_str("a text that lives in a heap buffer");
    ToviString* short_source = tovi_string_alloc_set_str("tiny");
    ToviString* dest = tovi_string_alloc_set_str("the destination's own old buffer");
    // The move also uses up the source's handle: long_source must be neither read nor freed
    // afterwards. Only dest is freed below, and the heap still returns to its starting level.
    tovi_string_move(dest, long_source);
    EXPECT_EQ(str(dest), "a text that lives in a heap buffer");
    // Four bytes live inside the source's handle, so here there is no buffer to take over and the
    // bytes must be copied.
    tovi_string_move(dest, short_source);
    EXPECT_EQ(str(dest), "tiny");
    tovi_string_free(dest);
    EXPECT_EQ(memmgr_get_free_heap(), before);  // both sources and every old buffer released
}

TEST(String, ShortContentLivesInTheHandle) {
    memmgr_heap_free(memmgr_heap_malloc(1));  // sets the heap up
    size_t before = memmgr_get_free_heap();
    ToviString* s = tovi_string_alloc();
    size_t handle = before - memmgr_get_free_heap();
    tovi_string_set_str(s, "123456");
    EXPECT_EQ(before - memmgr_get_free_heap(), handle);  // six bytes: no buffer
    // Seven characters and the terminator need 8 bytes, one more than the handle holds, so the
    // content moves to a heap buffer.
    tovi_string_push_back(s, '7');
    EXPECT_GT(before - memmgr_get_free_heap(), handle);
    tovi_string_reset(s);
    EXPECT_TRUE(tovi_string_empty(s));
    EXPECT_EQ(before - memmgr_get_free_heap(), handle);  // the buffer is gone
    tovi_string_free(s);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST(String, GrowsByHalfWhenFull) {
    // the buffer moves only when full: to 1.5 times the size then needed (terminator included)
    Text t;
    // Sizes at which the storage address changed. Worked through: the seventh character needs 8
    // bytes with its terminator and gets 12, which hold 11 characters. The twelfth needs 13 and
    // gets 19, rounded down, so the next move comes at 19, and so on.
    std::vector<size_t> moves;
    const char* data = tovi_string_get_cstr(t.s);
    for (int i = 0; i < 200; i++) {
        tovi_string_push_back(t.s, 'x');
        if (tovi_string_get_cstr(t.s) != data) moves.push_back(tovi_string_size(t.s));
        data = tovi_string_get_cstr(t.s);
    }
    EXPECT_EQ(moves, (std::vector<size_t>{7, 12, 19, 30, 46, 70, 106, 160}));
}

TEST(String, FormattingReplacesOrAppends) {
    Text t("previous");
    EXPECT_EQ(tovi_string_printf(t.s, "%d-%s", 42, "x"), 4);
    EXPECT_EQ(str(t.s), "42-x");
    // Returns only the number of characters added: 5 for "/BEEF", not the 9 now in the string.
    EXPECT_EQ(tovi_string_cat_printf(t.s, "/%04X", 0xBEEFu), 5);
    EXPECT_EQ(str(t.s), "42-x/BEEF");
    // longer than the current storage: grown, then formatted again from the same arguments
    EXPECT_EQ(tovi_string_printf(t.s, "%s|%d|%p", "a text well beyond the inline bytes", -7, nullptr), 47);
    EXPECT_EQ(str(t.s), "a text well beyond the inline bytes|-7|00000000");
    // The argument points into the storage that has to grow, so the old bytes must stay readable
    // until the formatting is done.
    EXPECT_EQ(tovi_string_cat_printf(t.s, "%s", tovi_string_get_cstr(t.s)), 47);  // its own content
    EXPECT_EQ(str(t.s), std::string("a text well beyond the inline bytes|-7|00000000") +
                            "a text well beyond the inline bytes|-7|00000000");
    EXPECT_EQ(tovi_string_printf(t.s, "%s", ""), 0);
    EXPECT_TRUE(tovi_string_empty(t.s));
}

TEST(String, IndexRulesAreAssertions) {
    struct Case {
        const char* what;
        void (*op)(ToviString*);
        // Part of the text of the assertion that must fail, so a case cannot pass through another
        // check. The strings hold 3 characters: a start of 4 is the first one refused, and
        // replacing 2 from index 2 would reach 4.
        const char* message;
    } cases[] = {
        {"search_char from past the end", [](ToviString* s) { tovi_string_search_char(s, 'c', 4); },
         "start <="},
        {"search_str from past the end", [](ToviString* s) { tovi_string_search_str(s, "c", 4); },
         "start <="},
        {"get_char at the size", [](ToviString* s) { tovi_string_get_char(s, 3); }, "index <"},
        {"replace past the end", [](ToviString* s) { tovi_string_replace_at(s, 2, 2, "Z"); }, "len <="},
        {"set_n from past the end", [](ToviString* s) { tovi_string_set_n(s, s, 4, 1); }, "offset <="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FW_CRASH(
            {
                Text t("abc");
                c.op(t.s);
            },
            c.message);
    }
    Text t("abcdef");
    // Index 5 is valid by itself, but 5 plus 2 is 7 and past the size of 6. Unlike
    // tovi_string_mid, a replacement does not clip its length.
    EXPECT_FW_CRASH(tovi_string_replace_at(t.s, 5, 2, "XYZ"), "len <=");
}

TEST(String, RandomOperationsMatchStdString) {
    // A fixed seed gives the same sequence on each run, so a step number in a failure can be
    // reproduced.
    std::mt19937 rng(7);
    Text t;
    std::string model;
    const char* pieces[] = {"", "a", "xyz", "0123456789", "a longer piece of text for growth", " \n"};
    for (int step = 0; step < 5000; step++) {
        const char* piece = pieces[rng() % 6];
        size_t n = model.size();
        // Runs from 0 to n inclusive, so the legal edge of an index equal to the size is tried
        // too.
        size_t i = n > 0 ? rng() % (n + 1) : 0;
        size_t k = rng() % 12;
        switch (rng() % 10) {
            case 0:
                tovi_string_cat_str(t.s, piece);
                model += piece;
                break;
            case 1:
                tovi_string_push_back(t.s, static_cast<char>('A' + rng() % 26));
                // The letter is read back from the string, because a second draw from rng would
                // give another one.
                model += tovi_string_get_char(t.s, tovi_string_size(t.s) - 1);
                break;
            case 2:
                tovi_string_left(t.s, i);
                model = model.substr(0, i);
                break;
            case 3:
                tovi_string_right(t.s, k);
                // substr throws when its start lies beyond the size, while tovi_string_right just
                // empties the string.
                model = k >= n ? "" : model.substr(k);
                break;
            case 4:
                tovi_string_mid(t.s, i, k);
                model = model.substr(i, k);
                break;
            case 5: {
                // Clipped because tovi_string_replace_at crashes when the range passes the end:
                // with n = 5, i = 3 and k = 11, len is 2.
                size_t len = std::min(k, n - i);
                tovi_string_replace_at(t.s, i, len, piece);
                model.replace(i, len, piece);
                break;
            }
            case 6:
                tovi_string_trim(t.s, " \n");
                // When every character is in the trimmed set, find_first_not_of gives npos and
                // this erases everything. In the next line npos + 1 then wraps to 0, which erases
                // nothing more from the empty string.
                model.erase(0, model.find_first_not_of(" \n"));
                model.erase(model.find_last_not_of(" \n") + 1);
                break;
            case 7:
                tovi_string_cat_printf(t.s, "%zu,", k);
                model += std::to_string(k) + ",";
                break;
            case 8:
                // The library reports a miss with its own value, so npos is translated before the
                // comparison.
                EXPECT_EQ(tovi_string_search_str(t.s, piece, i), model.find(piece, i) == std::string::npos
                                                                     ? TOVI_STRING_FAILURE
                                                                     : model.find(piece, i));
                break;
            default:
                // Keeps the strings from growing without limit over 5000 steps. Up to 300
                // characters this draw does nothing.
                if (model.size() > 300) {
                    tovi_string_reset(t.s);
                    model.clear();
                }
                break;
        }
        ASSERT_EQ(str(t.s), model) << "step " << step;
        ASSERT_EQ(tovi_string_get_cstr(t.s)[model.size()], '\0');
    }
}

}  // namespace
