#pragma once

// A complete synthetic Parakeet v3 model set that "hears" token-coded audio: each syllable is a square
// wave whose frequency (100 Hz x symbol) names a token. The preprocessor counts zero crossings per encoder
// frame (1280 samples), so the code survives any gain; a frame whose code differs from the previous
// frame's marks a syllable onset. The encoder widens those onset codes to 1024 channels; the joint network
// maps code k to token k (code 0 to blank).

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/TdtTestModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"

#include "platform/coreml/MLModel.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tokencoded {

inline constexpr int kWindow = 240000;
inline constexpr int kFrame = 1280;
inline constexpr int kFrames = 187; // whole frames in one window
inline constexpr int kSymbols = 5;

enum class LengthReport {
    honest,        // "mel_length" = frames covering "audio_length"
    underReported, // "mel_length" = an eighth of that: the decoder sees almost nothing
};

// The real models' feature sizes: "mel" [1, 128, 1501] and "encoder" [1, 1024, 188].
inline constexpr int kMelBins = 128;
inline constexpr int kMelFrames = 1501;
inline constexpr int kEncoderFrames = 188;

/// `realSizes`: the onset codes sit in the first mel row, padded to the real mel size.
inline std::filesystem::path writePreprocessor(const std::filesystem::path &folder, LengthReport report,
                                               bool realSizes = false,
                                               const std::string &name = "Preprocessor") {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("audio_signal", "fp32", {1, kWindow});
    b.input("audio_length", "int32", {1});
    b.op("slice_by_index",
         {{"x", "audio_signal"},
          {"begin", b.constInts("a_begin", {0, 0})},
          {"end", b.constInts("a_end", {1, kFrames * kFrame})}},
         {"whole", "fp32", {1, kFrames * kFrame}});
    b.op("reshape", {{"x", "whole"}, {"shape", b.constInts("framed_shape", {kFrames, kFrame})}},
         {"framed", "fp32", {kFrames, kFrame}});
    b.op("greater", {{"x", "framed"}, {"y", b.constFloat("zero", "fp32", 0.0)}},
         {"positive", "bool", {kFrames, kFrame}});
    b.op("cast", {{"x", "positive"}, {"dtype", b.constString("to_fp32", "fp32")}},
         {"signs", "fp32", {kFrames, kFrame}});
    b.op("slice_by_index",
         {{"x", "signs"},
          {"begin", b.constInts("l_begin", {0, 1})},
          {"end", b.constInts("l_end", {kFrames, kFrame})}},
         {"later", "fp32", {kFrames, kFrame - 1}});
    b.op("slice_by_index",
         {{"x", "signs"},
          {"begin", b.constInts("e_begin", {0, 0})},
          {"end", b.constInts("e_end", {kFrames, kFrame - 1})}},
         {"earlier", "fp32", {kFrames, kFrame - 1}});
    b.op("sub", {{"x", "later"}, {"y", "earlier"}}, {"steps", "fp32", {kFrames, kFrame - 1}});
    b.op("abs", {{"x", "steps"}}, {"changes", "fp32", {kFrames, kFrame - 1}});
    b.op(
        "reduce_sum",
        {{"x", "changes"}, {"axes", b.constInts("sum_axes", {1})}, {"keep_dims", b.constBool("keep", false)}},
        {"crossings", "fp32", {kFrames}});
    // 100 Hz gives 16 crossings per frame.
    b.op("real_div", {{"x", "crossings"}, {"y", b.constFloat("per_code", "fp32", 16.0)}},
         {"code_raw", "fp32", {kFrames}});
    b.op("round", {{"x", "code_raw"}}, {"code", "fp32", {kFrames}});
    b.op(
        "slice_by_index",
        {{"x", "code"}, {"begin", b.constInts("p_begin", {0})}, {"end", b.constInts("p_end", {kFrames - 1})}},
        {"code_head", "fp32", {kFrames - 1}});
    const std::string zero1 = b.constant("zero1", "fp32", {1}, {0.0});
    b.op("concat",
         {{"values", "(" + zero1 + ", code_head)"},
          {"axis", b.constInt("cat0", 0)},
          {"interleave", b.constBool("cat0_interleave", false)}},
         {"previous", "fp32", {kFrames}});
    b.op("not_equal", {{"x", "code"}, {"y", "previous"}}, {"changed", "bool", {kFrames}});
    b.op("cast", {{"x", "changed"}, {"dtype", b.constString("to_fp32_b", "fp32")}},
         {"onset", "fp32", {kFrames}});
    b.op("mul", {{"x", "code"}, {"y", "onset"}}, {"onset_code", "fp32", {kFrames}});
    if (realSizes) {
        const std::string tail =
            b.constant("mel_tail", "fp32", {kMelFrames - kFrames},
                       std::vector<double>(static_cast<size_t>(kMelFrames - kFrames), 0.0));
        b.op("concat",
             {{"values", "(onset_code, " + tail + ")"},
              {"axis", b.constInt("cat_t", 0)},
              {"interleave", b.constBool("cat_t_interleave", false)}},
             {"code_row", "fp32", {kMelFrames}});
        b.op("reshape", {{"x", "code_row"}, {"shape", b.constInts("row_shape", {1, 1, kMelFrames})}},
             {"code_3", "fp32", {1, 1, kMelFrames}});
        const std::string bins =
            b.constant("mel_bins", "fp32", {1, kMelBins - 1, kMelFrames},
                       std::vector<double>(static_cast<size_t>((kMelBins - 1) * kMelFrames), 0.0));
        b.op("concat",
             {{"values", "(code_3, " + bins + ")"},
              {"axis", b.constInt("cat_b", 1)},
              {"interleave", b.constBool("cat_b_interleave", false)}},
             {"mel", "fp32", {1, kMelBins, kMelFrames}});
    } else {
        b.op("reshape", {{"x", "onset_code"}, {"shape", b.constInts("mel_shape", {1, 1, kFrames})}},
             {"mel", "fp32", {1, 1, kFrames}});
    }
    const int divisor = report == LengthReport::honest ? kFrame : kFrame * 8;
    b.op("add", {{"x", "audio_length"}, {"y", b.constInt("round_up", divisor - 1)}},
         {"padded_length", "int32", {1}});
    b.op("floor_div", {{"x", "padded_length"}, {"y", b.constInt("per_frame", divisor)}},
         {"frames_covered", "int32", {1}});
    // Never more than the frames the output holds.
    b.op("minimum", {{"x", "frames_covered"}, {"y", b.constInt("all_frames", kFrames)}},
         {"mel_length", "int32", {1}});
    b.output("mel").output("mel_length");
    return b.write(folder, name);
}

