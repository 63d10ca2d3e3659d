#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxAssetFixture.h"
#include "tests/support/ChatterboxModelFixture.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <memory>
#include <string>

// In-memory model sets over generated models, for the generation tests. The tables hold recognisable
// values: text row r is r, text position r is 1000 + r, speech row r is r / 2, speech position r is
// 20000 + r (every column alike).
namespace DuzezorEduzu::chatterboxgeneration {

namespace fs = std::filesystem;

inline ChatterboxTables::Table patternTable(int64_t rows, int64_t cols, float base, float step) {
    ChatterboxTables::Table table{rows, cols, std::vector<float>(static_cast<std::size_t>(rows * cols)),
                                  nullptr};
    for (int64_t r = 0; r < rows; ++r)
        std::fill_n(table.values.begin() + r * cols, cols, base + step * static_cast<float>(r));
    return table;
}

// A voice of C conditioning rows of -1 and Q prompt tokens 7.
inline std::shared_ptr<const ChatterboxTables::Voice> voice(int width, int conditioningRows,
                                                            int promptTokens) {
    ChatterboxTables::Voice v;
    v.condEmb = patternTable(conditioningRows, width, -1, 0);
    v.promptTokens.assign(static_cast<std::size_t>(promptTokens), 7);
    v.promptFeat = patternTable(2 * promptTokens, 80, 0.5f, 0);
    v.embedding.assign(192, 0.125f);
    return std::make_shared<const ChatterboxTables::Voice>(std::move(v));
}

inline std::shared_ptr<platform::coreml::MLModel> load(const fs::path &folder) {
    return platform::coreml::MLModel::load(folder);
}

// The pieces no script changes (flow, vocoder, tokenizer, tables) are built and loaded once per process
// and shared read-only: every fresh load and table would fault in hundreds of megabytes again, which
// under the sanitizers cost more than the generation being tested.
struct SharedMultilingualPieces {
    test_support::TempFolder folder{"chatterbox-generation-shared"};
    std::shared_ptr<platform::coreml::MLModel> flow, vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;

    SharedMultilingualPieces() {
        namespace fixture = test_support::chatterbox;
        flow = load(fixture::writeFlow(folder.path(), "Flow", 500));
        vocoder = load(fixture::writeVocoder(folder.path(), "Vocoder", 1000));
        const fs::path tokenizerFile = folder.path() / "tokenizer.json";
        chatterboxassets::writeText(tokenizerFile, chatterboxassets::tokenizerJson());
        tokenizer = std::make_shared<const ChatterboxTokenizer>(tokenizerFile);
        tables = std::make_shared<const ChatterboxTables>(
            patternTable(2454, 1024, 0, 1), patternTable(8194, 1024, 0, 0.5f), patternTable(256, 1024, 1000, 1),
            patternTable(1024, 1024, 20000, 1));
    }
};

struct SharedNanoPieces {
    test_support::TempFolder folder{"chatterbox-nano-generation-shared"};
    std::shared_ptr<platform::coreml::MLModel> flow, vocoder;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;

    SharedNanoPieces() {
        namespace fixture = test_support::chatterbox;
        flow = load(fixture::writeFlow(folder.path(), "NanoFlow", 500));
        vocoder = load(fixture::writeVocoder(folder.path(), "NanoVocoder", 1000));
        const fs::path tokenizerFolder = folder.path() / "nano-tokenizer";
        chatterboxassets::writeNanoTokenizer(tokenizerFolder);
        tokenizer = std::make_shared<const ChatterboxNanoTokenizer>(tokenizerFolder / "vocab.json",
                                                                    tokenizerFolder / "merges.txt",
                                                                    tokenizerFolder / "added_tokens.json");
        auto built = std::make_shared<ChatterboxTables::Nano>();
        built->textEmb = patternTable(50276, 768, 0, 1);
        built->speechEmb = patternTable(6563, 768, 0, 0.5f);
        tables = std::move(built);
    }
};

inline const SharedMultilingualPieces &sharedMultilingualPieces() {
    static const SharedMultilingualPieces pieces;
    return pieces;
}

inline const SharedNanoPieces &sharedNanoPieces() {
    static const SharedNanoPieces pieces;
    return pieces;
}

// Four models, the fixture tokenizer, pattern tables and a voice of 34 conditioning rows and no prompt.
inline ChatterboxModels multilingual(const fs::path &folder,
                                     const test_support::chatterbox::T3Script &script) {
    namespace fixture = test_support::chatterbox;
    const auto shape = fixture::T3Shape::multilingual();
    const auto &shared = sharedMultilingualPieces();
    ChatterboxModels models;
    models.prefill = load(fixture::writePrefill(folder, "Prefill", shape, script));
    models.decode = load(fixture::writeDecode(folder, "Decode", shape, script));
    models.flow = shared.flow;
    models.vocoder = shared.vocoder;
    models.tokenizer = shared.tokenizer;
    models.tables = shared.tables;
    models.voice = voice(1024, 34, 0);
    models.repoDir = folder;
    return models;
}

inline ChatterboxNanoModels nano(const fs::path &folder, const test_support::chatterbox::T3Script &script) {
    namespace fixture = test_support::chatterbox;
    const auto shape = fixture::T3Shape::nano();
    const auto &shared = sharedNanoPieces();
    ChatterboxNanoModels::Parts models;
    models.prefill = load(fixture::writePrefill(folder, "NanoPrefill", shape, script));
    models.decode = load(fixture::writeDecode(folder, "NanoDecode", shape, script));
    models.flow = shared.flow;
    models.vocoder = shared.vocoder;
    models.capacity = ChatterboxNanoOutputCapacity::standard;
    models.tokenizer = shared.tokenizer;
    models.tables = shared.tables;
    models.voice = voice(768, 34, 0);
    models.repoDir = folder;
    return ChatterboxNanoModels(std::move(models));
}

} // namespace DuzezorEduzu::chatterboxgeneration
