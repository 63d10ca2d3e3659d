#include "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace DuzezorEduzu {

namespace {

// A window is one model call's frames x speakers (or features); past this it only allocates, and the
// product frames x width must not wrap.
constexpr std::size_t maxWindowValues = std::size_t{1} << 24;
// Reserving is a hint: room past this is made as windows arrive.
constexpr std::size_t maxReservedValues = std::size_t{1} << 24;

std::size_t checkedFramesPerWindow(std::size_t framesPerWindow, std::size_t width) {
    if (width != 0 && framesPerWindow > maxWindowValues / width)
        throw std::length_error("WindowFrameRows: framesPerWindow " + std::to_string(framesPerWindow) +
                                " x width " + std::to_string(width) + " is more than " +
                                std::to_string(maxWindowValues) + " values a window");
    return framesPerWindow;
}

} // namespace

WindowFrameRows::WindowFrameRows(std::size_t framesPerWindow, std::size_t width)
    : frames_(checkedFramesPerWindow(framesPerWindow, width)), width_(width) {}

void WindowFrameRows::reserve(std::size_t windows) {
    const std::size_t perWindow = frames_ * width_;
    if (perWindow > 0)
        values_.reserve(std::min(windows, maxReservedValues / perWindow) * perWindow);
}

std::span<float> WindowFrameRows::appendWindow() {
    const std::size_t first = values_.size();
    values_.resize(first + frames_ * width_, 0.0f);
    ++windows_;
    return std::span<float>(values_).subspan(first);
}

void WindowFrameRows::appendWindow(const std::vector<std::vector<float>> &rows) {
    const auto values = appendWindow();
    for (std::size_t f = 0; f < std::min(rows.size(), frames_); ++f) {
        const auto &row = rows[f];
        std::copy_n(row.begin(), std::min(row.size(), width_),
                    values.begin() + static_cast<std::ptrdiff_t>(f * width_));
    }
}

std::size_t WindowFrameRows::offsetOf(std::size_t window, std::size_t frame) const {
    if (window >= windows_ || frame >= frames_)
        throw std::out_of_range("frame row " + std::to_string(window) + "/" + std::to_string(frame) +
                                " outside " + std::to_string(windows_) + " windows of " +
                                std::to_string(frames_) + " frames");
    return (window * frames_ + frame) * width_;
}

std::span<const float> WindowFrameRows::window(std::size_t window) const {
    if (window >= windows_)
        throw std::out_of_range("window " + std::to_string(window) + " outside " + std::to_string(windows_) +
                                " windows");
    return std::span<const float>(values_).subspan(window * frames_ * width_, frames_ * width_);
}

std::span<float> WindowFrameRows::window(std::size_t window) {
    const auto values = std::as_const(*this).window(window);
    return std::span<float>(values_).subspan(static_cast<std::size_t>(values.data() - values_.data()), values.size());
}

std::span<const float> WindowFrameRows::row(std::size_t window, std::size_t frame) const {
    return std::span<const float>(values_).subspan(offsetOf(window, frame), width_);
}

std::span<float> WindowFrameRows::row(std::size_t window, std::size_t frame) {
    return std::span<float>(values_).subspan(offsetOf(window, frame), width_);
}

WindowFrameRows WindowFrameRows::windowCopy(std::size_t window) const {
    const auto values = this->window(window);
    WindowFrameRows copy(frames_, width_);
    copy.values_.assign(values.begin(), values.end());
    copy.windows_ = 1;
    return copy;
}

WindowFrameRows WindowFrameRows::singleWindow(const std::vector<std::vector<float>> &rows) {
    WindowFrameRows window(rows.size(), rows.empty() ? 0 : rows.front().size());
    window.appendWindow(rows);
    return window;
}

} // namespace DuzezorEduzu
