// Rows of the size table for counts of attempts and iterations, for minimums and thresholds compared with
// measured lengths, and for the speaker caches' geometry. A count a caller gives is honoured exactly or
// refused naming it before the first attempt; a failing hub is never asked without end.
#include "tests/DuzezorEduzu/SizeBeforeAllocationTable.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/NumberCheck.h"
#include "tests/support/LocalHub.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

namespace size_before_allocation {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const std::vector<double> attemptCounts = {1e6, INT_MAX, RetryPolicy::mostAttempts + 1, 0, -1, INT_MIN};
const std::vector<double> thresholdSeconds = {1e4, 1e12, FLT_MAX, 1e-30, 0, -1, -FLT_MAX, nan};
const std::vector<double> intFieldsPastInt = {1e6, INT_MAX, 1e12, 9.2e18, 0, -1, INT_MIN};

constexpr const char *failingRepo = "VoxtaneInference/size-failing";

// A call against a file the hub always answers with 503, its tries counted. It must ask the hub
// max(maxAttempts, 1) times and then report the hub's refusal, or refuse the count by name before
// asking at all.
using FailingCall = std::function<void(const std::string &url, int maxAttempts, FileDownloader::Timing timing)>;

std::string triedAgainstAFailingHub(int maxAttempts, const FailingCall &call) {
    test_support::LocalHub hub(at("failing-hub"));
    hub.addFile(failingRepo, "f.bin", std::string(1000, 'h'));
    const std::string path = test_support::LocalHub::resolvePath(failingRepo, "main", "f.bin");
    test_support::LocalHub::Fault busy;
    busy.status = 503;
    hub.script(path, {busy}, true);
    platform::sys::ManualClock retryClock(true), watchdogClock(false);
    try {
        call(hub.baseURL() + path, maxAttempts, {&retryClock, &watchdogClock});
    } catch (const std::exception &error) {
        const std::size_t asked = hub.requestsFor(path).size();
        if (std::string(error.what()).find("maxAttempts") != std::string::npos) {
            if (asked > 0)
                throw std::runtime_error("the count was refused after " + std::to_string(asked) + " requests");
            throw;
        }
        const auto allowed = static_cast<std::size_t>(std::max(maxAttempts, 1));
        if (asked != allowed)
            throw std::runtime_error("the hub was asked " + std::to_string(asked) + " times of " +
                                     std::to_string(allowed) + ", then: " + error.what());
        return "gave up after " + std::to_string(asked) + " requests";
    }
    throw std::runtime_error("a hub that always fails gave a body");
}

// The same with an operation that always fails with an error tried again.
std::string retriedWithoutAHub(int maxAttempts) {
    platform::sys::ManualClock clock(true);
    std::size_t calls = 0;
    const std::function<int(int)> operation = [&](int) -> int {
        ++calls;
        throw platform::net::URLError(platform::net::URLError::Code::timedOut);
    };
    try {
        RetryPolicy::withRetry<int>("size", maxAttempts, 0.001, AppLogger("SizeBeforeAllocation"), operation, {},
                                    clock);
    } catch (const std::exception &error) {
        if (std::string(error.what()).find("maxAttempts") != std::string::npos) {
            if (calls > 0)
                throw std::runtime_error("the count was refused after " + std::to_string(calls) + " tries");
            throw;
        }
        const auto allowed = static_cast<std::size_t>(std::max(maxAttempts, 1));
        if (calls != allowed)
            throw std::runtime_error("tried " + std::to_string(calls) + " times of " + std::to_string(allowed) +
                                     ", then: " + error.what());
        return "gave up after " + std::to_string(calls) + " tries";
    }
    throw std::runtime_error("an operation that always fails gave a result");
}

std::vector<SizeRow> attemptRows() {
    const auto row = [](std::string covers, FailingCall call) {
        return SizeRow{std::move(covers), "maxAttempts", attemptCounts, [call](double value) {
                           return triedAgainstAFailingHub(static_cast<int>(value), call);
                       }};
    };
    const std::string downloader = "DuzezorEduzu/Shared/Download/FileDownloader.h: ";
    const std::string hub = "DuzezorEduzu/Shared/Download/ModelHub.h: ";
    const auto checkNothing = HubFileCheck::ofBytes([](std::string_view) {});
    return {
        row(downloader + "download(maxAttempts)",
            [](const std::string &url, int maxAttempts, FileDownloader::Timing timing) {
                platform::net::HttpRequest request;
                request.url = url;
                FileDownloader::download(request, "f.bin", 1000, at("failing-downloads") / "f.bin.partial", {},
                                         maxAttempts, 0.001, DownloadConfig::defaultConfig(), std::nullopt, {},
                                         timing);
            }),
        row(downloader + "fetchData(maxAttempts)",
            [](const std::string &url, int maxAttempts, FileDownloader::Timing timing) {
                FileDownloader::fetchData(url, "f.bin", maxAttempts, 0.001, std::nullopt, {}, timing);
            }),
        row(hub + "fetchFile(maxAttempts)",
            [=](const std::string &url, int maxAttempts, FileDownloader::Timing timing) {
                ModelHub::fetchFile(url, "f.bin", maxAttempts, 0.001, checkNothing, {{}, timing});
            }),
        row(hub + "fetchFileTo(maxAttempts)",
            [=](const std::string &url, int maxAttempts, FileDownloader::Timing timing) {
                ModelHub::fetchFileTo(url, "f.bin", at("failing-fetches") / "f.bin", maxAttempts, 0.001, checkNothing,
                                      {{}, timing});
            }),
        row(hub + "fetchFileInto(maxAttempts)",
            [](const std::string &url, int maxAttempts, FileDownloader::Timing timing) {
                ModelHub::fetchFileInto(url, "f.bin", at("failing-fetches") / "f.bin", maxAttempts, 0.001, {},
                                        [] { return true; }, {{}, timing});
            }),
        {"DuzezorEduzu/Shared/Download/RetryPolicy.h: withRetry(maxAttempts)", "maxAttempts", attemptCounts,
         [](double value) { return retriedWithoutAHub(static_cast<int>(value)); }},
    };
}

// LuxTTS speaking four ids after a prompt of one second, by ids or by phonemes.
const fs::path &luxTtsCache() {
    static const fs::path where = [] {
        const fs::path root = at("luxtts");
        test_support::writeLuxTtsRepo(root / "luxtts", "gpu");
        testsupport::writeBytes(root / "prompt.wav",
                                testsupport::wavBytes16({testsupport::makeTone(220.0, 24000.0, 24000, 0.3f)}, 24000));
        return root;
    }();
    return where;
}

std::string luxTtsSpoken(int maxRedraws, bool phonemes) {
    const fs::path &root = luxTtsCache();
    LuxTtsManager manager(root, "gpu");
    manager.initialize({}, {});
    const auto result = phonemes ? manager.synthesizePhonemes("abcd", root / "prompt.wav", "ab", 1.0f, 42,
                                                               maxRedraws, 0, {})
                                 : manager.synthesize(std::vector<int>{4, 5, 6, 7}, root / "prompt.wav",
                                                      std::vector<int>{4, 5}, 1.0f, 42, maxRedraws, 0, {});
    return std::to_string(result.samples.size()) + " samples, " + std::to_string(result.redraws) + " re-draws";
}

std::string offlineDiarizationWithIterations(int maxVBxIterations) {
    const OfflineDiarizerConfig d = OfflineDiarizerConfig::defaultConfig();
    const OfflineDiarizerConfig config(d.clusteringThreshold(), d.Fa(), d.Fb(), d.windowDuration(), d.sampleRate(),
                                       d.segmentationStepRatio(), d.embeddingBatchSize(), d.embeddingExcludeOverlap(),
                                       d.embeddingSkipStrategy(), d.minSegmentDuration(), d.minGapDuration(),
                                       d.exclusiveSegments(), d.speechOnsetThreshold(), d.speechOffsetThreshold(),
                                       d.segmentationMinDurationOn(), d.segmentationMinDurationOff(),
                                       maxVBxIterations, d.convergenceTolerance(), std::nullopt);
    return offlineDiarization(config);
}

// A vocabulary file of three terms whose minimum length is written as `value`.
std::string vocabularyLoaded(double value) {
    const fs::path file = at("vocabulary") / "terms.json";
    std::ofstream(file) << R"({"terms": [{"text": "Kubernetes"}, {"text": "ab"}, {"text": "Zanzibar"}], )"
                        << R"("minTermLength": )" << platform::sys::numberText(value) << "}";
    const auto context = CustomVocabularyContext::load(file);
    return std::to_string(context.terms.size()) + " terms, shortest kept " + std::to_string(context.minTermLength);
}

// One segment of `duration` seconds at distance 0.3 from a speaker, and a new speaker made from it.
std::string assignmentJudged(const AssignmentConfig &config) {
    const auto decision = SpeakerUtilities::shouldAssignSpeaker(0.3f, 2.0f, config);
    const auto created =
        SpeakerUtilities::validateSpeakerCreation("s1", std::nullopt, 2.0f, std::vector<float>(16, 0.5f), config);
    return decision.reason + "; " + (created.isSuccess() ? std::string("created") : *created.reason());
}

// The cache compression of 4 speakers, 8 values a frame, 16 frames kept and 1 silence slot each, with one
// of them changed: a cache of capacity + 4 frames, its arrays sized as the settings say.
std::string cacheCompressed(const std::function<void(SpeakerCacheCompression::Settings &)> &change) {
    SpeakerCacheCompression::Settings settings;
    settings.numSpeakers = 4;
    settings.embeddingDims = 8;
    settings.cacheCapacity = 16;
    settings.silenceFramesPerSpeaker = 1;
    change(settings);
    const SpeakerCacheCompression compression(settings);
    const int frames = settings.cacheCapacity + 4;
    const auto n = static_cast<std::size_t>(settings.numSpeakers);
    const auto D = static_cast<std::size_t>(settings.embeddingDims);
    std::vector<float> embeddings(static_cast<std::size_t>(frames) * D, 0.25f);
    std::vector<float> probabilities(static_cast<std::size_t>(frames) * n, 0.0f);
    for (std::size_t t = 0; t < static_cast<std::size_t>(frames); ++t)
        probabilities[t * n + t % n] = 0.9f;
    SpeakerCacheCompression::Cache cache;
    compression.compress(embeddings, probabilities, frames, std::vector<float>(D, 0.001f), cache);
    return std::to_string(cache.embeddings.size() / D) + " frames kept";
}

const fs::path &nemotron3Models() {
    static const fs::path where = [] {
        const fs::path folder = at("nemotron3");
        test_support::nemotron3MonolithicTestModel(folder, {}, "Nemotron3Diarizer_fast");
        test_support::writeNemotron3Assets(folder);
        return folder;
    }();
    return where;
}

std::string nemotron3Diarized(const std::function<void(Nemotron3Config &)> &change) {
    Nemotron3Config config = Nemotron3Config::fast();
    change(config);
    Nemotron3Diarizer diarizer(
        config, Nemotron3Models::load(config, nemotron3Models(), platform::coreml::MLComputeUnits::cpuOnly));
    return std::to_string(diarizer.processComplete(threeSeconds()).frameCount) + " frames";
}

} // namespace

