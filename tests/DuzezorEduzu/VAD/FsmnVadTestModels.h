#pragma once
// Small FSMN detector models with the real feature names and shapes. The preprocessor makes one frame
// of 400 values (all 1) per `samplesPerFrame` samples (the last frame may be partial); the scorer gives
// each real frame its index within the window as the silence value, so the stitching of windows shows
// in the values.

#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/PackageBuilder.h"

#include <filesystem>

namespace fsmntest {

inline std::filesystem::path writePreprocessor(const std::filesystem::path &folder, int samplesPerFrame = 160,
                                               int featureWidth = 400) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("waveform", "fp32", {1, -1});
    b.flexibleRange("waveform", {{1, 1}, {1, 1000000}});
    b.op("slice_by_index",
         {{"x", "waveform"},
          {"begin", b.constInts("pick_begin", {0, 0})},
          {"end", b.constInts("pick_end", {1, 0})},
          {"stride", b.constInts("pick_stride", {1, samplesPerFrame})},
          {"end_mask", b.constBools("pick_end_mask", {true, true})}},
         {"picked", "fp32", {1, -1}});
    b.op("mul", {{"x", "picked"}, {"y", b.constFloat("zero", "fp32", 0.0)}}, {"nothing", "fp32", {1, -1}});
    b.op("add", {{"x", "nothing"}, {"y", b.constFloat("one", "fp32", 1.0)}}, {"ones", "fp32", {1, -1}});
    b.op("expand_dims", {{"x", "ones"}, {"axes", b.constInts("column_axes", {2})}},
         {"column", "fp32", {1, -1, 1}});
    b.op("tile", {{"x", "column"}, {"reps", b.constInts("reps", {1, 1, featureWidth})}},
         {"features", "fp32", {1, -1, featureWidth}});
    b.output("features");
    return b.write(folder, "FsmnVadPreprocessor");
}

inline std::filesystem::path writeScorer(const std::filesystem::path &folder) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("feats", "fp32", {1, -1, 400});
    b.enumeratedShapes("feats", {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}});
    b.op("slice_by_index",
         {{"x", "feats"},
          {"begin", b.constInts("first_begin", {0, 0, 0})},
          {"end", b.constInts("first_end", {1, 0, 1})},
          {"end_mask", b.constBools("first_end_mask", {true, true, false})}},
         {"first", "fp32", {1, -1, 1}});
    b.op("cumsum", {{"x", "first"}, {"axis", b.constInt("count_axis", 1)}}, {"counted", "fp32", {1, -1, 1}});
    b.op("sub", {{"x", "counted"}, {"y", b.constFloat("one", "fp32", 1.0)}}, {"index", "fp32", {1, -1, 1}});
    b.op("concat",
         {{"values", "(index, index)"},
          {"axis", b.constInt("scores_axis", 2)},
          {"interleave", b.constBool("scores_interleave", false)}},
         {"scores", "fp32", {1, -1, 2}});
    b.output("scores");
    return b.write(folder, "FsmnVad");
}

// A scorer whose every score is 0 / 0: a broken model whose silence probabilities are no numbers.
inline std::filesystem::path writeNotANumberScorer(const std::filesystem::path &folder) {
    testsupport::ModelFolderBuilder b("ios17");
    b.input("feats", "fp32", {1, -1, 400});
    b.enumeratedShapes("feats", {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}});
    b.op("mul", {{"x", "feats"}, {"y", b.constFloat("zero", "fp32", 0.0)}}, {"zeros", "fp32", {1, -1, 400}});
    b.op("real_div", {{"x", "zeros"}, {"y", "zeros"}}, {"scores", "fp32", {1, -1, 400}});
    b.output("scores");
    return b.write(folder, "FsmnVad");
}

