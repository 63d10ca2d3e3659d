// The finite-extremes rows of LuxTTS's and StyleTTS2's own steps: the prompt and reference mel
// front ends, the flow solver's update, the continuation helpers that measure, fit and join audio, and
// the glue that copies, blends and multiplies stage outputs. A step that cannot refuse must give a
// finite result of full length for every finite input.
#include "DuzezorEduzu/Shared/Audio/LoudFrames.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsRowCopy.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2ModelStore.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace finite_extremes_lux_style {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
constexpr auto key = &finite_extremes::parameterKey;

constexpr const char *continuation = "TTS/LuxTts/Pipeline/LuxTtsContinuation.h";
constexpr const char *solver = "TTS/LuxTts/Pipeline/LuxTtsSolver.h";
constexpr const char *glue = "TTS/StyleTTS2/Pipeline/StyleTTS2GlueOps.h";
constexpr const char *styleMel = "TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h";

Outcome whole(std::vector<float> values, std::size_t expected) {
    return {std::move(values), expected, ""};
}

// Values of both signs and of several sizes, as a stage's features are.
std::vector<float> features(std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i)
        values[i] = 0.8f * static_cast<float>(std::sin(0.61 * static_cast<double>(i) + 0.3));
    return values;
}

std::vector<float> tone48k() {
    return testsupport::makeTone(330.0, 48000.0, 2048, 0.3f);
}

// The runs as flat numbers, the window size first.
std::vector<float> runNumbers(const LuxTtsContinuation::SpeechRuns &found) {
    std::vector<float> numbers{static_cast<float>(found.windowSize)};
    for (const auto &[start, end] : found.runs)
        numbers.insert(numbers.end(), {static_cast<float>(start), static_cast<float>(end)});
    return numbers;
}

// One flow step over `x` and `v` in both precisions, an inner step and the last: every value comes back.
Outcome solverSteps(const std::vector<float> &x, const std::vector<float> &v) {
    return refusedOr([&] {
        std::vector<float> values;
        for (const bool last : {false, true}) {
            std::vector<float> state = x;
            LuxTtsSolver::anchorEulerUpdate(state, v, 1.0f / 3.0f, 0.6f, last);
            values.insert(values.end(), state.begin(), state.end());
            const std::vector<double> xd(x.begin(), x.end());
            const std::vector<double> vd(v.begin(), v.end());
            for (const double value : LuxTtsSolver::anchorEulerUpdate(xd, vd, 1.0 / 3.0, 0.6, last))
                values.push_back(static_cast<float>(value));
        }
        return whole(std::move(values), 4 * x.size());
    });
}

// The token durations the glue rows spread features over: 12 frames for 5 tokens.
const std::vector<int> glueDurations{3, 1, 2, 4, 2};
constexpr int glueChannels = 4;
constexpr int glueTokens = 5;
constexpr int glueFrames = 12;

std::vector<float> blended(const StyleTTS2GlueOps::BlendedStyle &style) {
    std::vector<float> values = style.ref128;
    values.insert(values.end(), style.s128.begin(), style.s128.end());
    return values;
}

// The stage runner over the scripted stages, loaded once.
StyleTTS2Synthesizer &styleSynthesizer() {
    struct Held {
        test_support::TempFolder folder{"finite-extremes-styletts2"};
        std::shared_ptr<StyleTTS2ModelStore> store;
        std::unique_ptr<StyleTTS2Synthesizer> synthesizer;
        Held() {
            test_support::styletts2::writeDefaultStages(folder.path() / "styletts2");
            store = std::make_shared<StyleTTS2ModelStore>(folder.path(), platform::coreml::MLComputeUnits::cpuOnly);
            store->loadIfNeeded({});
            synthesizer = std::make_unique<StyleTTS2Synthesizer>(store);
        }
    };
    static Held held;
    return *held.synthesizer;
}