void prepareAttemptAndThresholdRows() {
    luxTtsCache();
    nemotron3Models();
    at("failing-downloads");
    at("failing-fetches");
    at("vocabulary");
}

std::vector<SizeRow> attemptAndThresholdRows() {
    std::vector<SizeRow> rows = attemptRows();
    // Re-draws of a LuxTTS span: 0 or less never, a count past the span's seeds refused.
    const std::string lux = "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h: ";
    rows.push_back({lux + "synthesize(maxRedraws)", "maxRedraws", countsAndBelow,
                    [](double value) { return luxTtsSpoken(static_cast<int>(value), false); }});
    rows.push_back({lux + "synthesizePhonemes(maxRedraws)", "maxRedraws", countsAndBelow,
                    [](double value) { return luxTtsSpoken(static_cast<int>(value), true); }});
    rows.push_back({"DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: OfflineDiarizerConfig(maxVBxIterations)",
                    "maxVBxIterations", countsAndBelow,
                    [](double value) { return offlineDiarizationWithIterations(static_cast<int>(value)); }});

    // Minimums and thresholds: compared with measured lengths, never a size; a NaN is refused where the
    // configuration is checked.
    const std::string online = "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h: DiarizerConfig.";
    const std::vector<std::pair<std::string, float DiarizerConfig::*>> onlineMinimums = {
        {"minSpeechDuration", &DiarizerConfig::minSpeechDuration},
        {"minEmbeddingUpdateDuration", &DiarizerConfig::minEmbeddingUpdateDuration},
        {"minSilenceGap", &DiarizerConfig::minSilenceGap},
        {"minActiveFramesCount", &DiarizerConfig::minActiveFramesCount},
    };
    for (const auto &[name, member] : onlineMinimums)
        rows.push_back({online + name, name, thresholdSeconds, [member](double value) {
                            DiarizerConfig config;
                            config.*member = static_cast<float>(value);
                            return onlineDiarization(config);
                        }});
    const std::string assignment = "DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h: AssignmentConfig.";
    const std::vector<std::pair<std::string, float AssignmentConfig::*>> assignmentMinimums = {
        {"minSpeakerDuration", &AssignmentConfig::minSpeakerDuration},
        {"minSegmentDuration", &AssignmentConfig::minSegmentDuration},
    };
    for (const auto &[name, member] : assignmentMinimums)
        rows.push_back({assignment + name, name, thresholdSeconds, [member](double value) {
                            AssignmentConfig config = AssignmentConfig::current;
                            config.*member = static_cast<float>(value);
                            return assignmentJudged(config);
                        }});
    const std::string offline = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: OfflineDiarizerConfig.";
    rows.push_back({offline + "Embedding.minSegmentDurationSeconds", "minSegmentDuration", thresholdSeconds,
                    [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.embedding.minSegmentDurationSeconds = value;
                        return offlineDiarization(config);
                    }});
    rows.push_back({offline + "PostProcessing.minGapDurationSeconds", "minGapDuration", thresholdSeconds,
                    [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.postProcessing.minGapDurationSeconds = value;
                        return offlineDiarization(config);
                    }});
    rows.push_back({offline + "ZeroVoteReembed.minDurationSeconds", "minDurationSeconds", thresholdSeconds,
                    [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.zeroVoteReembed.enabled = true;
                        config.zeroVoteReembed.minDurationSeconds = value;
                        return offlineDiarization(config);
                    }});
    rows.push_back({"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: ASRConfig.seamGapRepairMinGapSeconds",
                    "seamGapRepairMinGapSeconds", thresholdSeconds, [](double value) {
                        ASRConfig config = ASRConfig::defaults();
                        config.seamGapRepairMinGapSeconds = value;
                        return tdtTranscribed(config);
                    }});
    rows.push_back({"DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h: "
                    "CustomVocabularyConfig.minTermLength",
                    "minTermLength", intFieldsPastInt, vocabularyLoaded});

    // The speaker cache's own geometry: every count sizes storage or a flat index.
    const std::string cache = "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h: Settings.";
    const std::vector<std::pair<std::string, int SpeakerCacheCompression::Settings::*>> cacheCounts = {
        {"numSpeakers", &SpeakerCacheCompression::Settings::numSpeakers},
        {"embeddingDims", &SpeakerCacheCompression::Settings::embeddingDims},
        {"cacheCapacity", &SpeakerCacheCompression::Settings::cacheCapacity},
        {"silenceFramesPerSpeaker", &SpeakerCacheCompression::Settings::silenceFramesPerSpeaker},
    };
    for (const auto &[name, member] : cacheCounts)
        rows.push_back({cache + name, name, countsAndBelow, [member](double value) {
                            return cacheCompressed([&](SpeakerCacheCompression::Settings &settings) {
                                settings.*member = static_cast<int>(value);
                            });
                        }});
    // Nemotron-3's geometry against a model that takes the fast preset's: 1000 is past its inputs, within
    // the bound on every array.
    const std::string nemotron3 = "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.";
    const std::vector<std::pair<std::string, std::int64_t Nemotron3Config::*>> geometry = {
        {"numSpeakers", &Nemotron3Config::numSpeakers},
        {"preEncoderDims", &Nemotron3Config::preEncoderDims},
        {"chunkLen", &Nemotron3Config::chunkLen},
        {"chunkLeftContext", &Nemotron3Config::chunkLeftContext},
        {"chunkRightContext", &Nemotron3Config::chunkRightContext},
        {"fifoLen", &Nemotron3Config::fifoLen},
        {"spkcacheLen", &Nemotron3Config::spkcacheLen},
        {"spkcacheSilFramesPerSpk", &Nemotron3Config::spkcacheSilFramesPerSpk},
    };
    std::vector<double> pastTheModel = wholesAndBelow;
    pastTheModel.insert(pastTheModel.begin(), 1000);
    for (const auto &[name, member] : geometry)
        rows.push_back({nemotron3 + name, name, pastTheModel, [member](double value) {
                            return nemotron3Diarized([&](Nemotron3Config &config) {
                                config.*member = static_cast<std::int64_t>(value);
                            });
                        }});
    return rows;
}

} // namespace size_before_allocation
