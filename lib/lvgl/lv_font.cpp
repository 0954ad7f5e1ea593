// Bitmap fonts in the text format (character maps, glyph descriptors, 1-bit bitmaps), UTF-8 and
// the measuring and breaking of text into lines.
#include "lv_private.h"

#include <cstring>

namespace {

// Maps a code point to a glyph id by trying each character map in order and returning the first
// hit. A result of 0 means the letter has no glyph, and letter 0 is never looked up.
uint32_t glyph_id(const lv_font_fmt_txt_dsc_t* fdsc, uint32_t letter) {
    if (letter == 0) {
        return 0;
    }
    for (uint32_t i = 0; i < fdsc->cmap_num; i++) {
        const lv_font_fmt_txt_cmap_t& cmap = fdsc->cmaps[i];
        const uint32_t rcp = letter - cmap.range_start; // wraps for letters below the range
        // Example: with range_start 0x20 and range_length 95, letter 0x41 gives rcp 0x21 and is in
        // range. Letter 0x10 wraps to a huge rcp and skips this map.
        if (rcp >= cmap.range_length) {
            continue;
        }
        switch (cmap.type) {
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY:
            // Glyph ids are consecutive here, so the id is the start plus the offset in the range.
            return cmap.glyph_id_start + rcp;
        case LV_FONT_FMT_TXT_CMAP_FORMAT0_FULL:
            // One byte per range entry holds the glyph id's offset from glyph_id_start.
            return cmap.glyph_id_start + static_cast<const uint8_t*>(cmap.glyph_id_ofs_list)[rcp];
        case LV_FONT_FMT_TXT_CMAP_SPARSE_TINY:
        case LV_FONT_FMT_TXT_CMAP_SPARSE_FULL: {
            const uint16_t* begin = cmap.unicode_list;
            const uint16_t* end = begin + cmap.list_length;
            // unicode_list holds offsets from range_start in ascending order, which the binary
            // search needs.
            const uint16_t* found = std::lower_bound(begin, end, rcp);
            if (found == end || *found != rcp) {
                // This continue sits inside the switch within the for loop, so it moves on to the
                // next character map.
                continue;
            }
            const auto idx = static_cast<uint32_t>(found - begin);
            if (cmap.type == LV_FONT_FMT_TXT_CMAP_SPARSE_TINY) {
                return cmap.glyph_id_start + idx;
            }
            // The full sparse form adds a 16-bit offset stored at the same index as the matched
            // code point.
            return cmap.glyph_id_start + static_cast<const uint16_t*>(cmap.glyph_id_ofs_list)[idx];
        }
        }
    }
    return 0;
}

// Letter 0 is excluded because strchr finds the string's own terminator when asked for 0.
bool is_break_char(uint32_t letter) {
    return letter < 0x80 && strchr(LV_TXT_BREAK_CHARS, static_cast<int>(letter)) != nullptr &&
           letter != 0;
}

bool is_line_end(uint32_t letter) {
    return letter == '\n' || letter == '\r';
}

} // namespace

// Trailing spaces and line ends are dropped before measuring. The space swallowed at a wrap, or
// the line feed that ends a line, therefore adds no width.
int32_t lv::text_line_width(
    const char* text, uint32_t length, const lv_font_t* font, int32_t letter_space
) {
    while (length > 0 && (text[length - 1] == ' ' || is_line_end(text[length - 1]))) {
        length--;
    }
    return lv_text_get_width(text, length, font, letter_space);
}

