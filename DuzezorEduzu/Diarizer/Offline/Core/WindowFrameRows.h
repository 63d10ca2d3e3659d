#pragma once
#include <cstddef>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Per-frame rows of one width for a run of equally long windows, kept window after window in one
// block: a frame costs its values and nothing more, which matters for hours of 17 ms frames.
class WindowFrameRows {
public:
    WindowFrameRows() = default;
    // Refuses (std::length_error) a window of more than 2^24 values.
    WindowFrameRows(std::size_t framesPerWindow, std::size_t width);

    std::size_t framesPerWindow() const { return frames_; }
    std::size_t width() const { return width_; }
    // Number of windows held.
    std::size_t size() const { return windows_; }
    bool empty() const { return windows_ == 0; }
    // Room for up to 2^24 values made at once; more is made as windows arrive.
    void reserve(std::size_t windows);

    // Adds a window of zeros and returns its values, frame after frame.
    std::span<float> appendWindow();
    // Adds a window given row by row: rows past the window's frames and values past the width are
    // left out, missing ones read as zeros.
    void appendWindow(const std::vector<std::vector<float>> &rows);

    // Windows and frames out of range throw std::out_of_range.
    std::span<const float> window(std::size_t window) const;
    std::span<float> window(std::size_t window);
    std::span<const float> row(std::size_t window, std::size_t frame) const;
    std::span<float> row(std::size_t window, std::size_t frame);
    // One window on its own, the form the chunks between the stages carry.
    WindowFrameRows windowCopy(std::size_t window) const;
    // One window from rows of any lengths: the width is the first row's length.
    static WindowFrameRows singleWindow(const std::vector<std::vector<float>> &rows);

private:
    std::size_t offsetOf(std::size_t window, std::size_t frame) const;

    std::vector<float> values_;
    std::size_t frames_ = 0;
    std::size_t width_ = 0;
    std::size_t windows_ = 0;
};

} // namespace DuzezorEduzu
