#pragma once
// The displays live on a terminal with true colour: each character cell is an upper half block
// whose foreground is the upper pixel and whose background the lower, so a picture of H rows
// takes (H + 1) / 2 lines. The displays stand side by side, top-aligned, two cells apart.
#include "picture.h"

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace sim {

/// The pictures side by side as lines of half blocks, each line ending with an attribute reset
/// and a line feed. A colour is given only where it changes from the cell before on the line; a
/// lower half beyond a picture's last row is the terminal's own background, and beside a shorter
/// picture stand plain spaces.
std::string terminal_half_blocks(const std::vector<const Picture*>& pictures);

/// Keeps the top of the terminal for the displays and lets the text printed meanwhile (the
/// console) scroll in the lines beneath them.
class TerminalView {
  public:
    /// One blank picture per display, in the order they stand.
    TerminalView(std::ostream& out, std::vector<Picture> displays);
    ~TerminalView();

    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    /// Display `index` now shows `picture` (of that display's size): the view is drawn again.
    void show(size_t index, const Picture& picture);

  private:
    void draw();

    std::ostream& out_;
    std::vector<Picture> displays_;
    size_t lines_ = 0;
};

} // namespace sim
