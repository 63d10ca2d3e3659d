#pragma once
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/SafetensorsWriter.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Auxiliary files for the Chatterbox model-set tests: tables of the real shapes (zero halves, so they
// are quick to write), a voice, tokenizer files, and tiny stand-ins for the compiled models.
namespace DuzezorEduzu::chatterboxassets {

namespace fs = std::filesystem;

inline void writeText(const fs::path &path, const std::string &text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> zeroHalves(int64_t rows, int64_t cols) {
    return std::vector<uint8_t>(static_cast<std::size_t>(rows * cols * 2), 0);
}

// "tables/tables.safetensors" of the multilingual model; speechRows below 8194 makes it malformed.
inline void writeTables(const fs::path &file, int width = 1024, int64_t speechRows = 8194) {
    fs::create_directories(file.parent_path());
    test_support::SafetensorsWriter()
        .tensor("text_emb", "F16", {2454, width}, zeroHalves(2454, width))
        .tensor("speech_emb", "F16", {speechRows, width}, zeroHalves(speechRows, width))
        .tensor("text_pos_emb", "F16", {256, width}, zeroHalves(256, width))
        .tensor("speech_pos_emb", "F16", {1024, width}, zeroHalves(1024, width))
        .write(file);
}

inline void writeNanoTables(const fs::path &file, int64_t speechRows = 6563) {
    fs::create_directories(file.parent_path());
    test_support::SafetensorsWriter()
        .tensor("text_emb", "F16", {50276, 768}, zeroHalves(50276, 768))
        .tensor("speech_emb", "F16", {speechRows, 768}, zeroHalves(speechRows, 768))
        .write(file);
}

// A voice of `condRows` conditioning rows, `promptTokens` tokens and `featRows` feature rows.
inline void writeVoice(const fs::path &file, int width = 1024, int condRows = 34, int promptTokens = 4,
                       int featRows = 8) {
    fs::create_directories(file.parent_path());
    std::vector<int32_t> tokens(static_cast<std::size_t>(promptTokens), 7);
    test_support::SafetensorsWriter()
        .f32("t3_cond_emb", {1, condRows, width},
             std::vector<float>(static_cast<std::size_t>(condRows * width), 0.25f))
        .i32("prompt_token", {1, promptTokens}, tokens)
        .f32("prompt_feat", {1, featRows, 80},
             std::vector<float>(static_cast<std::size_t>(featRows * 80), 0.5f))
        .f32("embedding", {1, 192}, std::vector<float>(192, 0.125f))
        .write(file);
}

inline std::string tokenizerJson() {
    return R"({"model":{"vocab":{"[UNK]":1,"[START]":255,"[STOP]":0,"h":10,"i":11,"hi":12,".":13},)"
           R"("merges":["h i"]},"added_tokens":[{"content":"[en]","id":20},{"content":"[SPACE]","id":21}]})";
}

inline void writeNanoTokenizer(const fs::path &folder) {
    writeText(folder / "vocab.json", R"({"H":10,"i":11,"Hi":12,".":13})");
    writeText(folder / "merges.txt", "#version: 0.2\nH i\n");
    writeText(folder / "added_tokens.json", R"({"<|endoftext|>":50256})");
}

inline void writeModels(const fs::path &folder, const std::vector<std::string> &names) {
    fs::create_directories(folder);
    for (const auto &name : names)
        test_support::KokoroHubFixture::writeTinyBundle(folder, fs::path(name).stem().string());
}

inline const std::vector<std::string> &multilingualModels() {
    static const std::vector<std::string> names = {"T3-Prefill-T256-M1024-fp16.mlmodelc",
                                                   "T3-Decode-M1024-fp16-stateful.mlmodelc",
                                                   "Flow-N500-fp16.mlmodelc", "HiFT-T1000-fp16.mlmodelc"};
    return names;
}

inline const std::vector<std::string> &nanoModels() {
    static const std::vector<std::string> names = {"T3Nano-Prefill-T512-M1536-fp16.mlmodelc",
                                                   "T3Nano-Decode-M1536-fp16-stateful.mlmodelc",
                                                   "FlowMean-N500-fp16.mlmodelc",
                                                   "HiFT-T1000-fp16.mlmodelc",
                                                   "FlowMean-N1000-fp16.mlmodelc",
                                                   "HiFT-T2000-fp16.mlmodelc"};
    return names;
}

// A complete multilingual folder: four models and three sound auxiliary files.
inline void writeMultilingualFolder(const fs::path &folder) {
    writeModels(folder, multilingualModels());
    writeTables(folder / "tables/tables.safetensors");
    writeVoice(folder / "tables/voice-default.safetensors");
    writeText(folder / "tokenizer/grapheme_mtl_merged_expanded_v1.json", tokenizerJson());
}

// A complete Nano folder for both capacities: six models and five sound auxiliary files.
inline void writeNanoFolder(const fs::path &folder) {
    writeModels(folder, nanoModels());
    writeNanoTables(folder / "tables/tables.safetensors");
    writeVoice(folder / "tables/voice-default.safetensors", 768);
    writeNanoTokenizer(folder / "tokenizer");
}

// A model set's files as small stand-ins: tiny models (every model the hub download asks for) and
// auxiliary files each of which its own reader takes. The Nano tables are small: their shapes are
// checked only against the voice, by the load of all the files together, which this set is not for.
inline void writeModelSetStubs(const fs::path &folder, const ChatterboxModelSet::Layout &layout) {
    auto models = ModelNames::getRequiredModelNames(layout.repo, layout.variant);
    models.insert(layout.models.begin(), layout.models.end());
    for (const auto &model : models)
        if (model.ends_with(".mlmodelc"))
            test_support::KokoroHubFixture::writeTinyBundle(folder, fs::path(model).stem().string());
    if (layout.repo == Repo::chatterboxNano) {
        fs::create_directories(folder / "tables");
        test_support::SafetensorsWriter()
            .tensor("text_emb", "F16", {4, 768}, zeroHalves(4, 768))
            .tensor("speech_emb", "F16", {4, 768}, zeroHalves(4, 768))
            .write(folder / ModelNames::ChatterboxNano::tablesFile);
        writeVoice(folder / ModelNames::ChatterboxNano::defaultVoiceFile, 768);
        writeNanoTokenizer(folder / "tokenizer");
    } else {
        writeTables(folder / ModelNames::Chatterbox::tablesFile);
        writeVoice(folder / ModelNames::Chatterbox::defaultVoiceFile);
        writeText(folder / ModelNames::Chatterbox::tokenizerFile, tokenizerJson());
    }
}

} // namespace DuzezorEduzu::chatterboxassets