/// `extraInput`: also declare "audio_length" (which only the preprocessor's input has).
/// `withLength`: false leaves "encoder_length" out of the outputs.
inline std::filesystem::path writeEncoder(const std::filesystem::path &folder, bool extraInput = false,
                                          bool realSizes = false, bool withLength = true) {
    testsupport::ModelFolderBuilder b("ios17");
    const int frames = realSizes ? kEncoderFrames : kFrames;
    b.input("mel", "fp32",
            realSizes ? std::vector<int64_t>{1, kMelBins, kMelFrames} : std::vector<int64_t>{1, 1, kFrames});
    std::string codes = "mel";
    if (realSizes) {
        b.op("slice_by_index",
             {{"x", "mel"},
              {"begin", b.constInts("m_begin", {0, 0, 0})},
              {"end", b.constInts("m_end", {1, 1, kEncoderFrames})}},
             {"mel_codes", "fp32", {1, 1, kEncoderFrames}});
        codes = "mel_codes";
    }
    b.input("mel_length", "int32", {1});
    if (extraInput)
        b.input("audio_length", "int32", {1});
    const std::string rest =
        b.constant("rest", "fp32", {1, tdttest::kEncoderWidth - 1, frames},
                   std::vector<double>(static_cast<size_t>((tdttest::kEncoderWidth - 1) * frames), 0.0));
    b.op("concat",
         {{"values", "(" + codes + ", " + rest + ")"},
          {"axis", b.constInt("cat1", 1)},
          {"interleave", b.constBool("cat1_interleave", false)}},
         {"encoder", "fp32", {1, tdttest::kEncoderWidth, frames}});
    if (extraInput) {
        // Uses the extra input so it is part of the program: adds audio_length * 0.
        b.op("mul", {{"x", "audio_length"}, {"y", b.constInt("nothing", 0)}}, {"no_frames", "int32", {1}});
        b.op("add", {{"x", "mel_length"}, {"y", "no_frames"}}, {"encoder_length", "int32", {1}});
    } else {
        b.op("identity", {{"x", "mel_length"}}, {"encoder_length", "int32", {1}});
    }
    b.output("encoder");
    if (withLength)
        b.output("encoder_length");
    return b.write(folder, "Encoder");
}

