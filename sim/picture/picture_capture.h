#pragma once
// Captures what one display shows as PNG files in a folder. "every" keeps each distinct frame as
// <name>-<sequence>.png (a frame equal to the one before is not written again); "last" writes the
// frame shown at the end of the run as <name>.png.
#include "picture.h"

#include <cstddef>
#include <optional>
#include <string>

namespace sim {

enum class CapturePolicy {
    EveryDistinctFrame,
    LastFrame,
};

/// "every" or "last"; nothing for any other text.
std::optional<CapturePolicy> capture_policy_from_text(const std::string& text);

class PictureCapture {
  public:
    PictureCapture(std::string folder, std::string name, CapturePolicy policy);

    /// A frame the display now shows. Returns an empty text, or why a file could not be written.
    std::string frame(const Picture& picture);
    /// The end of the run: writes the last frame under the "last" policy.
    std::string finish();

    /// Files written so far.
    size_t files_written() const { return files_written_; }
    /// The path the next file of this capture goes to.
    std::string next_path() const;

  private:
    std::string write(const Picture& picture);

    std::string folder_;
    std::string name_;
    CapturePolicy policy_;
    std::optional<Picture> last_;
    size_t files_written_ = 0;
};

} // namespace sim