const StyleTTS2MelExtractor &styleExtractor() {
    using namespace StyleTTS2Constants;
    static const StyleTTS2MelExtractor extractor(melNFFT, melWinLength, melHopLength, melNMels, melFilterSampleRate,
                                                 melLogMean, melLogStd, melLogEpsilon);
    return extractor;
}

} // namespace finite_extremes_lux_style

std::vector<finite_extremes::Entry> finite_extremes::synthesisLuxStyleEntries() {
    using namespace finite_extremes_lux_style;
    namespace Continuation = LuxTtsContinuation;
    return {
        {"LuxTtsContinuation::appendWithCrossfade (output)",
         {key(continuation, "appendWithCrossfade(output)")},
         "output",
         tone48k,
         [](std::vector<float> output) {
             const std::vector<float> piece = tone48k();
             const std::size_t expected = output.size() + piece.size() - 1440;
             Continuation::appendWithCrossfade(piece, output, 1440);
             return whole(std::move(output), expected);
         }},
        {"LuxTtsContinuation::appendWithCrossfade (piece)",
         {key(continuation, "appendWithCrossfade(piece)")},
         "piece",
         tone48k,
         [](std::vector<float> piece) {
             std::vector<float> output = tone48k();
             const std::size_t expected = output.size() + piece.size() - 1440;
             Continuation::appendWithCrossfade(piece, output, 1440);
             return whole(std::move(output), expected);
         }},
        // The same audio on both sides, blended over its whole length: every weight meets the extreme twice.
        {"LuxTtsContinuation::appendWithCrossfade (piece and output alike)",
         {key(continuation, "appendWithCrossfade(output)"), key(continuation, "appendWithCrossfade(piece)")},
         "piece",
         tone48k,
         [](std::vector<float> samples) {
             std::vector<float> output = samples;
             const std::size_t expected = samples.size();
             Continuation::appendWithCrossfade(samples, output, static_cast<int>(samples.size()));
             return whole(std::move(output), expected);
         }},
        {"LuxTtsContinuation::fitPromptLength",
         {key(continuation, "fitPromptLength(samples)")},
         "samples",
         [] { return testsupport::makeTone(220.0, 24000.0, 5000, 0.3f); },
         [](std::vector<float> samples) {
             Continuation::fitPromptLength(samples, 30); // 7680 samples: zeros after the 5000
             return whole(std::move(samples), 30 * 256);
         }},
        // Voiced is measured against the clip's own peak, so the runs of a clip do not depend on its level:
        // brought to a peak of 1 (in double, then rounded) it must give the same runs.
        {"LuxTtsContinuation::speechRuns",
         {key(continuation, "speechRuns(samples)")},
         "samples",
         [] {
             auto clip = testsupport::makeTone(330.0, 48000.0, 24000, 0.3f);
             std::fill(clip.begin() + 9600, clip.begin() + 14400, 0.0f); // a pause of 100 ms
             return clip;
         },
         [](std::vector<float> samples) {
             double peak = 0.0;
             for (const float sample : samples)
                 peak = std::max(peak, std::abs(static_cast<double>(sample)));
             std::vector<float> level = samples;
             for (float &sample : level)
                 sample = static_cast<float>(static_cast<double>(sample) / peak);
             const auto found = runNumbers(Continuation::speechRuns(samples, 48000));
             const auto atPeakOne = runNumbers(Continuation::speechRuns(level, 48000));
             EXPECT_EQ(found, atPeakOne) << "speechRuns depends on the clip's level";
             return whole(found, atPeakOne.size());
         }},
        {"holdsLoudSamples",
         {key("Shared/Audio/LoudFrames.h", "holdsLoudSamples(samples)")},
         "samples",
         [] { return testsupport::makeTone(440.0, 24000.0, 1024, 0.3f); },
         [](std::vector<float> samples) {
             const bool beyond = std::any_of(samples.begin(), samples.end(),
                                             [](float s) { return std::abs(s) > loudFrameLimit; });
             EXPECT_EQ(holdsLoudSamples(samples), beyond);
             return whole({holdsLoudSamples(samples) ? 1.0f : 0.0f}, 1);
         }},
        // Scaled by a power of two, so the exponent gives every sample back: exactly, or, for one so
        // small beside the peak that it falls among the denormals, to within the smallest of them.
        {"scaleDownLoudFrame",
         {key("Shared/Audio/LoudFrames.h", "scaleDownLoudFrame(frame)")},
         "frame",
         [] { return testsupport::makeTone(440.0, 24000.0, 1024, 0.3f); },
         [](std::vector<float> frame) {
             const std::vector<float> before = frame;
             const int exponent = scaleDownLoudFrame(frame);
             const double step = std::ldexp(static_cast<double>(std::numeric_limits<float>::denorm_min()), exponent);
             for (std::size_t i = 0; i < frame.size(); ++i) {
                 const double back = std::ldexp(static_cast<double>(frame[i]), exponent);
                 EXPECT_LE(std::abs(static_cast<double>(before[i]) - back), step)
                     << "sample " << i << " of a frame scaled by 2^-" << exponent;
             }
             return whole(std::move(frame), before.size());
         }},
        {"LuxTtsMelExtractor::extract",
         {key("TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h", "extract(audio)")},
         "audio",
         [] { return testsupport::makeTone(440.0, 24000.0, 6000, 0.3f); },
         [](std::vector<float> audio) {
             const auto frames = LuxTtsMelExtractor().extract(audio);
             std::vector<float> values;
             for (const auto &frame : frames)
                 values.insert(values.end(), frame.begin(), frame.end());
             return whole(std::move(values), static_cast<std::size_t>(LuxTtsMelExtractor::frameCount(6000)) * 100);
         }},
        {"LuxTtsRowCopy::copyRows",
         {key("TTS/LuxTts/Pipeline/LuxTtsRowCopy.h", "copyRows(into)")},
         "into",
         [] { return features(6 * 100); },
         [](std::vector<float> values) {
             return refusedOr([&] {
                 platform::coreml::MLMultiArray from({1, 6, 100}, platform::coreml::MLMultiArrayDataType::Float32);
                 std::copy(values.begin(), values.end(), from.dataPointer<float>());
                 std::vector<float> into(values.size(), 0.0f);
                 LuxTtsRowCopy::copyRows(from, into.data(), 6, 100, "row copy", "v");
                 return whole(std::move(into), values.size());
             });
         }},
        {"LuxTtsSolver::anchorEulerUpdate (state)",
         {key(solver, "anchorEulerUpdate(x)")},
         "`x`",
         [] { return features(400); },
         [](std::vector<float> x) { return solverSteps(x, features(x.size())); }},
        {"LuxTtsSolver::anchorEulerUpdate (velocity)",
         {key(solver, "anchorEulerUpdate(v)")},
         "`v`",
         [] { return features(400); },
         [](std::vector<float> v) { return solverSteps(features(v.size()), v); }},
        {"StyleTTS2MelExtractor::compute",
         {key(styleMel, "compute(audio)")},
         "audio",
         [] { return testsupport::makeTone(220.0, 24000.0, 6000, 0.3f); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 auto result = styleExtractor().compute(audio);
                 return whole(std::move(result.mel), 80 * (6000 / 300 + 1));
             });
         }},
        {"StyleTTS2MelExtractor::reflectPad",
         {key(styleMel, "reflectPad(x)")},
         "x",
         [] { return testsupport::makeTone(220.0, 24000.0, 3000, 0.3f); },
         [](std::vector<float> x) { return whole(StyleTTS2MelExtractor::reflectPad(x, 1024), 3000 + 2048); }},
        {"StyleTTS2GlueOps::alignAndShift (features)",
         {key(glue, "alignAndShift(features)")},
         "features",
         [] { return features(glueChannels * glueTokens); },
         [](std::vector<float> values) {
             std::vector<float> out(glueChannels * glueFrames, 0.0f);
             StyleTTS2GlueOps::alignAndShift(values, glueChannels, glueTokens, glueDurations, out);
             return whole(std::move(out), glueChannels * glueFrames);
         }},
        // Whatever the destination held before, every value of it is written.
        {"StyleTTS2GlueOps::alignAndShift (out)",
         {key(glue, "alignAndShift(out)")},
         "out",
         [] { return features(glueChannels * glueFrames); },
         [](std::vector<float> out) {
             StyleTTS2GlueOps::alignAndShift(features(glueChannels * glueTokens), glueChannels, glueTokens,
                                             glueDurations, out);
             return whole(std::move(out), glueChannels * glueFrames);
         }},
        {"StyleTTS2GlueOps::blendStyle (predicted)",
         {key(glue, "blendStyle(sPred256)")},
         "sPred256",
         [] { return features(StyleTTS2Constants::styleDim); },
         [](std::vector<float> predicted) {
             return refusedOr([&] {
                 const auto style =
                     StyleTTS2GlueOps::blendStyle(predicted, features(StyleTTS2Constants::styleDim), 0.3f, 0.7f);
                 return whole(blended(style), StyleTTS2Constants::styleDim);
             });
         }},
        {"StyleTTS2GlueOps::blendStyle (reference)",
         {key(glue, "blendStyle(refS256)")},
         "refS256",
         [] { return features(StyleTTS2Constants::styleDim); },
         [](std::vector<float> reference) {
             return refusedOr([&] {
                 const auto style =
                     StyleTTS2GlueOps::blendStyle(features(StyleTTS2Constants::styleDim), reference, 0.3f, 0.7f);
                 return whole(blended(style), StyleTTS2Constants::styleDim);
             });
         }},
        {"StyleTTS2GlueOps::hifiganShift",
         {key(glue, "hifiganShift(x)")},
         "x",
         [] { return features(glueChannels * glueFrames); },
         [](std::vector<float> x) {
             return whole(StyleTTS2GlueOps::hifiganShift(x, glueChannels, glueFrames), glueChannels * glueFrames);
         }},
        {"StyleTTS2GlueOps::matmulAligned (features)",
         {key(glue, "matmulAligned(features)")},
         "features",
         [] { return features(glueChannels * glueTokens); },
         [](std::vector<float> values) {
             const auto alignment = StyleTTS2GlueOps::buildAlignmentMatrix(glueDurations);
             return whole(StyleTTS2GlueOps::matmulAligned(values, glueChannels, glueTokens, alignment.matrix,
                                                          glueFrames),
                          glueChannels * glueFrames);
         }},
        {"StyleTTS2GlueOps::matmulAligned (alignment)",
         {key(glue, "matmulAligned(alignment)")},
         "alignment",
         [] { return StyleTTS2GlueOps::buildAlignmentMatrix(glueDurations).matrix; },
         [](std::vector<float> alignment) {
             return whole(StyleTTS2GlueOps::matmulAligned(features(glueChannels * glueTokens), glueChannels,
                                                          glueTokens, alignment, glueFrames),
                          glueChannels * glueFrames);
         }},
        {"StyleTTS2GlueOps::transposeLast2D",
         {key(glue, "transposeLast2D(x)")},
         "x",
         [] { return features(6 * 7); },
         [](std::vector<float> x) { return whole(StyleTTS2GlueOps::transposeLast2D(x, 6, 7), 6 * 7); }},
        {"StyleTTS2MultiArray::makeFloat32",
         {key("TTS/StyleTTS2/Pipeline/StyleTTS2MultiArray.h", "makeFloat32(values)")},
         "values",
         [] { return features(3 * 40); },
         [](std::vector<float> values) {
             const auto array = StyleTTS2MultiArray::makeFloat32(values, {1, 3, 40});
             return whole(StyleTTS2MultiArray::extractFloats(*array), 3 * 40);
         }},
        {"StyleTTS2Synthesizer::synthesize (reference mel)",
         {key("TTS/StyleTTS2/Pipeline/StyleTTS2Synthesizer.h", "synthesize(referenceMel)")},
         "reference mel",
         [] { return features(StyleTTS2Constants::melNMels * 3); },
         [](std::vector<float> mel) {
             return refusedOr([&] {
                 const std::vector<std::int32_t> ids{0, 4, 5};
                 static const std::size_t cleanCount =
                     styleSynthesizer().synthesize(ids, features(mel.size()), 3, 0.3f, 0.7f, 1).size();
                 return whole(styleSynthesizer().synthesize(ids, mel, 3, 0.3f, 0.7f, 1), cleanCount);
             });
         }},
    };
}

