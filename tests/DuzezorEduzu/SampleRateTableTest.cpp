// Every public entry that takes a sample rate, given rates other than the 16 kHz its models take: it
// either refuses the rate, naming the rate it needs, or truly resamples (the audio's length in seconds
// comes out the same). The rate parameters come from the public headers: one the walk finds without a row
// fails the coverage test until it has one (or is listed, with its reason, as not yet covered).
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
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

// A streaming diarizer given the audio through its interface: in one addAudio and process, or in one
// process(samples, rate); the session finished so every sample is in the timeline.
double streamedSeconds(Diarizer &diarizer, double rate, const std::vector<float> &audio, bool withProcess) {
    if (withProcess) {
        diarizer.process(audio, rate, {});
    } else {
        diarizer.addAudio(audio, rate);
        diarizer.process({});
    }
    diarizer.finalizeSession({});
    return timelineSeconds(diarizer.timeline());
}

std::unique_ptr<SortformerDiarizer> sortformer() {
    static const fs::path model = test_support::sortformerTestModel(at("sortformer"));
    auto diarizer = std::make_unique<SortformerDiarizer>();
    diarizer->initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
    return diarizer;
}

std::unique_ptr<LSEENDDiarizer> lseend() {
    static const auto model = std::make_shared<LSEENDModel>(test_support::lseendTestModel(at("lseend")));
    return std::make_unique<LSEENDDiarizer>(model);
}

// An enrolment heard at its rate takes the three seconds as three: the speaker's speech is no longer
// than the audio, and the timeline goes on from there, not from half or twice of it.
double enrolledThenStreamed(Diarizer &diarizer, double rate, const std::vector<float> &audio) {
    const auto speaker = diarizer.enrollSpeaker(audio, rate, "Ada", true, {});
    if (speaker && speaker->speechDuration() > 3.25f)
        return speaker->speechDuration();
    return streamedSeconds(diarizer, rate, audio, false);
}

std::vector<RateEntry> rateEntries() {
    return {
        {"Nemotron streaming (metadata sample_rate)",
         {"DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: NemotronStreamingConfig.sampleRate"},
         [](double rate, const std::vector<float> &) {
             return attempt([&] {
                 NemotronStreamingConfig config;
                 config.sampleRate = static_cast<std::int64_t>(rate);
                 config.checkUsable(); // what every load and chunk of the recogniser runs
                 return -1.0; // its intake converts every buffer to 16 kHz: a folder of another rate is misheard
             });
         }},
        {"multilingual Nemotron streaming (metadata sample_rate)",
         {"DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
          "NemotronMultilingualStreamingConfig.sampleRate"},
         [](double rate, const std::vector<float> &) {
             return attempt([&] {
                 NemotronMultilingualStreamingConfig config;
                 config.sampleRate = static_cast<std::int64_t>(rate);
                 config.checkUsable();
                 return -1.0;
             });
         }},
        {"Nemotron3Diarizer (Nemotron3Config.sampleRate)",
         {"DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.sampleRate"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const fs::path where = [] {
                     const fs::path folder = at("nemotron3");
                     test_support::nemotron3MonolithicTestModel(folder, {}, "Nemotron3Diarizer_fast");
                     test_support::writeNemotron3Assets(folder);
                     return folder;
                 }();
                 Nemotron3Config config = Nemotron3Config::fast();
                 config.sampleRate = static_cast<std::int64_t>(rate);
                 Nemotron3Diarizer diarizer(
                     config, Nemotron3Models::load(config, where, platform::coreml::MLComputeUnits::cpuOnly));
                 diarizer.processComplete(audio);
                 return -1.0; // its mel front end is built for 16 kHz: samples at another rate are misheard
             });
         }},
        {"CohereMelSpectrogram (Config.sampleRate)",
         {"DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.sampleRate"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 const CohereMelSpectrogram mel(CohereMelSpectrogram::Config{
                     static_cast<std::int64_t>(rate), 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f,
                     1e-5f});
                 // The Cohere encoder takes one feature frame per 10 ms.
                 return static_cast<double>(mel.compute(audio).mel.at(0).size()) * 0.01;
             });
         }},
        {"SortformerDiarizer::addAudio and process (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h: addAudio(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h: normalizeSamples(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/Diarizer.h: addAudio(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return streamedSeconds(*sortformer(), rate, audio, false); });
         }},
        {"SortformerDiarizer::process (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h: process(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/Diarizer.h: process(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return streamedSeconds(*sortformer(), rate, audio, true); });
         }},
        {"SortformerDiarizer::enrollSpeaker (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h: enrollSpeaker(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/Diarizer.h: enrollSpeaker(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return enrolledThenStreamed(*sortformer(), rate, audio); });
         }},
        {"LSEENDDiarizer::addAudio and process (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h: addAudio(sourceSampleRate)",
          "DuzezorEduzu/Diarizer/LS-EEND/LSEENDFeatureProvider.h: enqueueAudio(sampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return streamedSeconds(*lseend(), rate, audio, false); });
         }},
        {"LSEENDDiarizer::process (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h: process(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return streamedSeconds(*lseend(), rate, audio, true); });
         }},
        {"LSEENDDiarizer::enrollSpeaker (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h: enrollSpeaker(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] { return enrolledThenStreamed(*lseend(), rate, audio); });
         }},
        {"OfflineSortformerDiarizer::processComplete (sourceSampleRate)",
         {"DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h: processComplete(sourceSampleRate)"},
         [](double rate, const std::vector<float> &audio) {
             return attempt([&] {
                 static const fs::path model = test_support::sortformerOfflineTestModel(at("offline-sortformer"));
                 OfflineSortformerDiarizer diarizer;
                 diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                 return timelineSeconds(*diarizer.processComplete(audio, rate));
             });
         }},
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
        {"Supertonic3Manager::synthesize (tts.json sample_rate)",
         {"DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h: Supertonic3Config.AEConfig.sampleRate"},
         [](double rate, const std::vector<float> &) {
             return attempt([&] {
                 // The models' own rate: the vocoder's samples are counted at it and the result is at it, so
                 // three seconds of predicted speech must come out as three seconds at that rate.
                 const fs::path root = at("supertonic3-" + std::to_string(static_cast<int>(rate)));
                 test_support::Supertonic3FixtureOptions options;
                 options.seconds = 3.0;
                 test_support::writeSupertonic3Repo(
                     root / "supertonic-3", "ane-int4", options, 256,
                     R"({"ae": {"sample_rate": )" + std::to_string(static_cast<int>(rate)) +
                         R"(, "base_chunk_size": 512}, "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}})");
                 test_support::LocalHub hub{root / "hub"};
                 test_support::ScopedEnv registry{"REGISTRY_URL", hub.baseURL()};
                 Supertonic3Manager manager(root, platform::coreml::MLComputeUnits::cpuOnly);
                 manager.initialize({});
                 const auto spoken = manager.synthesize("Hello", "en", test_support::supertonic3FlatStyle(), 1, 1.0f);
                 return static_cast<double>(spoken.samples.size()) / rate;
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
