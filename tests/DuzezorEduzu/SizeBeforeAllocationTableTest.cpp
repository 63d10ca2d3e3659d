// Every size a caller's configuration gives (durations, frame and chunk counts, lengths, caps), set far
// past anything a model takes: the entry that takes it runs in a child whose address space may grow by
// a fixed amount only, and must refuse naming the setting, or finish within that room. Running out of
// memory, a signal or a hang fails the row. The size-like settings come from the public headers: one the
// walk finds without a row fails the coverage test until it has one (or is listed, with its reason).
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "platform/sys/NumberCheck.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/KillRounds.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace size_before_allocation {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

struct SizeRow {
    std::string covers; // "header: Type.field" as the settings walk finds it
    std::string name;   // what a refusal must name
    std::vector<double> values;
    // Runs the entry with the setting at `value`; what it gave, as text (a refusal throws).
    std::function<std::string(double value)> run;
};

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"size-before-allocation"};
    return shared;
}

fs::path at(const std::string &name) {
    const fs::path path = folder().path() / name;
    fs::create_directories(path);
    return path;
}

std::vector<float> threeSeconds() {
    return testsupport::makeTone(300.0, 16000.0, 3 * 16000, 0.3f);
}

// The folders are written here, before any child: each child loads them afresh.
const fs::path &offlineModels() {
    static const fs::path where = [] {
        const fs::path path = at("offline");
        testsupport::writeOfflineDiarizerModels(path);
        return path;
    }();
    return where;
}

const std::pair<fs::path, fs::path> &onlineModels() {
    static const auto paths = [] {
        const fs::path where = at("online");
        return std::pair{testsupport::writeOnlineLevelSegmentationModel(where),
                         testsupport::writeOnlineLevelEmbeddingModel(where)};
    }();
    return paths;
}

std::string offlineDiarization(const OfflineDiarizerConfig &config) {
    const fs::path &where = offlineModels();
    OfflineDiarizerModels models;
    models.segmentationModel = platform::coreml::MLModel::load(where / "Segmentation.mlmodelc");
    models.fbankModel = platform::coreml::MLModel::load(where / "FBank.mlmodelc");
    models.embeddingModel = platform::coreml::MLModel::load(where / "Embedding.mlmodelc");
    models.pldaRhoModel = platform::coreml::MLModel::load(where / "PldaRho.mlmodelc");
    models.pldaPsi.assign(128, 0.5);
    OfflineDiarizerManager manager(config);
    manager.initialize(models);
    manager.process(threeSeconds());
    return "diarized";
}

std::string onlineDiarization(const DiarizerConfig &config) {
    const auto &[segmentation, embedding] = onlineModels();
    DiarizerManager manager(config);
    manager.initialize(DiarizerModels::load(segmentation, embedding));
    manager.performCompleteDiarization(threeSeconds(), 16000);
    return "diarized";
}

// A sliding-window configuration with one of its four durations set, the others at the preset's.
std::string slidingWindowStart(double chunk, double hypothesis, double left, double right) {
    const SlidingWindowAsrConfig config(chunk, hypothesis, left, right, 10.0, 0.85, std::nullopt, std::nullopt);
    SlidingWindowAsrManager manager(config);
    manager.startStreaming(AudioSource::microphone);
    return "started";
}

std::string sortformerWith(const std::function<void(SortformerConfig &)> &change) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    change(config);
    SortformerDiarizer diarizer(config);
    return "made";
}

const std::vector<double> hugeSeconds = {1e4, 1e6, 1e12, FLT_MAX};
const std::vector<double> hugeCounts = {1e6, 99999, INT_MAX};