// Only the first letter selects the glyph. A missing glyph returns false, so lv_font_get_glyph_dsc
// can try the fallback font.
bool lv_font_get_glyph_dsc_fmt_txt(
    const lv_font_t* font,
    lv_font_glyph_dsc_t* dsc_out,
    uint32_t unicode_letter,
    uint32_t unicode_letter_next
) {
    (void)unicode_letter_next; // no kerning in these fonts
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(font->dsc);
    const uint32_t gid = glyph_id(fdsc, unicode_letter);
    if (gid == 0) {
        return false;
    }
    const lv_font_fmt_txt_glyph_dsc_t& g = fdsc->glyph_dsc[gid];
    dsc_out->resolved_font = font;
    // Rounds 1/16-pixel units to the nearest pixel: adv_w 88 (5.5 px) gives (88 + 8) >> 4 = 6.
    dsc_out->adv_w = static_cast<uint16_t>((g.adv_w + 8) >> 4);
    dsc_out->box_w = g.box_w;
    dsc_out->box_h = g.box_h;
    dsc_out->ofs_x = g.ofs_x;
    dsc_out->ofs_y = g.ofs_y;
    dsc_out->format = LV_FONT_GLYPH_FORMAT_A1;
    dsc_out->is_placeholder = 0;
    dsc_out->gid.index = gid;
    return true;
}

// Needs gid.index and resolved_font as set by lv_font_get_glyph_dsc_fmt_txt. The result points
// into the font's own bitmap data.
const void* lv_font_get_bitmap_fmt_txt(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    (void)draw_buf; // 1-bit glyphs are read in place
    const auto* fdsc = static_cast<const lv_font_fmt_txt_dsc_t*>(g_dsc->resolved_font->dsc);
    return &fdsc->glyph_bitmap[fdsc->glyph_dsc[g_dsc->gid.index].bitmap_index];
}

bool lv_font_get_glyph_dsc(
    const lv_font_t* font, lv_font_glyph_dsc_t* dsc_out, uint32_t letter, uint32_t letter_next
) {
    // Zeroing first leaves every field a font does not set at 0. resolved_font stays null when no
    // font in the chain has the letter.
    lv_memzero(dsc_out, sizeof(*dsc_out));
    for (const lv_font_t* f = font; f != nullptr; f = f->fallback) {
        if (f->get_glyph_dsc(f, dsc_out, letter, letter_next)) {
            return true;
        }
    }
    return false;
}

// Dispatches to the font that held the glyph, so it must follow a successful lv_font_get_glyph_dsc
// on the same descriptor.
const void* lv_font_get_glyph_bitmap(lv_font_glyph_dsc_t* g_dsc, lv_draw_buf_t* draw_buf) {
    const lv_font_t* font = g_dsc->resolved_font;
    return font->get_glyph_bitmap(g_dsc, draw_buf);
}

uint16_t lv_font_get_glyph_width(const lv_font_t* font, uint32_t letter, uint32_t letter_next) {
    lv_font_glyph_dsc_t g;
    // A letter that no font in the fallback chain has counts as zero width.
    return lv_font_get_glyph_dsc(font, &g, letter, letter_next) ? g.adv_w : 0;
}

int32_t lv_font_get_line_height(const lv_font_t* font) {
    return font->line_height;
}

