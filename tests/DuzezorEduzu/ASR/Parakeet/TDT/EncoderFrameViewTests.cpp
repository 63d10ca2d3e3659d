#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

using namespace DuzezorEduzu;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Value of (frame, hidden) in the test encoders: easy to recognise after a copy.
float code(std::int64_t frame, std::int64_t hidden) {
    return static_cast<float>(frame * 10000 + hidden);
}

// An encoder output in either layout, with `pad` extra floats after each innermost row.
std::shared_ptr<MLMultiArray> encoderOutput(bool hiddenFirst, std::int64_t hidden, std::int64_t frames,
                                            std::int64_t pad = 0) {
    const std::int64_t inner = hiddenFirst ? frames : hidden;
    const std::int64_t outer = hiddenFirst ? hidden : frames;
    const std::int64_t row = inner + pad;
    auto *memory = new float[static_cast<std::size_t>(outer * row)]();
    std::vector<std::int64_t> shape = hiddenFirst ? std::vector<std::int64_t>{1, hidden, frames}
                                                  : std::vector<std::int64_t>{1, frames, hidden};
    auto array = std::make_shared<MLMultiArray>(memory, shape, MLMultiArrayDataType::Float32,
                                                std::vector<std::int64_t>{outer * row, row, 1},
                                                [](void *p) { delete[] static_cast<float *>(p); });
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t h = 0; h < hidden; ++h) {
            array->setValue(hiddenFirst ? std::vector<std::int64_t>{0, h, f}
                                        : std::vector<std::int64_t>{0, f, h},
                            code(f, h));
        }
    }
    return array;
}

std::string frameViewFailure(const std::function<void()> &action) {
    try {
        action();
    } catch (const ASRError &error) {
        EXPECT_EQ(error.errorCase(), ASRError::Case::processingFailed);
        return error.message();
    }
    return "<no error>";
}

} // namespace

TEST(EncoderFrameView, ReadsBothLayoutsWithPaddedStrides) {
    for (bool hiddenFirst : {true, false}) {
        for (std::int64_t pad : {0, 5}) {
            const auto array = encoderOutput(hiddenFirst, 8, 6, pad);
            const EncoderFrameView view(array, 6, 8);
            EXPECT_EQ(view.hiddenAxis(), hiddenFirst ? 1 : 2);
            EXPECT_EQ(view.timeAxis(), hiddenFirst ? 2 : 1);
            EXPECT_EQ(view.count(), 6);
            for (std::int64_t destinationStride : {1, 3, 16}) {
                std::vector<float> destination(static_cast<std::size_t>(8 * destinationStride), -1.0f);
                view.copyFrame(4, destination.data(), destinationStride);
                for (std::int64_t h = 0; h < 8; ++h) {
                    EXPECT_EQ(destination[static_cast<std::size_t>(h * destinationStride)], code(4, h))
                        << hiddenFirst << " pad " << pad << " stride " << destinationStride;
                }
                if (destinationStride > 1) {
                    EXPECT_EQ(destination[1], -1.0f); // gaps untouched
                }
            }
        }
    }
}

TEST(EncoderFrameView, ShapeRulesAndMessages) {
    // Both dimensions equal the hidden size: dimension 1 wins.
    const EncoderFrameView square(encoderOutput(true, 16, 16), 16, 16);
    EXPECT_EQ(square.hiddenAxis(), 1);
    EXPECT_EQ(square.timeAxis(), 2);

    const auto frames188 = encoderOutput(false, 16, 188);
    EXPECT_EQ(EncoderFrameView(frames188, 100, 16).count(), 100);
    EXPECT_EQ(EncoderFrameView(frames188, 500, 16).count(), 188);

    struct Case {
        std::function<void()> action;
        std::string message;
    };
    const auto flat =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{16, 4}, MLMultiArrayDataType::Float32);
    const auto batch2 =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{2, 16, 4}, MLMultiArrayDataType::Float32);
    const auto half =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 16, 4}, MLMultiArrayDataType::Float16);
    const Case cases[] = {
        {[&] { (void)EncoderFrameView(flat, 4, 16); }, "Invalid encoder output shape: [16, 4]"},
        {[&] { (void)EncoderFrameView(batch2, 4, 16); }, "Unsupported batch dimension: 2"},
        {[&] { (void)EncoderFrameView(frames188, 4, 1024); },
         "Encoder hidden size mismatch: [1, 188, 16], expected 1024"},
        {[&] { (void)EncoderFrameView(frames188, 0, 16); }, "Encoder output has no frames"},
        {[&] { (void)EncoderFrameView(frames188, -3, 16); }, "Encoder output has no frames"},
        {[&] { (void)EncoderFrameView(half, 4, 16); }, "Unsupported encoder output type: Float16 (65552)"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(frameViewFailure(c.action), c.message);
    }

    const EncoderFrameView view(frames188, 100, 16);
    std::vector<float> destination(16);
    EXPECT_EQ(frameViewFailure([&] { view.copyFrame(100, destination.data(), 1); }),
              "Encoder frame index out of range: 100");
    EXPECT_EQ(frameViewFailure([&] { view.copyFrame(-1, destination.data(), 1); }),
              "Encoder frame index out of range: -1");
    EXPECT_EQ(frameViewFailure([&] { view.copyFrame(0, destination.data(), 1LL << 33); }),
              "Destination stride exceeds supported range");
}

TEST(EncoderFrameView, NegativeStridesAndZeroStrideOverRawMemory) {
    // [1, frames=3, hidden=4] stored with both axes reversed: frame 0 is at the high end of memory, and
    // within a frame hidden 0 is the highest address.
    const std::int64_t frames = 3, hidden = 4;
    auto memory = std::make_shared<std::vector<float>>(static_cast<std::size_t>(frames * hidden));
    for (std::int64_t f = 0; f < frames; ++f) {
        for (std::int64_t h = 0; h < hidden; ++h) {
            (*memory)[static_cast<std::size_t>((frames - 1 - f) * hidden + (hidden - 1 - h))] = code(f, h);
        }
    }
    EncoderFrameView::Layout layout;
    layout.base = memory->data();
    layout.elementSpan = frames * hidden;
    layout.shape = {1, frames, hidden};
    layout.strides = {frames * hidden, -hidden, -1};
    const EncoderFrameView view(layout, memory, frames, hidden);
    EXPECT_EQ(view.timeBaseOffset(), hidden * (frames - 1));
    for (std::int64_t f = 0; f < frames; ++f) {
        std::vector<float> destination(static_cast<std::size_t>(hidden));
        view.copyFrame(f, destination.data(), 1);
        for (std::int64_t h = 0; h < hidden; ++h) {
            EXPECT_EQ(destination[static_cast<std::size_t>(h)], code(f, h)) << f << "," << h;
        }
    }

    // A layout that claims more than its memory holds fails instead of reading past it.
    layout.elementSpan = hidden * 2;
    const EncoderFrameView tooShort(layout, memory, frames, hidden);
    std::vector<float> destination(static_cast<std::size_t>(hidden));
    EXPECT_NE(frameViewFailure([&] { tooShort.copyFrame(0, destination.data(), 1); }), "<no error>");

    layout.elementSpan = frames * hidden;
    layout.strides = {frames * hidden, hidden, 0};
    const EncoderFrameView zeroHidden(layout, memory, frames, hidden);
    EXPECT_EQ(frameViewFailure([&] { zeroHidden.copyFrame(0, destination.data(), 1); }),
              "Invalid hidden stride: 0");
}