namespace finite_extremes_lux_style {

TEST(FiniteExtremeSynthesisLuxStyleTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::synthesisLuxStyleEntries());
}

} // namespace finite_extremes_lux_style

namespace finite_extremes_lux_style {

// The rows give the extremes to one side of a join; here both sides meet at the ends of the float
// range, where a blend of a value with itself must give that value back, not overflow on the way.
TEST(FiniteExtremeSynthesisLuxStyleTest, ACrossfadeOfTheLargestSamplesKeepsThem) {
    const float most = std::numeric_limits<float>::max();
    struct Case {
        const char *name;
        std::vector<float> output, piece;
        int crossfade;
    };
    const Case cases[] = {
        {"one sample to blend: the mean", {most}, {most, 0.5f}, 1440},
        {"one sample to blend, below zero", {0.25f, -most}, {-most, 0.5f}, 1},
        {"a whole overlap", std::vector<float>(9, most), std::vector<float>(9, most), 9},
        {"a whole overlap, below zero", std::vector<float>(9, -most), std::vector<float>(9, -most), 9},
    };
    for (const auto &c : cases) {
        std::vector<float> output = c.output;
        LuxTtsContinuation::appendWithCrossfade(c.piece, output, c.crossfade);
        EXPECT_EQ(output.at(c.output.size() - 1), c.output.back()) << c.name;
        EXPECT_TRUE(allSamplesFinite(output)) << c.name;
    }
}

} // namespace finite_extremes_lux_style

