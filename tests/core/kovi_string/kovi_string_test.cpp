// KoviString operations: searches, cuts, trims, formatting and the storage rule (inline up to 6
// bytes, growth to one and a half times the required size, shrinking only on reset/reserve).

#include <core/kovi_string.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Frees each string with kovi_string_free when its String owner goes out of scope, so a test that
// fails an EXPECT midway still releases everything it made.
struct StringDeleter {
    void operator()(KoviString* s) const { kovi_string_free(s); }
};
using String = std::unique_ptr<KoviString, StringDeleter>;

// Wraps the result of kovi_string_alloc_set_str in an owning String. Tests in this file rely on it
// to free the string they build.
String make(const char* text) {
    return String(kovi_string_alloc_set_str(text));
}

// Copies the C string into a std::string, so EXPECT_EQ compares the contents and not the two
// pointers.
std::string text_of(const String& s) {
    return kovi_string_get_cstr(s.get());
}

// The value the search functions return when nothing matches. Search cases use it as their
// expected result.
constexpr size_t failure = KOVI_STRING_FAILURE;

// One search case. The name becomes the gtest case name, so it must be unique and a valid
// identifier. Char and RChar use only needle[0], and start is passed straight through as the
// search's start index.
struct SearchCase {
    const char* name;
    const char* text;
    enum { Str, Char, RChar } kind;
    const char* needle;
    size_t start;
    size_t expected;
};

class StringSearch : public ::testing::TestWithParam<SearchCase> {};

// Each search kind gets its own branch, so a wrong enum value leaves found at failure.
TEST_P(StringSearch, FindsTheExpectedIndex) {
    const SearchCase& c = GetParam();
    String s = make(c.text);
    size_t found = failure;
    switch (c.kind) {
    case SearchCase::Str:
        found = kovi_string_search_str(s.get(), c.needle, c.start);
        break;
    case SearchCase::Char:
        found = kovi_string_search_char(s.get(), c.needle[0], c.start);
        break;
    case SearchCase::RChar:
        // Going by the cases, rchar returns the last match at or after start. "a/b/c" from 0 gives
        // 3, but from 4 the last '/' (index 3) lies before start, so the result is failure.
        found = kovi_string_search_rchar(s.get(), c.needle[0], c.start);
        break;
    }
    EXPECT_EQ(found, c.expected);
}

