// The five generated fonts: metrics, character sets and character maps; text measuring and
// line breaking.
#include "lvgl_test_support.h"

#include <string>
#include <vector>

namespace {

// Expected metrics, plus every character the font holds, listed in glyph-id order.
struct FontSpec {
    const char* name;
    const lv_font_t* font;
    int32_t line_height;
    int32_t base_line;
    int underline_position;
    int underline_thickness;
    std::vector<uint32_t> characters;
};

// Inclusive range followed by the extras; range(0x30, 0x3A, {0x68, 0x6D}) gives 11 + 2 = 13
// characters.
std::vector<uint32_t> range(uint32_t first, uint32_t last, std::vector<uint32_t> extra = {}) {
    std::vector<uint32_t> out;
    for (uint32_t c = first; c <= last; c++) {
        out.push_back(c);
    }
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

// A function-local static, so the table is built once on first call and returned by reference to
// ValuesIn.
const std::vector<FontSpec>& specs() {
    static const std::vector<FontSpec> table = {
        {"ark_numerals_regular_10",
         &lv_font_ark_numerals_regular_10,
         7,
         0,
         -1,
         1,
         range(0x30, 0x3A, {0x68, 0x6D})},
        {"ark_regular_10",
         &lv_font_ark_regular_10,
         10,
         2,
         -1,
         1,
         range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3})},
        {"ark_regular_20",
         &lv_font_ark_regular_20,
         20,
         4,
         -2,
         1,
         range(0x20, 0x7E, {0x25B6, 0x25B9, 0x25C3})},
        {"tiny5_8",
         &lv_font_tiny5_8,
         7,
         1,
         -1,
         1,
         range(0x20, 0x7E, {0x221E, 0x25B6, 0x25B9, 0x25C3})},
        {"tiny_6", &lv_font_tiny_6, 5, 1, 0, 0, range(0x20, 0x7F)},
    };
    return table;
}

class Fonts : public ::testing::TestWithParam<FontSpec> {};

// Beyond the metrics, every font must be 1 bit per pixel, with no kerning table, no fallback and
// no subpixel rendering.
TEST_P(Fonts, MetricsMatch) {
    const FontSpec& s = GetParam();
    EXPECT_EQ(s.line_height, s.font->line_height);
    EXPECT_EQ(s.line_height, lv_font_get_line_height(s.font));
    EXPECT_EQ(s.base_line, s.font->base_line);
    EXPECT_EQ(s.underline_position, s.font->underline_position);
    EXPECT_EQ(s.underline_thickness, s.font->underline_thickness);
    EXPECT_EQ(nullptr, s.font->fallback);
    EXPECT_EQ(LV_FONT_SUBPX_NONE, s.font->subpx);
    const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(s.font->dsc);
    EXPECT_EQ(1, dsc->bpp);
    EXPECT_EQ(nullptr, dsc->kern_dsc);
}

// Glyph ids run from 1 through the range and on through the extra characters; 0 is reserved.
TEST_P(Fonts, EveryCharacterHasTheNextGlyphId) {
    // For ark_numerals_regular_10, the characters 0x30 to 0x3A get ids 1 to 11, 0x68 gets 12 and
    // 0x6D gets 13.
    const FontSpec& s = GetParam();
    uint32_t expected_id = 1;
    for (uint32_t c : s.characters) {
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(s.font, &g, c, 0)) << std::hex << "U+" << c;
        EXPECT_EQ(expected_id, g.gid.index) << std::hex << "U+" << c;
        if (c != 0x7F) { // the delete control character is an empty glyph
            EXPECT_GT(g.adv_w, 0) << std::hex << "U+" << c;
        }
        expected_id++;
    }
    const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(s.font->dsc);
    // The reserved entry 0 must have zero advance and an empty box.
    const lv_font_fmt_txt_glyph_dsc_t& reserved = dsc->glyph_dsc[0];
    EXPECT_EQ(0u, reserved.adv_w);
    EXPECT_EQ(0, reserved.box_w);
    EXPECT_EQ(0, reserved.box_h);
}

