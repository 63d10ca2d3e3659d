#include "tests/support/CtcModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

namespace test_support {

namespace fs = std::filesystem;
using testsupport::ModelFolderBuilder;

namespace {

constexpr int ctcFixtureFrames = 10;

void ctcFixtureWriteText(const fs::path &file, const std::string &text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

int ctcFixtureTokenCount() {
    return static_cast<int>(letterBpeTokenizer().vocab.size());
}

void writeCtcFixtureMelModel(const fs::path &folder) {
    const int64_t bins = ctcFixtureTokenCount() + 1;
    ModelFolderBuilder m("ios17");
    m.input("audio", "fp32", {1, 240000});
    m.input("audio_length", "int32", {1});
    m.op("slice_by_index",
         {{"x", "audio"},
          {"begin", m.constInts("mel_b", {0, 0})},
          {"end", m.constInts("mel_e", {1, bins * ctcFixtureFrames})}},
         {"mel_flat", "fp32", {1, bins * ctcFixtureFrames}});
    m.op("reshape", {{"x", "mel_flat"}, {"shape", m.constInts("mel_shape", {1, bins, ctcFixtureFrames})}},
         {"melspectrogram_features", "fp32", {1, bins, ctcFixtureFrames}});
    m.op("identity", {{"x", "audio_length"}}, {"mel_length", "int32", {1}});
    m.output("melspectrogram_features");
    m.output("mel_length");
    m.write(folder, "MelSpectrogram");
}

void writeCtcFixtureEncoderModel(const fs::path &folder) {
    const int64_t bins = ctcFixtureTokenCount() + 1;
    ModelFolderBuilder m("ios17");
    m.input("melspectrogram_features", "fp32", {1, bins, ctcFixtureFrames});
    m.input("mel_length", "int32", {1});
    m.input("input_1", "fp16", {1, 1, 1, 1});
    m.op("reshape",
         {{"x", "melspectrogram_features"}, {"shape", m.constInts("ctc_shape", {1, ctcFixtureFrames, bins})}},
         {"ctc_head_raw_output", "fp32", {1, ctcFixtureFrames, bins}});
    m.output("ctc_head_raw_output");
    m.write(folder, "AudioEncoder");
}

} // namespace

void writeCtcInferenceModels(const fs::path &folder, const CtcInferenceModelOptions &options) {
    const int64_t frames = ctcInferenceFrames;
    const int64_t perFrame = ctcInferenceSamplesPerFrame;
    fs::create_directories(folder);

    ModelFolderBuilder mel("ios17");
    const std::vector<int64_t> audioShape =
        options.audioRank == 2 ? std::vector<int64_t>{1, 240000} : std::vector<int64_t>{240000};
    mel.input("audio", options.audioHalf ? "fp16" : "fp32", audioShape);
    mel.input("audio_length", "int32", {1});
    std::string audio = "audio";
    if (options.audioHalf) {
        mel.op("cast", {{"x", audio}, {"dtype", mel.constString("to32", "fp32")}},
               {"audio32", "fp32", audioShape});
        audio = "audio32";
    }
    mel.op("reshape", {{"x", audio}, {"shape", mel.constInts("row_shape", {1, 240000})}},
           {"audio_row", "fp32", {1, 240000}});
    mel.op("slice_by_index",
           {{"x", "audio_row"},
            {"begin", mel.constInts("used_b", {0, 0})},
            {"end", mel.constInts("used_e", {1, frames * perFrame})}},
           {"used", "fp32", {1, frames * perFrame}});
    mel.op("reshape", {{"x", "used"}, {"shape", mel.constInts("frame_shape", {1, frames, perFrame})}},
           {"framed", "fp32", {1, frames, perFrame}});
    mel.op("reduce_mean",
           {{"x", "framed"},
            {"axes", mel.constInts("mean_axes", {2})},
            {"keep_dims", mel.constBool("keep", false)}},
           {"pooled", "fp32", {1, frames}});
    const std::vector<int64_t> featureShape = options.fourDimensionalFeatures
                                                  ? std::vector<int64_t>{1, 1, frames, 1}
                                                  : std::vector<int64_t>{1, 1, frames};
    mel.op("reshape", {{"x", "pooled"}, {"shape", mel.constInts("feature_shape", featureShape)}},
           {"melspectrogram_features", "fp32", featureShape});
    mel.output("melspectrogram_features");
    using MelLength = CtcInferenceModelOptions::MelLength;
    if (options.melLength == MelLength::beyondInt32 || options.melLength == MelLength::notANumber) {
        mel.op("cast", {{"x", "audio_length"}, {"dtype", mel.constString("length_to32", "fp32")}},
               {"length32", "fp32", {1}});
        if (options.melLength == MelLength::beyondInt32) {
            mel.op("mul", {{"x", "length32"}, {"y", mel.constFloat("length_scale", "fp32", 3e7)}},
                   {"mel_length", "fp32", {1}});
        } else {
            mel.op("sub", {{"x", "length32"}, {"y", "length32"}}, {"length_zero", "fp32", {1}});
            mel.op("real_div", {{"x", "length_zero"}, {"y", "length_zero"}}, {"mel_length", "fp32", {1}});
        }
        mel.output("mel_length");
    } else if (options.melLength != MelLength::absent) {
        const int64_t factor = options.melLength == CtcInferenceModelOptions::MelLength::zero ? 0 : 1;
        mel.op("mul", {{"x", "audio_length"}, {"y", mel.constInts("length_factor", {factor})}},
               {"mel_length", "int32", {1}});
        mel.output("mel_length");
    }
    mel.write(folder, "MelSpectrogram");

    ModelFolderBuilder encoder("ios17");
    encoder.input("melspectrogram_features", "fp32", featureShape);
    encoder.input("mel_length", "int32", {1});
    encoder.input("input_1", "fp16", {1, 1, 1, 1});
    encoder.op(
        "reshape",
        {{"x", "melspectrogram_features"}, {"shape", encoder.constInts("column_shape", {1, frames, 1})}},
        {"x_column", "fp32", {1, frames, 1}});
    encoder.op("mul", {{"x", "x_column"}, {"y", encoder.constFloat("zero", "fp32", 0.0)}},
               {"zero_column", "fp32", {1, frames, 1}});
    encoder.op("cast", {{"x", "mel_length"}, {"dtype", encoder.constString("length_to32", "fp32")}},
               {"length32", "fp32", {1}});
    encoder.op("mul", {{"x", "length32"}, {"y", encoder.constFloat("milli", "fp32", 0.001)}},
               {"length_scaled", "fp32", {1}});
    encoder.op("add", {{"x", "zero_column"}, {"y", "length_scaled"}},
               {"length_column", "fp32", {1, frames, 1}});
    std::string values = "(x_column, zero_column, length_column";
    if (options.classes > 3) {
        encoder.op(
            "tile",
            {{"x", "zero_column"}, {"reps", encoder.constInts("pad_reps", {1, 1, options.classes - 3})}},
            {"zero_pad", "fp32", {1, frames, options.classes - 3}});
        values += ", zero_pad";
    }
    values += ")";
    const int64_t classes = options.classes;
    encoder.op("concat",
               {{"values", values},
                {"axis", encoder.constInt("class_axis", 2)},
                {"interleave", encoder.constBool("interleave", false)}},
               {"scores", "fp32", {1, frames, classes}});
    if (options.outputRank == 4) {
        encoder.op("transpose", {{"x", "scores"}, {"perm", encoder.constInts("perm", {0, 2, 1})}},
                   {"scores_t", "fp32", {1, classes, frames}});
        encoder.op("reshape",
                   {{"x", "scores_t"}, {"shape", encoder.constInts("rank4", {1, classes, 1, frames})}},
                   {options.outputName, "fp32", {1, classes, 1, frames}});
    } else if (options.outputRank == 2) {
        encoder.op("reshape", {{"x", "scores"}, {"shape", encoder.constInts("rank2", {frames, classes})}},
                   {options.outputName, "fp32", {frames, classes}});
    } else {
        encoder.op("identity", {{"x", "scores"}}, {options.outputName, "fp32", {1, frames, classes}});
    }
    encoder.output(options.outputName);
    encoder.write(folder, "AudioEncoder");
}

void writeCtcTokenAudioModels(const fs::path &folder) {
    constexpr int64_t frames = 187;
    constexpr int64_t block = ctcTokenAudioBlockSamples;
    const int64_t classes = ctcTokenAudioBlank + 1;
    fs::create_directories(folder);

    ModelFolderBuilder mel("ios17");
    mel.input("audio", "fp32", {1, 240000});
    mel.input("audio_length", "int32", {1});
    mel.op("slice_by_index",
           {{"x", "audio"},
            {"begin", mel.constInts("blocks_b", {0, 0})},
            {"end", mel.constInts("blocks_e", {1, frames * block})}},
           {"blocks_flat", "fp32", {1, frames * block}});
    mel.op("reshape", {{"x", "blocks_flat"}, {"shape", mel.constInts("blocks_shape", {1, frames, block})}},
           {"blocks", "fp32", {1, frames, block}});
    // The second half of each block: the spotter's second window starts half a block into the audio (13 s
    // apart), and there that half still lies inside one written token, the one its row is placed at.
    mel.op("slice_by_index",
           {{"x", "blocks"},
            {"begin", mel.constInts("halves_b", {0, 0, block / 2})},
            {"end", mel.constInts("halves_e", {1, frames, block})}},
           {"halves", "fp32", {1, frames, block / 2}});
    mel.op("reduce_mean",
           {{"x", "halves"},
            {"axes", mel.constInts("block_axes", {2})},
            {"keep_dims", mel.constBool("block_keep", false)}},
           {"block_values", "fp32", {1, frames}});
    mel.op("reshape", {{"x", "block_values"}, {"shape", mel.constInts("features_shape", {1, 1, frames})}},
           {"melspectrogram_features", "fp32", {1, 1, frames}});
    mel.op("identity", {{"x", "audio_length"}}, {"mel_length", "int32", {1}});
    mel.output("melspectrogram_features");
    mel.output("mel_length");
    mel.write(folder, "MelSpectrogram");

    ModelFolderBuilder encoder("ios17");
    encoder.input("melspectrogram_features", "fp32", {1, 1, frames});
    encoder.input("mel_length", "int32", {1});
    encoder.input("input_1", "fp16", {1, 1, 1, 1});
    encoder.op(
        "reshape",
        {{"x", "melspectrogram_features"}, {"shape", encoder.constInts("value_shape", {1, frames, 1})}},
        {"values", "fp32", {1, frames, 1}});
    std::vector<double> ids;
    for (int64_t c = 0; c < classes; ++c)
        ids.push_back(static_cast<double>(c));
    const std::string classIds = encoder.constant("class_ids", "fp32", {1, 1, classes}, ids);
    encoder.op("sub", {{"x", "values"}, {"y", classIds}}, {"offsets", "fp32", {1, frames, classes}});
    encoder.op("mul", {{"x", "offsets"}, {"y", "offsets"}}, {"squares", "fp32", {1, frames, classes}});
    encoder.op("mul", {{"x", "squares"}, {"y", encoder.constFloat("sharpness", "fp32", -8.0)}},
               {"ctc_head_raw_output", "fp32", {1, frames, classes}});
    encoder.output("ctc_head_raw_output");
    encoder.write(folder, "AudioEncoder");
}

fs::path writeCtcTokenAudioModelFolder(const fs::path &folder) {
    writeCtcModelFolder(folder, {false, false, true, true});
    writeCtcTokenAudioModels(folder);
    return folder;
}

std::vector<float> ctcTokenAudioSilence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * 16000.0),
                              static_cast<float>(ctcTokenAudioBlank));
}