// A pair that hears the audio: the preprocessor's frame i holds the square of sample i x 160 (the waveform
// is already scaled by 32768), and the scorer calls a frame silent in proportion to how quiet it is:
// silence = clip(1 - square x 1e-6, 0, 1). A sample of magnitude 0.1 or more is certain speech, one of
// 0.001 or less almost certain silence.
inline void writeLevelModels(const std::filesystem::path &folder) {
    testsupport::ModelFolderBuilder pre("ios17");
    pre.input("waveform", "fp32", {1, -1});
    pre.flexibleRange("waveform", {{1, 1}, {1, 1000000}});
    pre.op("slice_by_index",
           {{"x", "waveform"},
            {"begin", pre.constInts("pick_begin", {0, 0})},
            {"end", pre.constInts("pick_end", {1, 0})},
            {"stride", pre.constInts("pick_stride", {1, 160})},
            {"end_mask", pre.constBools("pick_end_mask", {true, true})}},
           {"picked", "fp32", {1, -1}});
    pre.op("square", {{"x", "picked"}}, {"power", "fp32", {1, -1}});
    pre.op("expand_dims", {{"x", "power"}, {"axes", pre.constInts("column_axes", {2})}},
           {"column", "fp32", {1, -1, 1}});
    pre.op("tile", {{"x", "column"}, {"reps", pre.constInts("reps", {1, 1, 400})}},
           {"features", "fp32", {1, -1, 400}});
    pre.output("features");
    pre.write(folder, "FsmnVadPreprocessor");

    testsupport::ModelFolderBuilder scorer("ios17");
    scorer.input("feats", "fp32", {1, -1, 400});
    scorer.enumeratedShapes("feats", {{1, 512, 400}, {1, 1024, 400}, {1, 2048, 400}, {1, 3072, 400}});
    scorer.op("slice_by_index",
              {{"x", "feats"},
               {"begin", scorer.constInts("first_begin", {0, 0, 0})},
               {"end", scorer.constInts("first_end", {1, 0, 1})},
               {"end_mask", scorer.constBools("first_end_mask", {true, true, false})}},
              {"first", "fp32", {1, -1, 1}});
    scorer.op("mul", {{"x", "first"}, {"y", scorer.constFloat("gain", "fp32", -1e-6)}},
              {"loudness", "fp32", {1, -1, 1}});
    scorer.op("add", {{"x", "loudness"}, {"y", scorer.constFloat("one", "fp32", 1.0)}},
              {"quiet", "fp32", {1, -1, 1}});
    scorer.op("clip",
              {{"x", "quiet"},
               {"alpha", scorer.constFloat("lo", "fp32", 0.0)},
               {"beta", scorer.constFloat("hi", "fp32", 1.0)}},
              {"silence", "fp32", {1, -1, 1}});
    scorer.op("concat",
              {{"values", "(silence, silence)"},
               {"axis", scorer.constInt("scores_axis", 2)},
               {"interleave", scorer.constBool("scores_interleave", false)}},
              {"scores", "fp32", {1, -1, 2}});
    scorer.output("scores");
    scorer.write(folder, "FsmnVad");
}

inline void writeModels(const std::filesystem::path &folder) {
    writePreprocessor(folder);
    writeScorer(folder);
}

// The same pair as uncompiled packages; the scorer passes the first two feature values on.
inline void writePackages(const std::filesystem::path &folder) {
    namespace mf = coremltest::milformat;
    coremltest::PackageBuilder pre("CoreML7", 8);
    pre.input("waveform", mf::FLOAT32, {1, -1});
    pre.inputRange("waveform", {{1, 1}, {1, 1000000}});
    pre.constant("pick_begin", mf::INT32, {2}, {0, 0});
    pre.constant("pick_end", mf::INT32, {2}, {1, 0});
    pre.constant("pick_stride", mf::INT32, {2}, {1, 160});
    pre.constant("pick_end_mask", mf::BOOL, {2}, {1, 1});
    pre.op("slice_by_index",
           {{"x", "waveform"},
            {"begin", "pick_begin"},
            {"end", "pick_end"},
            {"stride", "pick_stride"},
            {"end_mask", "pick_end_mask"}},
           {"picked", mf::FLOAT32, {1, -1}});
    pre.constant("column_axes", mf::INT32, {1}, {2});
    pre.op("expand_dims", {{"x", "picked"}, {"axes", "column_axes"}}, {"column", mf::FLOAT32, {1, -1, 1}});
    pre.constant("reps", mf::INT32, {3}, {1, 1, 400});
    pre.op("tile", {{"x", "column"}, {"reps", "reps"}}, {"features", mf::FLOAT32, {1, -1, 400}});
    pre.output("features");
    pre.write(folder, "FsmnVadPreprocessor");

    coremltest::PackageBuilder scorer("CoreML7", 8);
    scorer.input("feats", mf::FLOAT32, {1, -1, 400});
    scorer.inputRange("feats", {{1, 1}, {1, 3072}, {400, 400}});
    scorer.constant("pass_begin", mf::INT32, {3}, {0, 0, 0});
    scorer.constant("pass_end", mf::INT32, {3}, {1, 0, 2});
    scorer.constant("pass_end_mask", mf::BOOL, {3}, {1, 1, 0});
    scorer.op("slice_by_index",
              {{"x", "feats"}, {"begin", "pass_begin"}, {"end", "pass_end"}, {"end_mask", "pass_end_mask"}},
              {"scores", mf::FLOAT32, {1, -1, 2}});
    scorer.output("scores");
    scorer.write(folder, "FsmnVad");
}

} // namespace fsmntest
