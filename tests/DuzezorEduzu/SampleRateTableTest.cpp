// Every public entry that takes a sample rate, given rates other than the 16 kHz its models take: it
// either refuses the rate, naming the rate it needs, or truly resamples (the audio's length in seconds
// comes out the same). The rate parameters come from the public headers: one the walk finds without a row
// fails the coverage test until it has one (or is listed, with its reason, as not yet covered).
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sample_rate_table {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

// What an entry did with audio at another rate: refused (with its text), or the seconds it took the
// audio for.
struct Taken {
    bool refused = false;
    std::string refusal;
    double seconds = 0;
};

struct RateEntry {
    std::string name;
    std::vector<std::string> covers; // "header: function(parameter)" or "header: Type.field"
    // The entry given three seconds of a tone at `rate`.
    std::function<Taken(double rate, const std::vector<float> &threeSeconds)> run;
};

Taken attempt(const std::function<double()> &call) {
    try {
        return {false, "", call()};
    } catch (const std::exception &error) {
        return {true, error.what(), 0};
    }
}

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"sample-rate-table"};
    return shared;
}

fs::path at(const std::string &name) {
    const fs::path path = folder().path() / name;
    fs::create_directories(path);
    return path;
}

double timelineSeconds(const DiarizerTimeline &timeline) {
    return static_cast<double>(timeline.numFrames()) * timeline.config().frameDurationSeconds();
}

std::vector<RateEntry> rateEntries() {
    return {
        {"AsrManager (ASRConfig.sampleRate)",
         {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: ASRConfig.sampleRate",
          "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: ASRConfig(sampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 ASRConfig config = ASRConfig::defaults();
                 config.sampleRate = static_cast<int>(rate);
                 AsrManager manager(config, tokencoded::buildModelSet(at("tdt-" + std::to_string(int(rate))), {}));
                 TdtDecoderState state = TdtDecoderState::make(2);
                 manager.transcribe(audio, state, std::nullopt, {});
                 return -1.0; // its models take 16 kHz and samples are not resampled: another rate is misheard
             });
         }},
        {"UnifiedConfig (sampleRate)",
         {"DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig(sampleRate)"},
         [](double rate, const std::vector<float> &) {
             return attempt([&] {
                 const UnifiedConfig config(70, 13, 13, static_cast<std::int64_t>(rate), 1280, 128, 2, 640, 1024,
                                            10);
                 // Its models take 16 kHz windows: a configuration of another rate is heard as 16 kHz.
                 return config.sampleRate() == 16000 ? 3.0 : -1.0;
             });
         }},
        {"OfflineDiarizerManager::process (OfflineDiarizerConfig sampleRate)",
         {"DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: OfflineDiarizerConfig.Segmentation.sampleRate",
          "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: OfflineDiarizerConfig(sampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const OfflineDiarizerModels loaded = [] {
                     const fs::path where = at("offline");
                     testsupport::writeOfflineDiarizerModels(where);
                     OfflineDiarizerModels m;
                     m.segmentationModel = platform::coreml::MLModel::load(where / "Segmentation.mlmodelc");
                     m.fbankModel = platform::coreml::MLModel::load(where / "FBank.mlmodelc");
                     m.embeddingModel = platform::coreml::MLModel::load(where / "Embedding.mlmodelc");
                     m.pldaRhoModel = platform::coreml::MLModel::load(where / "PldaRho.mlmodelc");
                     m.pldaPsi.assign(128, 0.5);
                     return m;
                 }();
                 OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                 config.sampleRate() = static_cast<int>(rate);
                 // A window of the model's 160,000 samples at this rate: it fits, in samples.
                 config.windowDuration() = 160000.0 / rate;
                 OfflineDiarizerManager manager(config);
                 manager.initialize(loaded);
                 manager.process(audio, {}, {});
                 return -1.0; // it has no resampler for samples: a rate it accepts is worked as 16 kHz
             });
         }},
        {"DiarizerManager::performCompleteDiarization (sampleRate)",
         {"DuzezorEduzu/Diarizer/Core/DiarizerManager.h: performCompleteDiarization(sampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const auto loaded = [] {
                     const fs::path where = at("online");
                     return DiarizerModels::load(testsupport::writeOnlineLevelSegmentationModel(where),
                                                 testsupport::writeOnlineLevelEmbeddingModel(where));
                 }();
                 DiarizerManager manager;
                 manager.initialize(loaded);
                 manager.performCompleteDiarization(audio, static_cast<int>(rate));
                 return -1.0; // it has no resampler: a rate it accepts is worked as 16 kHz
             });
         }},
        {"SortformerDiarizer::processComplete (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h: processComplete(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/Diarizer.h: processComplete(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const fs::path model = test_support::sortformerTestModel(at("sortformer"));
                 SortformerDiarizer diarizer;
                 diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                 return timelineSeconds(diarizer.processComplete(audio, rate, std::nullopt, true, {}, {}));
             });
         }},
        {"LSEENDDiarizer::processComplete (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h: processComplete(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const auto model = std::make_shared<LSEENDModel>(test_support::lseendTestModel(at("lseend")));
                 LSEENDDiarizer diarizer(model);
                 return timelineSeconds(diarizer.processComplete(audio, rate, std::nullopt, true, {}, {}));
             });
         }},
        {"AudioConverter::resample (sampleRate)",
         {"DuzezorEduzu/Shared/Audio/AudioConverter.h: resample(sampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 return static_cast<double>(AudioConverter().resample(audio, rate).size()) / 16000.0;
             });
         }},
    };
}