void writeCtcTokenAudio(std::vector<float> &audio, double startSeconds, const std::vector<int> &tokens) {
    auto at = static_cast<std::size_t>(startSeconds * 16000.0) / ctcTokenAudioBlockSamples *
              ctcTokenAudioBlockSamples;
    for (int token : tokens) {
        if (audio.size() < at + ctcTokenAudioBlockSamples)
            audio.resize(at + ctcTokenAudioBlockSamples, static_cast<float>(ctcTokenAudioBlank));
        std::fill_n(audio.begin() + static_cast<std::ptrdiff_t>(at), ctcTokenAudioBlockSamples,
                    static_cast<float>(token));
        at += ctcTokenAudioBlockSamples;
    }
}

BpeTokenizerTables exampleBpeTokenizer() {
    return {{{"<unk>", 0}, {"\u2581", 1}, {"h", 2}, {"i", 3}, {"\u2581h", 4}, {"\u2581hi", 5}},
            {"\u2581 h", "\u2581h i"},
            {}};
}

BpeTokenizerTables letterBpeTokenizer() {
    BpeTokenizerTables tables = exampleBpeTokenizer();
    int next = 6;
    for (char c = 'a'; c <= 'z'; ++c)
        if (c != 'h' && c != 'i')
            tables.vocab.emplace_back(std::string(1, c), next++);
    return tables;
}

