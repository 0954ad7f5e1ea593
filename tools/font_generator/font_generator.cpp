// Turns a font file that FreeType can read into a C source holding a 1-bit bitmap font in the
// text-format layout of the graphics core: glyph 0 reserved, one contiguous character range and
// optionally a sparse list of extra characters stored as offsets from the first extra one.
//
// font_generator --source FILE --name NAME --line-height N --base-line N
//                --underline-position N --underline-thickness N --range FIRST-LAST
//                [--extra CP,CP,...] [--fallback FILE] [--blank CP,CP,...] [--pixel-size N]
//                [--shift-down N] --output FILE
//
// --shift-down moves every glyph down by N rows: a source font whose capitals are taller than the
// line box above the base line then keeps them whole, and only descenders reach below the box.
//
// Code points are hexadecimal (0x20) or decimal. A character missing from the source font is taken
// from the fallback font; one missing from both is an error unless it is listed as blank (a control
// character, kept as an empty glyph that does not advance): the character set of every font is
// fixed and a silent gap would only show on the device.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string source;
    std::string fallback;
    std::string name;
    std::string output;
    int pixel_size = 0;
    int line_height = -1;
    int base_line = -1;
    int underline_position = 0;
    int underline_thickness = 0;
    int shift_down = 0;
    uint32_t range_first = 0;
    uint32_t range_last = 0;
    std::vector<uint32_t> extra;
    std::vector<uint32_t> blank;
};

struct Glyph {
    uint32_t bitmap_index = 0;
    uint32_t adv_w = 0; // in 1/16 pixel
    int box_w = 0;
    int box_h = 0;
    int ofs_x = 0;
    int ofs_y = 0;
};

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "font_generator: %s\n", message.c_str());
    std::exit(1);
}

long parse_number(const std::string& text, const char* what) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') {
        fail(std::string("bad ") + what + ": '" + text + "'");
    }
    return value;
}

std::vector<uint32_t> parse_list(const std::string& text) {
    std::vector<uint32_t> list;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        list.push_back(static_cast<uint32_t>(parse_number(item, "character")));
    }
    return list;
}

Options parse_options(int argc, char** argv) {
    Options options;
    std::map<std::string, std::string> values;
    for (int i = 1; i < argc; i += 2) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0 || i + 1 >= argc) {
            fail("expected --option value pairs, got '" + key + "'");
        }
        values[key.substr(2)] = argv[i + 1];
    }
    auto take = [&](const char* key, bool required) -> std::string {
        auto it = values.find(key);
        if (it == values.end()) {
            if (required) {
                fail(std::string("missing --") + key);
            }
            return {};
        }
        std::string value = it->second;
        values.erase(it);
        return value;
    };
    options.source = take("source", true);
    options.name = take("name", true);
    options.output = take("output", true);
    options.line_height = static_cast<int>(parse_number(take("line-height", true), "line height"));
    options.base_line = static_cast<int>(parse_number(take("base-line", true), "base line"));
    options.underline_position =
        static_cast<int>(parse_number(take("underline-position", true), "underline position"));
    options.underline_thickness =
        static_cast<int>(parse_number(take("underline-thickness", true), "underline thickness"));
    std::string shift = take("shift-down", false);
    if (!shift.empty()) {
        options.shift_down = static_cast<int>(parse_number(shift, "shift"));
    }
    std::string size = take("pixel-size", false);
    if (!size.empty()) {
        options.pixel_size = static_cast<int>(parse_number(size, "pixel size"));
    }
    std::string range = take("range", true);
    auto dash = range.find('-');
    if (dash == std::string::npos) {
        fail("range must be FIRST-LAST");
    }
    options.range_first = static_cast<uint32_t>(parse_number(range.substr(0, dash), "range"));
    options.range_last = static_cast<uint32_t>(parse_number(range.substr(dash + 1), "range"));
    if (options.range_last < options.range_first) {
        fail("range ends before it starts");
    }
    options.fallback = take("fallback", false);
    options.extra = parse_list(take("extra", false));
    options.blank = parse_list(take("blank", false));
    if (!std::is_sorted(options.extra.begin(), options.extra.end()) ||
        std::adjacent_find(options.extra.begin(), options.extra.end()) != options.extra.end()) {
        fail("extra characters must be given in ascending order without repeats");
    }
    if (!options.extra.empty() && options.extra.front() <= options.range_last) {
        fail("extra characters must follow the range");
    }
    if (!values.empty()) {
        fail("unknown option --" + values.begin()->first);
    }
    return options;
}