TEST(SampleRateTableTest, EveryEntryRefusesARateItDoesNotTakeOrTrulyResamples) {
    for (const auto &entry : rateEntries()) {
        for (const double rate : {8000.0, 44100.0, 48000.0}) {
            const auto audio = testsupport::makeTone(300.0, rate, static_cast<int>(rate * 3), 0.3f);
            const Taken taken = entry.run(rate, audio);
            const std::string row = entry.name + " at " + std::to_string(static_cast<int>(rate)) + " Hz";
            if (taken.refused) {
                static const std::regex needed("16000([^0-9]|$)");
                EXPECT_TRUE(std::regex_search(taken.refusal, needed))
                    << row << ": the refusal does not name the rate it needs: " << taken.refusal;
                continue;
            }
            // Accepted: three seconds of audio stay three seconds, within a frame or two.
            EXPECT_NEAR(taken.seconds, 3.0, 0.25) << row << ": accepted but not taken at its rate";
        }
    }
}

// The rate parameters of the public headers: numeric parameters and settings fields named for a rate.
TEST(SampleRateTableTest, EveryRateParameterOfThePublicHeadersHasRows) {
    namespace hostile = test_support::hostile;
    const auto root = hostile::sourceRoot();
    const auto headers = hostile::headersUnder(root, "DuzezorEduzu");
    std::set<std::string> found;
    static const std::regex rateName(R"(ampleRate\)?$)");
    for (const auto &list : {hostile::functionParameters(root, headers), hostile::optionalParameters(root, headers),
                             hostile::settingsFields(root, {"DuzezorEduzu"})})
        for (const auto &entry : list)
            if (std::regex_search(entry, rateName))
                found.insert(entry);
    ASSERT_GT(found.size(), 5u) << "the headers were not found under " << root;
    std::set<std::string> covered;
    for (const auto &entry : rateEntries())
        covered.insert(entry.covers.begin(), entry.covers.end());
    std::set<std::string> waiting;
    for (const auto &line : hostile::listedLines(root / "tests/DuzezorEduzu/SampleRateNotYetCovered.txt"))
        waiting.insert(line.substr(0, line.find(" -- ")));
    for (const auto &parameter : found)
        if (!covered.contains(parameter) && !waiting.contains(parameter))
            ADD_FAILURE() << "no sample-rate rows for " << parameter;
    for (const auto &parameter : covered)
        if (!found.contains(parameter))
            ADD_FAILURE() << "a row covers a rate the headers do not declare: " << parameter;
    for (const auto &parameter : waiting)
        if (covered.contains(parameter) || !found.contains(parameter))
            ADD_FAILURE() << "listed as not yet covered, yet covered or gone: " << parameter;
}

} // namespace sample_rate_table
