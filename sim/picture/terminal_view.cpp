#include "terminal_view.h"

#include <algorithm>
#include <optional>

namespace sim {
namespace {

constexpr const char* kUpperHalfBlock = "\u2580";
constexpr const char* kReset = "\x1b[0m";
constexpr size_t kGapCells = 2;

std::string colour_code(int layer, const Rgb& colour) {
    return "\x1b[" + std::to_string(layer) + ";2;" + std::to_string(colour.red) + ";" +
           std::to_string(colour.green) + ";" + std::to_string(colour.blue) + "m";
}

/// Appends a colour's escape code only when it differs from the one the line last set.
class LineWriter {
  public:
    explicit LineWriter(std::string& text) : text_(text) {}

    void cell(const Rgb& top, const std::optional<Rgb>& bottom) {
        set(foreground_, colour_code(38, top));
        set(background_, bottom ? colour_code(48, *bottom) : std::string("\x1b[49m"));
        text_ += kUpperHalfBlock;
    }

    void spaces(size_t count) {
        if (!foreground_.empty()) {
            text_ += kReset;
            foreground_.clear();
            background_.clear();
        }
        text_.append(count, ' ');
    }

    void end() {
        text_ += kReset;
        text_ += '\n';
    }

  private:
    void set(std::string& current, std::string code) {
        if (current != code) {
            text_ += code;
            current = std::move(code);
        }
    }

    std::string& text_;
    std::string foreground_; // empty: the terminal's own colours
    std::string background_;
};

} // namespace

std::string terminal_half_blocks(const std::vector<const Picture*>& pictures) {
    uint32_t tallest = 0;
    for (const Picture* picture : pictures) {
        tallest = std::max(tallest, picture->height);
    }
    std::string text;
    for (uint32_t y = 0; y < tallest; y += 2) {
        LineWriter line(text);
        for (size_t index = 0; index < pictures.size(); index++) {
            const Picture& picture = *pictures[index];
            if (index != 0) {
                line.spaces(kGapCells);
            }
            if (y >= picture.height) {
                line.spaces(picture.width);
                continue;
            }
            for (uint32_t x = 0; x < picture.width; x++) {
                const std::optional<Rgb> bottom = y + 1 < picture.height
                                                      ? std::optional<Rgb>(picture.at(x, y + 1))
                                                      : std::nullopt;
                line.cell(picture.at(x, y), bottom);
            }
        }
        line.end();
    }
    return text;
}

TerminalView::TerminalView(std::ostream& out, std::vector<Picture> displays)
    : out_(out), displays_(std::move(displays)) {
    uint32_t tallest = 0;
    for (const Picture& picture : displays_) {
        tallest = std::max(tallest, picture.height);
    }
    lines_ = (tallest + 1) / 2;
    // Clear the screen, then let only the lines below the view scroll, with the cursor there.
    out_ << "\x1b[2J\x1b[" << lines_ + 2 << "r\x1b[" << lines_ + 2 << ";1H";
    draw();
}

TerminalView::~TerminalView() {
    // The whole screen scrolls again; the cursor goes to its last line.
    out_ << "\x1b[r\x1b[999;1H" << std::flush;
}

void TerminalView::show(size_t index, const Picture& picture) {
    displays_.at(index) = picture;
    draw();
}

void TerminalView::draw() {
    std::vector<const Picture*> pictures;
    for (const Picture& picture : displays_) {
        pictures.push_back(&picture);
    }
    // Save the cursor, draw from the top left, and put the cursor back where the text goes.
    out_ << "\x1b"
            "7\x1b[1;1H"
         << terminal_half_blocks(pictures)
         << "\x1b"
            "8"
         << std::flush;
}

} // namespace sim