// Appends bits row after row without padding between rows; each glyph starts on a byte.
class BitWriter {
  public:
    void begin_glyph() { bit_ = 0; }
    void put(bool on) {
        if (bit_ % 8 == 0) {
            bytes_.push_back(0);
        }
        if (on) {
            bytes_.back() |= static_cast<uint8_t>(0x80u >> (bit_ % 8));
        }
        bit_++;
    }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    uint32_t bit_ = 0;
};

class Face {
  public:
    Face(FT_Library library, const std::string& path, int pixel_size) {
        if (FT_New_Face(library, path.c_str(), 0, &face_) != 0) {
            fail("cannot open font '" + path + "'");
        }
        if (face_->num_fixed_sizes > 0 && pixel_size == 0) {
            FT_Select_Size(face_, 0);
        } else if (pixel_size > 0) {
            FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixel_size));
        } else {
            fail("a scalable font needs --pixel-size");
        }
    }
    ~Face() { FT_Done_Face(face_); }
    Face(const Face&) = delete;
    Face& operator=(const Face&) = delete;

    // Loads the character into the face's glyph slot; false when the font lacks it.
    bool load(uint32_t code_point) {
        FT_UInt index = FT_Get_Char_Index(face_, code_point);
        if (index == 0) {
            return false;
        }
        if (FT_Load_Glyph(
                face_, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME
            ) != 0) {
            fail("cannot render glyph");
        }
        return true;
    }
    FT_GlyphSlot slot() const { return face_->glyph; }

  private:
    FT_Face face_ = nullptr;
};