// Decodes one UTF-8 sequence at *i and advances *i past it. Example: bytes C3 A9 give (0x03 << 6)
// | 0x29 = 0xE9, and *i grows by 2. A lead byte without its continuation bytes, such as C3 before
// a terminator, falls to the single-byte case. The short-circuit checks stop reading at the first
// byte that is not a continuation.
uint32_t lv::utf8_next(const char* text, uint32_t* i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    const uint8_t c = s[*i];
    auto continuation = [&](uint32_t k) { return (s[*i + k] & 0xC0) == 0x80; };
    if (c < 0x80) {
        (*i)++;
        return c;
    }
    if ((c & 0xE0) == 0xC0 && continuation(1)) {
        uint32_t letter = ((c & 0x1Fu) << 6) | (s[*i + 1] & 0x3Fu);
        *i += 2;
        return letter;
    }
    if ((c & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
        uint32_t letter = ((c & 0x0Fu) << 12) | ((s[*i + 1] & 0x3Fu) << 6) | (s[*i + 2] & 0x3Fu);
        *i += 3;
        return letter;
    }
    if ((c & 0xF8) == 0xF0 && continuation(1) && continuation(2) && continuation(3)) {
        uint32_t letter = ((c & 0x07u) << 18) | ((s[*i + 1] & 0x3Fu) << 12) |
                          ((s[*i + 2] & 0x3Fu) << 6) | (s[*i + 3] & 0x3Fu);
        *i += 4;
        return letter;
    }
    (*i)++; // a stray byte stands for itself, so broken text still advances
    return c;
}

// Returns how many bytes form the first line, line end included; the caller adds this to its start
// to reach the next line. A line breaks after the last break character that fit, or before the
// overflowing letter when none did. The first letter is taken even if wider than max_width, so
// each call advances by at least one letter.
uint32_t lv::text_next_line(
    const char* text,
    uint32_t length,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t max_width,
    lv_text_flag_t flag
) {
    if ((flag & LV_TEXT_FLAG_EXPAND) != 0) {
        max_width = LV_COORD_MAX;
    }
    uint32_t i = 0;
    int32_t line_w = 0;
    uint32_t letters = 0;
    uint32_t after_last_break = 0;
    while (i < length) {
        const uint32_t letter_start = i;
        const uint32_t letter = utf8_next(text, &i);
        if (letter == '\n') {
            return i;
        }
        if (letter == '\r') {
            // A CR LF pair ends one line rather than two.
            return i < length && text[i] == '\n' ? i + 1 : i;
        }
        uint32_t peek = i;
        const uint32_t next = i < length ? utf8_next(text, &peek) : 0;
        const int32_t w = lv_font_get_glyph_width(font, letter, next);
        // Example: glyph widths 5, 5, 5 with letter_space 1 give line widths 5, then 11, then 17.
        const int32_t new_w = line_w + (letters > 0 ? letter_space : 0) + w;
        if (new_w > max_width && letters > 0) {
            if (letter == ' ') {
                return i; // a space at the end of a full line is swallowed by the break
            }
            // A nonzero after_last_break means a break character fit on this line, and breaking
            // after it keeps the following word whole.
            return after_last_break > 0 ? after_last_break : letter_start;
        }
        line_w = new_w;
        letters++;
        if (is_break_char(letter)) {
            after_last_break = i;
        }
    }
    return length;
}

// Counts letters up to length or a terminator, whichever comes first. letter_space is added only
// between letters, so three letters add 2 * letter_space.
int32_t
lv_text_get_width(const char* txt, uint32_t length, const lv_font_t* font, int32_t letter_space) {
    int32_t width = 0;
    uint32_t letters = 0;
    uint32_t i = 0;
    while (i < length && txt[i] != '\0') {
        const uint32_t letter = lv::utf8_next(txt, &i);
        uint32_t peek = i;
        const uint32_t next = i < length ? lv::utf8_next(txt, &peek) : 0;
        width += lv_font_get_glyph_width(font, letter, next);
        letters++;
    }
    if (letters > 1) {
        width += static_cast<int32_t>(letters - 1) * letter_space;
    }
    return width;
}

// Example with line_height 12 and line_space 2: "ab\ncd" gives two lines, so y = 28 - 2 = 26.
// "ab\n" gives one line plus the empty last one, also 26. An empty text still reports one line
// height, 12.
void lv_text_get_size(
    lv_point_t* size_res,
    const char* text,
    const lv_font_t* font,
    int32_t letter_space,
    int32_t line_space,
    int32_t max_width,
    lv_text_flag_t flag
) {
    size_res->x = 0;
    size_res->y = 0;
    if (text == nullptr || font == nullptr) {
        return;
    }
    const auto length = static_cast<uint32_t>(strlen(text));
    const int32_t line_h = font->line_height + line_space;
    uint32_t start = 0;
    while (start < length) {
        const uint32_t n =
            lv::text_next_line(text + start, length - start, font, letter_space, max_width, flag);
        size_res->x =
            std::max(size_res->x, lv::text_line_width(text + start, n, font, letter_space));
        size_res->y += line_h;
        start += n;
    }
    // A text ending in a line feed has an empty last line.
    if (length > 0 && is_line_end(text[length - 1])) {
        size_res->y += line_h;
    }
    // Only the last line lacks the line_space that follows it. A zero height means nothing was
    // measured, and the result is then one bare line height.
    size_res->y = size_res->y == 0 ? font->line_height : size_res->y - line_space;
}
