/*
 * Turns the frames a display shows into PNG files. frame() ignores a picture equal to the one it
 * holds and otherwise keeps it, writing it at once under the every-frame policy. Under the
 * last-frame policy only finish() writes, always to the same unnumbered path. The file counter
 * rises only after a successful write, so a failed write's number is tried again.
 */
#include "picture_capture.h"

#include <cstdio>

namespace sim {

std::optional<CapturePolicy> capture_policy_from_text(const std::string& text) {
    if (text == "every") {
        return CapturePolicy::EveryDistinctFrame;
    }
    if (text == "last") {
        return CapturePolicy::LastFrame;
    }
    return std::nullopt;
}

PictureCapture::PictureCapture(std::string folder, std::string name, CapturePolicy policy)
    : folder_(std::move(folder)), name_(std::move(name)), policy_(policy) {}

std::string PictureCapture::next_path() const {
    if (policy_ == CapturePolicy::LastFrame) {
        return folder_ + "/" + name_ + ".png";
    }
    char sequence[16];
    // Five-digit zero padding: after two files have been written the next path ends in
    // name-00002.png.
    std::snprintf(sequence, sizeof(sequence), "%05zu", files_written_);
    return folder_ + "/" + name_ + "-" + sequence + ".png";
}

std::string PictureCapture::frame(const Picture& picture) {
    if (last_ == picture) {
        return {};
    }
    last_ = picture;
    return policy_ == CapturePolicy::EveryDistinctFrame ? write(picture) : std::string{};
}

std::string PictureCapture::finish() {
    if (policy_ != CapturePolicy::LastFrame || !last_) {
        return {};
    }
    return write(*last_);
}

std::string PictureCapture::write(const Picture& picture) {
    std::string error = picture_write_png(picture, next_path());
    if (error.empty()) {
        files_written_++;
    }
    return error;
}

} // namespace sim