void writeBpeTokenizerJson(const fs::path &folder, const BpeTokenizerTables &tables) {
    nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
    for (const auto &[piece, id] : tables.vocab)
        vocab[piece] = id;
    nlohmann::ordered_json added = nlohmann::ordered_json::array();
    for (const auto &[content, id] : tables.addedTokens)
        added.push_back({{"id", id}, {"content", content}, {"special", true}});
    nlohmann::ordered_json root = {{"version", "1.0"},
                                   {"added_tokens", added},
                                   {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", tables.merges}}}};
    fs::create_directories(folder);
    ctcFixtureWriteText(folder / "tokenizer.json", root.dump(2));
}

std::map<int, std::string> ctcFixtureVocabulary() {
    std::map<int, std::string> vocabulary;
    for (const auto &[piece, id] : letterBpeTokenizer().vocab)
        vocabulary[id] = piece;
    return vocabulary;
}

fs::path writeCtcModelFolder(const fs::path &folder, CtcModelFolderParts parts) {
    fs::create_directories(folder);
    if (parts.melSpectrogram)
        writeCtcFixtureMelModel(folder);
    if (parts.audioEncoder)
        writeCtcFixtureEncoderModel(folder);
    if (parts.vocabulary) {
        nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
        for (const auto &[id, piece] : ctcFixtureVocabulary())
            vocab[std::to_string(id)] = piece;
        ctcFixtureWriteText(folder / "vocab.json", vocab.dump());
    }
    if (parts.tokenizer)
        writeBpeTokenizerJson(folder, letterBpeTokenizer());
    return folder;
}

void publishCtcModelFolder(const fs::path &hubRoot, CtcModelFolderParts parts) {
    writeCtcModelFolder(hubRoot / ctcFixtureHubRepo, parts);
}

} // namespace test_support
