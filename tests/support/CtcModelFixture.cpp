#include "tests/support/CtcModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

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