namespace finite_extremes_lux_style {

// A frame far beyond full scale is analysed scaled down and the scale put back: its mel is the mel of
// the same audio at an ordinary level, moved by the logarithm of the gain (of its square for a power).
TEST(FiniteExtremeSynthesisLuxStyleTest, ALoudPromptsMelIsTheQuietOnesMovedByTheGain) {
    const std::vector<float> quiet = testsupport::makeNoise(6000, 7, 0.3f);
    std::vector<float> loud = quiet;
    for (float &sample : loud)
        sample = std::ldexp(sample, 60);
    const double shift = 60 * std::log(2.0);

    const auto luxQuiet = LuxTtsMelExtractor().extract(quiet);
    const auto luxLoud = LuxTtsMelExtractor().extract(loud);
    ASSERT_EQ(luxLoud.size(), luxQuiet.size());
    for (std::size_t t = 0; t < luxQuiet.size(); ++t)
        for (std::size_t m = 0; m < luxQuiet[t].size(); ++m)
            ASSERT_NEAR(luxLoud[t][m], luxQuiet[t][m] + shift, 1e-3) << "LuxTTS frame " << t << ", band " << m;

    const auto styleQuiet = styleExtractor().compute(quiet);
    const auto styleLoud = styleExtractor().compute(loud);
    ASSERT_EQ(styleLoud.mel.size(), styleQuiet.mel.size());
    for (std::size_t i = 0; i < styleQuiet.mel.size(); ++i)
        ASSERT_NEAR(styleLoud.mel[i], styleQuiet.mel[i] + 2 * shift / StyleTTS2Constants::melLogStd, 1e-3)
            << "StyleTTS2 value " << i;
}

} // namespace finite_extremes_lux_style