std::vector<SizeRow> sizeRows() {
    const std::string offline = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: ";
    const std::string online = "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h: ";
    const std::string sliding = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h: ";
    const std::string sortformer = "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h: ";
    std::vector<SizeRow> rows = {
        // The model row: its segmentation model takes 160,000 samples.
        {offline + "OfflineDiarizerConfig.Segmentation.windowDurationSeconds", "windowDurationSeconds",
         hugeSeconds,
         [](double value) {
             OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
             config.windowDuration() = value;
             return offlineDiarization(config);
         }},
        {online + "DiarizerConfig.chunkDuration", "chunkDuration", hugeSeconds,
         [](double value) {
             DiarizerConfig config;
             config.chunkDuration = static_cast<float>(value);
             return onlineDiarization(config);
         }},
        {online + "DiarizerConfig.chunkOverlap", "chunkOverlap", hugeSeconds,
         [](double value) {
             DiarizerConfig config;
             config.chunkOverlap = static_cast<float>(value);
             return onlineDiarization(config);
         }},
        {sliding + "SlidingWindowAsrConfig.chunkSeconds_", "chunkSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(value, 5.5, 2.0, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.hypothesisChunkSeconds_", "hypothesisChunkSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, value, 2.0, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.leftContextSeconds_", "leftContextSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, 5.5, value, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.rightContextSeconds_", "rightContextSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, 5.5, 2.0, value); }},
    };
    // The streaming Sortformer's lengths size its state when it is made.
    const std::vector<std::pair<std::string, int SortformerConfig::*>> lengths = {
        {"chunkLen", &SortformerConfig::chunkLen},
        {"chunkLeftContext", &SortformerConfig::chunkLeftContext},
        {"chunkRightContext", &SortformerConfig::chunkRightContext},
        {"fifoLen", &SortformerConfig::fifoLen},
        {"spkcacheLen", &SortformerConfig::spkcacheLen},
        {"spkcacheSilFramesPerSpk", &SortformerConfig::spkcacheSilFramesPerSpk},
    };
    for (const auto &[name, member] : lengths)
        rows.push_back({sortformer + "SortformerConfig." + name, name, hugeCounts, [member](double value) {
                            return sortformerWith(
                                [&](SortformerConfig &config) { config.*member = static_cast<int>(value); });
                        }});
    return rows;
}

bool sanitized() {
#if defined(HARKENER_SANITIZED_BUILD)
    return true;
#else
    return false;
#endif
}

TEST(SizeBeforeAllocationTableTest, EverySizeIsRefusedByNameOrFitsBeforeAnythingIsAllocated) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
    if (test_support::rerunKillTestInFreshProcess())
        return;
    offlineModels();
    onlineModels();
    for (const SizeRow &row : sizeRows()) {
        for (const double value : row.values) {
            const std::string label = row.covers + " = " + platform::sys::numberText(value);
            // A few hundred megabytes: the work of three seconds of audio, never a window of the setting.
            const auto outcome = test_support::runLimited([&] { return row.run(value); }, std::size_t{768} << 20,
                                                          std::chrono::seconds(120));
            switch (outcome.kind) {
            case test_support::LimitedOutcome::Kind::result:
                break;
            case test_support::LimitedOutcome::Kind::refused:
                EXPECT_NE(outcome.text.find(row.name), std::string::npos)
                    << label << ": refused without naming " << row.name << ": " << outcome.text;
                break;
            default:
                ADD_FAILURE() << label << ": " << outcome.describe();
            }
        }
    }
}

// The size-like settings of the public headers: durations, counts, lengths, windows and caps.
TEST(SizeBeforeAllocationTableTest, EverySizeSettingOfThePublicHeadersHasRows) {
    namespace hostile = test_support::hostile;
    const auto root = hostile::sourceRoot();
    static const std::regex sizeName(
        R"(\.\w*(Duration|Seconds|Frames|Len|Length|Count|Size|Samples|Ms|Tokens|Capacity|Context|Iterations|Speakers|PerSpk|PerSpeaker|PerStep|PerFrame|PerChunk|Concurrency|Window|Overlap|Gap)_?$)",
        std::regex::icase);
    std::set<std::string> found;
    for (const auto &entry : hostile::settingsFields(root, {"DuzezorEduzu"}))
        if (std::regex_search(entry, sizeName))
            found.insert(entry);
    ASSERT_GT(found.size(), 20u) << "the headers were not found under " << root;
    std::set<std::string> covered;
    for (const auto &row : sizeRows())
        covered.insert(row.covers);
    std::set<std::string> waiting;
    for (const auto &line : hostile::listedLines(root / "tests/DuzezorEduzu/SizeBeforeAllocationNotYetCovered.txt"))
        waiting.insert(line.substr(0, line.find(" -- ")));
    for (const auto &setting : found)
        if (!covered.contains(setting) && !waiting.contains(setting))
            ADD_FAILURE() << "no size rows for " << setting;
    for (const auto &setting : covered)
        if (!found.contains(setting))
            ADD_FAILURE() << "a row covers a setting the headers do not declare: " << setting;
    for (const auto &setting : waiting)
        if (covered.contains(setting) || !found.contains(setting))
            ADD_FAILURE() << "listed as not yet covered, yet covered or gone: " << setting;
}

} // namespace size_before_allocation