/// Code k (1...5) is token k with `confidence`; code 0 is `blank`. Every decision moves one frame on.
inline std::filesystem::path writeJoint(const std::filesystem::path &folder, float confidence, int blank,
                                        const std::string &name = "JointDecision") {
    std::vector<tdttest::JointRow> rows;
    rows.push_back({blank, 0.9f, 1});
    for (int k = 1; k <= kSymbols; ++k)
        rows.push_back({k, confidence, 1});
    return tdttest::writeJoint(folder, name, rows);
}

inline const std::string kMarker = "\xE2\x96\x81";

inline DuzezorEduzu::Vocabulary vocabulary() {
    return {{1, kMarker + "he"}, {2, "llo"}, {3, kMarker + "wor"}, {4, "ld"}, {5, "."}};
}

struct ModelSetOptions {
    LengthReport report = LengthReport::honest;
    float confidence = 0.9f;
    bool encoderExtraInput = false;
    bool realSizes = false;
    bool encoderLength = true;
    DuzezorEduzu::AsrModelVersion version = DuzezorEduzu::AsrModelVersion::v3;
    // Pieces of tokens 1...5 in place of "hello world." (the token codes stay the same).
    std::optional<DuzezorEduzu::Vocabulary> vocabulary = std::nullopt;
};

inline int blankOf(DuzezorEduzu::AsrModelVersion version) {
    return DuzezorEduzu::blankId(version);
}

inline DuzezorEduzu::AsrModels buildModelSet(const std::filesystem::path &folder,
                                             const ModelSetOptions &options) {
    using platform::coreml::MLModel;
    auto preprocessor = MLModel::load(writePreprocessor(folder, options.report, options.realSizes));
    auto encoder = MLModel::load(
        writeEncoder(folder, options.encoderExtraInput, options.realSizes, options.encoderLength));
    auto decoder = MLModel::load(tdttest::writeDecoder(folder, "Decoder", false));
    auto joint = MLModel::load(writeJoint(folder, options.confidence, blankOf(options.version)));
    return DuzezorEduzu::AsrModels(encoder, preprocessor, decoder, joint, nullptr, {},
                                   options.vocabulary.value_or(vocabulary()), options.version);
}

/// One syllable: `frames` whole encoder frames of a square wave at 100 Hz x symbol.
inline void appendSyllable(std::vector<float> &audio, int symbol, int frames, float gain) {
    const double frequency = 100.0 * symbol;
    const size_t start = audio.size();
    for (size_t n = 0; n < static_cast<size_t>(frames * kFrame); ++n) {
        // Half-sample phase offset: no sample sits exactly on a zero crossing.
        const double s = std::sin(2.0 * M_PI * frequency * (static_cast<double>(n) + 0.5) / 16000.0);
        audio.push_back(s >= 0 ? gain : -gain);
    }
    (void)start;
}

inline void appendSilence(std::vector<float> &audio, int frames) {
    audio.insert(audio.end(), static_cast<size_t>(frames * kFrame), 0.0f);
}

/// `leading` silent frames, then each symbol as a 4-frame syllable followed by 2 silent frames.
inline std::vector<float> speak(const std::vector<int> &symbols, float gain, int leading = 8,
                                int trailing = 6) {
    std::vector<float> audio;
    appendSilence(audio, leading);
    for (int symbol : symbols) {
        appendSyllable(audio, symbol, 4, gain);
        appendSilence(audio, 2);
    }
    appendSilence(audio, trailing);
    return audio;
}

} // namespace tokencoded