// The edge cases are pinned down here. A start equal to the length finds nothing, even for the
// last character. An empty needle matches at start itself, so "abc" from 1 gives 1. A needle
// longer than the text fails.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StringSearch,
    ::testing::Values(
        SearchCase{"CharAtEndFromLength", "abc", SearchCase::Char, "c", 3, failure},
        SearchCase{"CharFromItsIndex", "abc", SearchCase::Char, "c", 2, 2},
        SearchCase{"CharMissing", "abc", SearchCase::Char, "x", 0, failure},
        SearchCase{"CharFirstOfTwo", "a/b/c", SearchCase::Char, "/", 0, 1},
        SearchCase{"CharAfterStart", "a/b/c", SearchCase::Char, "/", 2, 3},
        SearchCase{"RCharLastFromZero", "a/b/c", SearchCase::RChar, "/", 0, 3},
        SearchCase{"RCharBeforeStartIgnored", "a/b/c", SearchCase::RChar, "/", 4, failure},
        SearchCase{"RCharAtStart", "a/b/c", SearchCase::RChar, "a", 0, 0},
        SearchCase{"StrFound", "/ext/apps/x", SearchCase::Str, "apps", 0, 5},
        SearchCase{"StrSecondOccurrence", "abab", SearchCase::Str, "ab", 1, 2},
        SearchCase{"StrAtLength", "abab", SearchCase::Str, "b", 4, failure},
        SearchCase{"StrEmptyNeedle", "abc", SearchCase::Str, "", 1, 1},
        SearchCase{"StrLongerThanText", "ab", SearchCase::Str, "abc", 0, failure}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// One edit case. The edit lambda gets the raw pointer and changes the string in place. The
// expected value is the whole text afterwards.
struct EditCase {
    const char* name;
    const char* text;
    std::function<void(KoviString*)> edit;
    const char* expected;
};

class StringEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(StringEdit, GivesTheExpectedText) {
    const EditCase& c = GetParam();
    String s = make(c.text);
    c.edit(s.get());
    EXPECT_EQ(text_of(s), c.expected);
    // Also checks the stored size against strlen of the expected text. This catches an edit that
    // writes the right characters but leaves a stale length.
    EXPECT_EQ(kovi_string_size(s.get()), std::string(c.expected).size());
}

// From these cases, left(n) keeps the first n characters and right(n) drops the first n, so
// right(2) on "hello" gives "llo". Trim strips any character of the set from both ends.
// replace_at(pos, len, text) swaps len characters at pos, and with pos at the end it simply
// appends.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StringEdit,
    ::testing::Values(
        EditCase{
            "LeftAtLengthKeepsAll",
            "hello",
            [](KoviString* s) { kovi_string_left(s, 5); },
            "hello"},
        EditCase{
            "LeftBeyondKeepsAll", "hello", [](KoviString* s) { kovi_string_left(s, 50); }, "hello"},
        EditCase{"LeftCuts", "hello", [](KoviString* s) { kovi_string_left(s, 2); }, "he"},
        EditCase{"LeftZeroEmpties", "hello", [](KoviString* s) { kovi_string_left(s, 0); }, ""},
        EditCase{
            "RightAtLengthEmpties", "hello", [](KoviString* s) { kovi_string_right(s, 5); }, ""},
        EditCase{"RightBeyondEmpties", "hello", [](KoviString* s) { kovi_string_right(s, 9); }, ""},
        EditCase{"RightDrops", "hello", [](KoviString* s) { kovi_string_right(s, 2); }, "llo"},
        EditCase{
            "TrimWhiteSpace",
            " /ext/ \r\n",
            [](KoviString* s) { kovi_string_trim(s, "  \n\r\t"); },
            "/ext/"},
        EditCase{"TrimSlashes", "/ext/", [](KoviString* s) { kovi_string_trim(s, "/"); }, "ext"},
        EditCase{"TrimEverything", "////", [](KoviString* s) { kovi_string_trim(s, "/"); }, ""},
        EditCase{"TrimNothing", "a/b", [](KoviString* s) { kovi_string_trim(s, "/"); }, "a/b"},
        EditCase{
            "ReplaceLonger",
            "a/b/c",
            [](KoviString* s) { kovi_string_replace_at(s, 2, 1, "long"); },
            "a/long/c"},
        EditCase{
            "ReplaceShorter",
            "abcdef",
            [](KoviString* s) { kovi_string_replace_at(s, 1, 4, "x"); },
            "axf"},
        EditCase{
            "ReplaceAtEnd",
            "abc",
            [](KoviString* s) { kovi_string_replace_at(s, 3, 0, "def"); },
            "abcdef"},
        EditCase{
            "ReplaceWhole", "abc", [](KoviString* s) { kovi_string_replace_at(s, 0, 3, ""); }, ""},
        EditCase{"PushBack", "ab", [](KoviString* s) { kovi_string_push_back(s, 'c'); }, "abc"},
        EditCase{
            "CatStr",
            "ab",
            [](KoviString* s) { kovi_string_cat_str(s, "cdefghij"); },
            "abcdefghij"},
        EditCase{"SetStr", "old text", [](KoviString* s) { kovi_string_set_str(s, "new"); }, "new"},
        EditCase{"Reset", "some longer text", [](KoviString* s) { kovi_string_reset(s); }, ""}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// The source of an operation may be the string it changes, or a part of it: the result is as if
// the source had been copied first, also when the string has to grow (and its storage moves).
INSTANTIATE_TEST_SUITE_P(
    Aliasing,
    StringEdit,
    ::testing::Values(
        EditCase{"CatSelfInside", "abc", [](KoviString* s) { kovi_string_cat(s, s); }, "abcabc"},
        EditCase{
            "CatSelfGrowsFromInside",
            "abcd",
            [](KoviString* s) { kovi_string_cat(s, s); },
            "abcdabcd"},
        EditCase{
            "CatSelfGrowsTheBlock",
            "abcdefgh",
            [](KoviString* s) { kovi_string_cat(s, s); },
            "abcdefghabcdefgh"},
        EditCase{
            "CatStrOwnTail",
            "abcdefgh",
            [](KoviString* s) { kovi_string_cat_str(s, kovi_string_get_cstr(s) + 5); },
            "abcdefghfgh"},
        EditCase{
            "CatStrOwnTextGrows",
            "abcdefghijkl",
            [](KoviString* s) { kovi_string_cat_str(s, kovi_string_get_cstr(s)); },
            "abcdefghijklabcdefghijkl"},
        EditCase{"SetSelf", "abcdefgh", [](KoviString* s) { kovi_string_set(s, s); }, "abcdefgh"},
        EditCase{
            "SetStrOwnTail",
            "abcdefgh",
            [](KoviString* s) { kovi_string_set_str(s, kovi_string_get_cstr(s) + 3); },
            "defgh"},
        EditCase{
            "ReplaceWithOwnText",
            "abc",
            [](KoviString* s) { kovi_string_replace_at(s, 1, 1, kovi_string_get_cstr(s)); },
            "aabcc"},
        EditCase{
            "ReplaceWithOwnTailGrows",
            "abcdefghij",
            [](KoviString* s) { kovi_string_replace_at(s, 0, 2, kovi_string_get_cstr(s) + 4); },
            "efghijcdefghij"},
        EditCase{
            "ReplaceWithOwnTextGrows",
            "abcdefghijkl",
            [](KoviString* s) { kovi_string_replace_at(s, 6, 0, kovi_string_get_cstr(s)); },
            "abcdefabcdefghijklghijkl"},
        EditCase{
            "PrintfOwnTextInside",
            "ab",
            [](KoviString* s) { kovi_string_printf(s, "<%s>", kovi_string_get_cstr(s)); },
            "<ab>"},
        EditCase{
            "PrintfOwnTextInBlock",
            "abcdefghijkl",
            [](KoviString* s) { kovi_string_printf(s, "<%s>", kovi_string_get_cstr(s)); },
            "<abcdefghijkl>"},
        EditCase{
            "PrintfOwnTextGrows",
            "abcdefghijkl",
            [](KoviString* s) {
                // The pointer is taken once and used for both %s arguments. The result
                // "abcdefghijkl-abcdefghijkl" needs 26 bytes with the terminator, twice what the
                // original 12-character text fills. So the string must grow while both arguments
                // still point into its old storage.
                const char* text = kovi_string_get_cstr(s);
                kovi_string_printf(s, "%s-%s", text, text);
            },
            "abcdefghijkl-abcdefghijkl"},
        EditCase{
            "CatPrintfOwnText",
            "abcdefgh",
            [](KoviString* s) { kovi_string_cat_printf(s, "[%s]", kovi_string_get_cstr(s)); },
            "abcdefgh[abcdefgh]"}
    ),
    [](const auto& info) { return std::string(info.param.name); }
);

// Gives the sign of strcmp. "abc" against "abcd" is negative because a proper prefix sorts first.
TEST(StringCompare, OrdersLikeStrcmp) {
    String a = make("abc");
    String b = make("abd");
    String a2 = make("abc");
    EXPECT_LT(kovi_string_cmp(a.get(), b.get()), 0);
    EXPECT_GT(kovi_string_cmp(b.get(), a.get()), 0);
    EXPECT_EQ(kovi_string_cmp(a.get(), a2.get()), 0);
    EXPECT_EQ(kovi_string_cmp_str(a.get(), "abc"), 0);
    EXPECT_LT(kovi_string_cmp_str(a.get(), "abcd"), 0);
}

// An empty prefix always matches. Matching is case-sensitive (".JSON" fails), and a suffix longer
// than the string never matches.
TEST(StringCompare, PrefixAndSuffix) {
    String s = make("/ext/update.json");
    EXPECT_TRUE(kovi_string_start_with_str(s.get(), "/ext/"));
    EXPECT_TRUE(kovi_string_start_with_str(s.get(), ""));
    EXPECT_FALSE(kovi_string_start_with_str(s.get(), "/bkp"));
    EXPECT_TRUE(kovi_string_end_with_str(s.get(), ".json"));
    EXPECT_FALSE(kovi_string_end_with_str(s.get(), ".JSON"));
    EXPECT_FALSE(kovi_string_end_with_str(s.get(), "x/ext/update.json"));
}

// A freshly allocated string reports empty, and get_cstr gives an empty C string rather than a
// null pointer. text_of depends on that.
TEST(StringRead, CharactersAndEmptiness) {
    String s = make("xyz");
    EXPECT_EQ(kovi_string_get_char(s.get(), 0), 'x');
    EXPECT_EQ(kovi_string_get_char(s.get(), 2), 'z');
    EXPECT_FALSE(kovi_string_empty(s.get()));
    String e(kovi_string_alloc());
    EXPECT_TRUE(kovi_string_empty(e.get()));
    EXPECT_EQ(text_of(e), "");
}

// The 36-character result cannot fit the 7 bytes of inline storage. printf must grow the string
// and return the full length without the terminator, not a count cut short by the old capacity.
TEST(StringFormat, PrintfLongerThanCapacityReturnsFullLength) {
    String s(kovi_string_alloc());
    const std::string expected = "value 1234567890 and 3.142 with text";
    // The literal is unsigned long, to match %lu in a variadic call.
    const int length =
        kovi_string_printf(s.get(), "value %lu and %.3f with %s", 1234567890ul, 3.14159, "text");
    EXPECT_EQ(length, static_cast<int>(expected.size()));
    EXPECT_EQ(text_of(s), expected);
}

// printf replaces the whole text, however long it was, and returns only the new length: "7" gives
// 1.
TEST(StringFormat, PrintfReplacesTheText) {
    String s = make("previous contents that are long");
    EXPECT_EQ(kovi_string_printf(s.get(), "%d", 7), 1);
    EXPECT_EQ(text_of(s), "7");
}

// cat_printf returns the number of characters appended (2 for "42"), not the new total of 5.
TEST(StringFormat, CatPrintfAppendsAndReturnsAppendedLength) {
    String s = make("abc");
    EXPECT_EQ(kovi_string_cat_printf(s.get(), "%d", 42), 2);
    EXPECT_EQ(text_of(s), "abc42");
}

// %02x pads 10 to the two digits "0a".
TEST(StringFormat, AllocPrintf) {
    String s(kovi_string_alloc_printf("%s-%02x", "id", 10));
    EXPECT_EQ(text_of(s), "id-0a");
}

// After set and cat, s owns its own copy. Changing source afterwards must not show through.
TEST(StringCopy, SetAndCatCopyTheSource) {
    String source = make("source text");
    String s = make("x");
    kovi_string_set(s.get(), source.get());
    kovi_string_cat(s.get(), source.get());
    kovi_string_set_str(source.get(), "changed");
    EXPECT_EQ(text_of(s), "source textsource text");
}

// Six characters plus the terminator fill exactly the 7 inline bytes. One more character needs 8,
// and 8 × 1.5 gives 12.
TEST(StringStorage, ShortTextsStayInsideTheObject) {
    String s = make("123456");
    EXPECT_EQ(kovi_string_capacity(s.get()), 7u);
    kovi_string_push_back(s.get(), '7');
    // Required 8 bytes: one and a half times that.
    EXPECT_EQ(kovi_string_capacity(s.get()), 12u);
    EXPECT_EQ(text_of(s), "1234567");
}

// Growth rounds down: 21 × 1.5 = 31.5 gives 31. Adding 10 characters needs exactly 31, so the
// block stays. One more needs 32, which gives 48. Cutting to one character keeps 48, and only
// reset returns to the 7 inline bytes.
TEST(StringStorage, BlockGrowsByHalfTheRequiredSizeAndNeverShrinksByItself) {
    String s(kovi_string_alloc());
    kovi_string_set_str(s.get(), std::string(20, 'a').c_str());
    EXPECT_EQ(kovi_string_capacity(s.get()), 31u); // 21 × 1.5
    kovi_string_cat_str(s.get(), "bbbbbbbbbb");    // 31 required: fits exactly
    EXPECT_EQ(kovi_string_capacity(s.get()), 31u);
    kovi_string_push_back(s.get(), 'c'); // 32 required
    EXPECT_EQ(kovi_string_capacity(s.get()), 48u);
    kovi_string_left(s.get(), 1);
    EXPECT_EQ(kovi_string_capacity(s.get()), 48u);
    kovi_string_reset(s.get());
    EXPECT_EQ(kovi_string_capacity(s.get()), 7u);
}

// Reserve sets the capacity exactly, with no 1.5 factor, but never below text plus terminator. For
// "hello world" that floor is 12. After cutting to "hell", the 5 needed bytes fit inline, so
// reserve(0) goes back to 7.
TEST(StringStorage, ReserveSetsCapacityButNotBelowTheText) {
    String s = make("hello world");
    kovi_string_reserve(s.get(), 100);
    EXPECT_EQ(kovi_string_capacity(s.get()), 100u);
    kovi_string_reserve(s.get(), 3);
    EXPECT_EQ(kovi_string_capacity(s.get()), 12u);
    EXPECT_EQ(text_of(s), "hello world");
    kovi_string_left(s.get(), 4);
    kovi_string_reserve(s.get(), 0);
    EXPECT_EQ(kovi_string_capacity(s.get()), 7u);
    EXPECT_EQ(text_of(s), "hell");
}

} // namespace