class Library {
  public:
    Library() {
        if (FT_Init_FreeType(&library_) != 0) {
            fail("cannot start FreeType");
        }
    }
    ~Library() { FT_Done_FreeType(library_); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    FT_Library get() const { return library_; }

  private:
    FT_Library library_ = nullptr;
};

// Crops the rendered glyph to its ink and appends its bits.
Glyph store(FT_GlyphSlot slot, int shift_down, BitWriter& bits) {
    const FT_Bitmap& bitmap = slot->bitmap;
    auto pixel = [&](int x, int y) {
        const uint8_t* row = bitmap.buffer + y * bitmap.pitch;
        return (row[x / 8] & (0x80 >> (x % 8))) != 0;
    };
    int left = static_cast<int>(bitmap.width);
    int right = -1;
    int top = static_cast<int>(bitmap.rows);
    int bottom = -1;
    for (int y = 0; y < static_cast<int>(bitmap.rows); y++) {
        for (int x = 0; x < static_cast<int>(bitmap.width); x++) {
            if (pixel(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    Glyph glyph;
    glyph.bitmap_index = bits.size();
    glyph.adv_w = static_cast<uint32_t>(slot->advance.x >> 6) * 16;
    if (right < 0) {
        return glyph; // blank glyph such as the space: advance only
    }
    glyph.box_w = right - left + 1;
    glyph.box_h = bottom - top + 1;
    glyph.ofs_x = slot->bitmap_left + left;
    glyph.ofs_y = slot->bitmap_top - bottom - 1 - shift_down;
    bits.begin_glyph();
    for (int y = top; y <= bottom; y++) {
        for (int x = left; x <= right; x++) {
            bits.put(pixel(x, y));
        }
    }
    return glyph;
}

void write_source(const Options& options, const std::vector<Glyph>& glyphs, const BitWriter& bits) {
    std::ofstream out(options.output);
    if (!out) {
        fail("cannot write '" + options.output + "'");
    }
    const std::string& n = options.name;
    out << "/* Generated by tools/font_generator from " << options.source
        << "; do not edit. */\n#include \"lvgl.h\"\n\n";
    out << "static const uint8_t " << n << "_bitmap[] = {";
    for (size_t i = 0; i < bits.bytes().size(); i++) {
        out << (i % 16 == 0 ? "\n    " : " ") << "0x" << std::hex
            << static_cast<int>(bits.bytes()[i]) << std::dec << ",";
    }
    out << "\n    0x00};\n\n";
    out << "static const lv_font_fmt_txt_glyph_dsc_t " << n << "_glyph_dsc[] = {\n";
    out << "    {.bitmap_index = 0, .adv_w = 0, .box_w = 0, .box_h = 0, .ofs_x = 0, .ofs_y = 0},\n";
    for (const Glyph& g : glyphs) {
        out << "    {.bitmap_index = " << g.bitmap_index << ", .adv_w = " << g.adv_w
            << ", .box_w = " << g.box_w << ", .box_h = " << g.box_h << ", .ofs_x = " << g.ofs_x
            << ", .ofs_y = " << g.ofs_y << "},\n";
    }
    out << "};\n\n";
    const uint32_t range_length = options.range_last - options.range_first + 1;
    if (!options.extra.empty()) {
        out << "static const uint16_t " << n << "_unicode_list[] = {";
        for (uint32_t cp : options.extra) {
            out << " 0x" << std::hex << (cp - options.extra.front()) << std::dec << ",";
        }
        out << " };\n\n";
    }
    out << "static const lv_font_fmt_txt_cmap_t " << n << "_cmaps[] = {\n";
    out << "    {.range_start = " << options.range_first << ", .range_length = " << range_length
        << ", .glyph_id_start = 1, .unicode_list = NULL, .glyph_id_ofs_list = NULL, "
           ".list_length = 0, .type = LV_FONT_FMT_TXT_CMAP_FORMAT0_TINY},\n";
    if (!options.extra.empty()) {
        out << "    {.range_start = " << options.extra.front()
            << ", .range_length = " << (options.extra.back() - options.extra.front() + 1)
            << ", .glyph_id_start = " << (range_length + 1) << ", .unicode_list = " << n
            << "_unicode_list, .glyph_id_ofs_list = NULL, .list_length = " << options.extra.size()
            << ", .type = LV_FONT_FMT_TXT_CMAP_SPARSE_TINY},\n";
    }
    out << "};\n\n";
    out << "static const lv_font_fmt_txt_dsc_t " << n << "_dsc = {\n"
        << "    .glyph_bitmap = " << n << "_bitmap,\n"
        << "    .glyph_dsc = " << n << "_glyph_dsc,\n"
        << "    .cmaps = " << n << "_cmaps,\n"
        << "    .kern_dsc = NULL,\n    .kern_scale = 0,\n"
        << "    .cmap_num = " << (options.extra.empty() ? 1 : 2) << ",\n"
        << "    .bpp = 1,\n    .kern_classes = 0,\n"
        << "    .bitmap_format = LV_FONT_FMT_TXT_PLAIN,\n};\n\n";
    out << "const lv_font_t " << n << " = {\n"
        << "    .get_glyph_dsc = lv_font_get_glyph_dsc_fmt_txt,\n"
        << "    .get_glyph_bitmap = lv_font_get_bitmap_fmt_txt,\n"
        << "    .line_height = " << options.line_height << ",\n"
        << "    .base_line = " << options.base_line << ",\n"
        << "    .subpx = LV_FONT_SUBPX_NONE,\n    .kerning = LV_FONT_KERNING_NONE,\n"
        << "    .underline_position = " << options.underline_position << ",\n"
        << "    .underline_thickness = " << options.underline_thickness << ",\n"
        << "    .dsc = &" << n << "_dsc,\n    .fallback = NULL,\n    .user_data = NULL,\n};\n";
    if (!out.good()) {
        fail("cannot write '" + options.output + "'");
    }
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse_options(argc, argv);
    Library library;
    Face source(library.get(), options.source, options.pixel_size);
    std::unique_ptr<Face> fallback;
    if (!options.fallback.empty()) {
        fallback = std::make_unique<Face>(library.get(), options.fallback, options.pixel_size);
    }
    std::vector<uint32_t> characters;
    for (uint32_t cp = options.range_first; cp <= options.range_last; cp++) {
        characters.push_back(cp);
    }
    characters.insert(characters.end(), options.extra.begin(), options.extra.end());

    BitWriter bits;
    std::vector<Glyph> glyphs;
    for (uint32_t cp : characters) {
        if (source.load(cp)) {
            glyphs.push_back(store(source.slot(), options.shift_down, bits));
        } else if (fallback && fallback->load(cp)) {
            glyphs.push_back(store(fallback->slot(), options.shift_down, bits));
        } else if (std::find(options.blank.begin(), options.blank.end(), cp) != options.blank.end()) {
            glyphs.push_back(Glyph{.bitmap_index = bits.size()});
        } else {
            char text[64];
            std::snprintf(text, sizeof text, "no source font has a glyph for U+%04X", cp);
            fail(text);
        }
    }
    write_source(options, glyphs, bits);
    return 0;
}