TEST_P(Fonts, CharactersOutsideTheSetAreMissing) {
    const FontSpec& s = GetParam();
    // Code points just outside each range or next to an extra. Any that a font does contain are
    // skipped; for example, tiny_6 runs through 0x7F but not 0x80.
    for (uint32_t c : {0x1Fu, 0x80u, 0xE9u, 0x25B7u, 0x25C4u, 0x1F600u}) {
        if (std::find(s.characters.begin(), s.characters.end(), c) != s.characters.end()) {
            continue;
        }
        lv_font_glyph_dsc_t g;
        EXPECT_FALSE(lv_font_get_glyph_dsc(s.font, &g, c, 0)) << std::hex << "U+" << c;
    }
    lv_font_glyph_dsc_t g;
    // Code point 0 is never a glyph, even though glyph id 0 exists.
    EXPECT_FALSE(lv_font_get_glyph_dsc(s.font, &g, 0, 0));
}

TEST_P(Fonts, CharacterMapsAreARangeAndASparseList) {
    const FontSpec& s = GetParam();
    const auto* dsc = static_cast<const lv_font_fmt_txt_dsc_t*>(s.font->dsc);
    // The first map is one contiguous range that starts at the font's first character.
    ASSERT_GE(dsc->cmap_num, 1);
    EXPECT_EQ(LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY, dsc->cmaps[0].type);
    EXPECT_EQ(s.characters.front(), dsc->cmaps[0].range_start);
    // Only fonts with extra characters have the sparse map. Its ids continue after the range: 0x20
    // to 0x7E is 95 long, so the sparse ids start at 96.
    if (dsc->cmap_num == 2) {
        const lv_font_fmt_txt_cmap_t& sparse = dsc->cmaps[1];
        EXPECT_EQ(LV_FONT_FMT_TXT_CMAP_SPARSE_TINY, sparse.type);
        EXPECT_EQ(0, sparse.unicode_list[0]); // offsets from the first extra character
        EXPECT_EQ(dsc->cmaps[0].range_length + 1u, sparse.glyph_id_start);
    }
}

INSTANTIATE_TEST_SUITE_P(
    All,
    Fonts,
    ::testing::ValuesIn(specs()),
    [](const ::testing::TestParamInfo<FontSpec>& info) { return std::string(info.param.name); }
);

TEST(Text, SizeOfLinesAndBreaks) {
    const lv_font_t* font = &lv_font_ark_regular_10; // 6-pixel advance
    struct Case {
        const char* text;
        int32_t max_width;
        int32_t w;
        int32_t h;
    };
    // With a 6-pixel advance and 10-pixel lines: a trailing newline adds an empty line (20 high).
    // Width 42 fits "aaa bbb" and then "ccc". Width 30 puts one word per line. "abcdefgh" breaks
    // inside the word as 5 + 3. A single character wider than the limit still keeps its line.
    for (const Case& c :
         {Case{"", LV_COORD_MAX, 0, 10},
          Case{"abc", LV_COORD_MAX, 18, 10},
          Case{"ab\ncdef", LV_COORD_MAX, 24, 20},
          Case{"ab\n", LV_COORD_MAX, 12, 20},
          Case{"aaa bbb ccc", 42, 42, 20},
          Case{"aaa bbb ccc", 30, 18, 30},
          Case{"abcdefgh", 30, 30, 20},
          Case{"x", 1, 6, 10}}) {
        lv_point_t size;
        lv_text_get_size(&size, c.text, font, 0, 0, c.max_width, LV_TEXT_FLAG_NONE);
        EXPECT_EQ(c.w, size.x) << '"' << c.text << "\" in " << c.max_width;
        EXPECT_EQ(c.h, size.y) << '"' << c.text << "\" in " << c.max_width;
    }
    lv_point_t spaced;
    // Letter spacing falls only between characters: 6 + 2 + 6 = 14. Line spacing falls between
    // lines: 10 + 3 + 10 = 23.
    lv_text_get_size(&spaced, "ab\ncd", font, 2, 3, LV_COORD_MAX, LV_TEXT_FLAG_NONE);
    EXPECT_EQ(14, spaced.x);
    EXPECT_EQ(23, spaced.y);
}

TEST(Text, BrokenUtf8StillAdvances) {
    lv_point_t size;
    lv_text_get_size(
        &size, "a\xC3(\xE2\x96", &lv_font_ark_regular_10, 0, 0, LV_COORD_MAX, LV_TEXT_FLAG_NONE
    );
    EXPECT_EQ(12, size.x); // 'a' and '(' ; the stray bytes have no glyphs
    EXPECT_EQ(6, lv_text_get_width("\xE2\x96\xB9", 3, &lv_font_ark_regular_10, 0)); // U+25B9
}

} // namespace
