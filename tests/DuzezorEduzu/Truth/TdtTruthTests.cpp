// Every road that hears a recording with the offline TDT recogniser, against recordings whose words are
// known: a file through the library, samples in one batch, long samples through the chunked driver,
// a stream in pieces of changing random sizes through the sliding window, and the voice detector's
// segments transcribed one by one. Each road must give back the words in order, once each, at their
// times within one encoder step.
//
// CI runs a few seeds per road. scripts/truth runs many: HARKENER_TRUTH_SEEDS picks them ("7", "3,17" or
// "1-200"), TRUTH_MAX_SECONDS lengthens the recordings; a failure prints the line that replays it.
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/TruthRecording.h"
#include "tests/support/TruthSeeds.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace tdt_truth {

using namespace DuzezorEduzu;
namespace truth = testsupport::truth;

constexpr double kStep = 0.08; // one encoder frame
// The recogniser places a word on a frame edge, one frame early by its emission delay.
constexpr double kTolerance = kStep + 1e-6;

const std::vector<std::string> kWords{"one", "two", "three", "four", "five"};

// The token-coded family hears symbol k as a tone of 100 x k Hz: it counts zero crossings per frame.
// A sine keeps its crossings through any resampler and codec, so every rate voices the same words;
// silence sits a little above zero, where the faint ringing beside a resampled word does not cross.
const truth::Voice &voice() {
    static const truth::Voice v{
        kWords,
        tokencoded::kFrame,
        4,
        2,
        [](int symbol, double seconds) { return std::sin(2.0 * M_PI * 100.0 * symbol * seconds); },
        0.004};
    return v;
}

Vocabulary wordVocabulary() {
    Vocabulary vocabulary;
    for (std::size_t i = 0; i < kWords.size(); ++i)
        vocabulary[static_cast<int>(i) + 1] = tokencoded::kMarker + kWords[i];
    return vocabulary;
}

std::string wordOf(int tokenId) {
    return tokenId >= 1 && tokenId <= static_cast<int>(kWords.size())
               ? kWords[static_cast<std::size_t>(tokenId - 1)]
               : "<" + std::to_string(tokenId) + ">";
}

std::vector<truth::HeardWord> wordsOf(const ASRResult &result, double offsetSeconds) {
    std::vector<truth::HeardWord> words;
    if (result.tokenTimings)
        for (const TokenTiming &t : *result.tokenTimings)
            words.push_back({wordOf(t.tokenId), offsetSeconds + t.startTime});
    return words;
}

double maxSeconds(double ciSeconds) {
    const char *value = std::getenv("TRUTH_MAX_SECONDS");
    return value && *value ? std::stod(value) : ciSeconds;
}

std::string secondsText(double seconds) {
    std::ostringstream text;
    text << seconds;
    return text.str();
}

// Aligned windows (chunk 64 frames, left 32, right 16): the generated preprocessor reads one code per
// frame of its own window.
SlidingWindowAsrConfig alignedConfig() {
    return SlidingWindowAsrConfig(5.12, 1.0, 2.56, 1.28, 10.0, 0.85, std::nullopt, std::nullopt);
}

class TdtTruth : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test_support::TempFolder("tdt-truth");
        models_ = new AsrModels(tokencoded::buildModelSet(folder_->path(), {.vocabulary = wordVocabulary()}));
    }
    static void TearDownTestSuite() {
        delete models_;
        delete folder_;
    }
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }

    // Runs `road` over the seeds; each failure names its recording and the line that replays it on the
    // random road `name` (a row's seeds replay there too). `rowsOnly` runs `fixed` whatever the setting.
    template <typename Road>
    void runSeeds(const std::string &name, const std::vector<std::uint32_t> &fixed,
                  const truth::DrawOptions &options, Road road, bool rowsOnly = false) {
        const auto seeds = rowsOnly ? fixed : truth::seedsToRun(fixed);
        int clean = 0;
        for (std::uint32_t seed : seeds) {
            const truth::Recording recording = truth::draw(seed, voice(), options);
            std::string broken;
            try {
                broken = truth::compare(recording, road(recording), kTolerance);
            } catch (const std::exception &e) {
                broken = std::string("threw: ") + e.what();
            }
            if (broken.empty()) {
                ++clean;
                continue;
            }
            ADD_FAILURE() << name << ", " << recording.describe() << "\n  " << broken << "\n  replay: "
                          << truth::replayLine(seed, "test_duzezoreduzu", "TdtTruth." + name,
                                               "TRUTH_MAX_SECONDS=" + secondsText(options.maxSeconds));
        }
        std::printf("truth %s%s: %d of %zu seeds clean\n", name.c_str(), rowsOnly ? " rows" : "", clean,
                    seeds.size());
    }

    static test_support::TempFolder *folder_;
    static AsrModels *models_;
};

test_support::TempFolder *TdtTruth::folder_ = nullptr;
AsrModels *TdtTruth::models_ = nullptr;

// Files of any drawn format, rate and channels.
truth::DrawOptions fileOptions(double maxSeconds) {
    truth::DrawOptions options;
    options.maxSeconds = maxSeconds;
    options.sampleRates = {8000, 11025, 16000, 22050, 44100, 48000};
    options.maxChannels = 2;
    // M4A is left out: past the end of an AAC file the decoder's last frame rings where the rest level
    // drops to zero, and the zero-crossing family hears that as words.
    options.formats = {truth::FileFormat::wav16,    truth::FileFormat::wav16WithChunks,
                       truth::FileFormat::wavFloat, truth::FileFormat::wav24,
                       truth::FileFormat::flac,     truth::FileFormat::mp3};
    return options;
}

// The recording written to a file and transcribed from it.
std::vector<truth::HeardWord> heardFromFile(AsrManager &manager, const std::filesystem::path &folder,
                                            const truth::Recording &recording) {
    const auto path = recording.writeFile(folder);
    TdtDecoderState state = TdtDecoderState::make(2);
    const ASRResult result = AsrTranscription::transcribe(manager, path, state, std::nullopt, {});
    std::filesystem::remove(path);
    return wordsOf(result, 0.0);
}

// The recording as samples through the library.
std::vector<truth::HeardWord> heardFromSamples(AsrManager &manager, const truth::Recording &recording) {
    TdtDecoderState state = TdtDecoderState::make(2);
    return wordsOf(AsrTranscription::transcribe(manager, recording.heard, state, std::nullopt, {}), 0.0);
}

// A file of any drawn format, rate and channels through the library: every file goes through the chunk
// processor, read from disk.
TEST_F(TdtTruth, File) {
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds("File", {1, 2, 3, 4, 5, 6}, fileOptions(maxSeconds(40)), [&](const truth::Recording &recording) {
        return heardFromFile(manager, folder_->path(), recording);
    });
}

// Seeds random runs of the file road found, as rows of their own: 1007 (575 s, 22.05 kHz FLAC) heard
// "one" twice where a chunk began inside it.
TEST_F(TdtTruth, FileRows) {
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds(
        "File", {1007}, fileOptions(600),
        [&](const truth::Recording &recording) { return heardFromFile(manager, folder_->path(), recording); },
        true);
}

// Samples of one model window at most, decoded in one pass.
TEST_F(TdtTruth, Batch) {
    truth::DrawOptions options;
    options.minSeconds = 0.4;
    options.maxSeconds = 15;
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds("Batch", {1, 2, 3, 4, 5, 6}, options, [&](const truth::Recording &recording) {
        TdtDecoderState state = TdtDecoderState::make(2);
        return wordsOf(AsrTranscription::transcribe(manager, recording.heard, state, std::nullopt, {}), 0.0);
    });
}

// Samples longer than a window, through the chunked driver with its silence-aligned chunk starts.
TEST_F(TdtTruth, Chunked) {
    truth::DrawOptions options;
    options.minSeconds = 15.5;
    options.maxSeconds = maxSeconds(70);
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds("Chunked", {1, 2, 3, 4}, options,
             [&](const truth::Recording &recording) { return heardFromSamples(manager, recording); });
}

// Seeds random runs found, as rows of their own: 1043 (300 s) lost one of "three three three" where a
// start at a silence left the chunk before it 0.48 s of shared audio. 1038, 1150 and 1007 each heard a
// word twice: a start moved early to a silence left the next chunk a latest start before its grid point,
// inside a word, and the next chunk heard the rest of that word as a word of its own.
TEST_F(TdtTruth, ChunkedRows) {
    truth::DrawOptions options;
    options.minSeconds = 15.5;
    options.maxSeconds = 600;
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds(
        "Chunked", {1043, 1038, 1150, 1007}, options,
        [&](const truth::Recording &recording) { return heardFromSamples(manager, recording); }, true);
}

// A stream in pieces of 1 sample to 30 s whose size changes within the stream, at the drawn rate and
// channels, on one manager reset between recordings.
TEST_F(TdtTruth, Streamed) {
    truth::DrawOptions options;
    options.maxSeconds = maxSeconds(30);
    options.sampleRates = {16000};
    SlidingWindowAsrManager manager(alignedConfig());
    manager.loadModels(*models_);
    runSeeds("Streamed", {1, 2, 3, 4, 5}, options, [&](const truth::Recording &recording) {
        std::mt19937 rng(recording.seed);
        const auto channels = recording.samples();
        const std::size_t total = channels[0].size();
        auto updates = manager.transcriptionUpdates();
        manager.startStreaming(AudioSource::microphone);
        for (std::size_t at = 0; at < total;) {
            // Mostly small pieces, now and then a long one.
            const int scale = std::uniform_int_distribution<int>(0, 4)(rng);
            const std::size_t most =
                std::vector<std::size_t>{1, 160, 4096, 48000, 480000}[static_cast<std::size_t>(scale)];
            const std::size_t piece =
                std::min(total - at, std::uniform_int_distribution<std::size_t>(1, most)(rng));
            platform::audio::AudioFormat format;
            format.sampleRate = recording.sampleRate;
            format.channelCount = static_cast<std::uint32_t>(channels.size());
            auto buffer = platform::audio::PCMBuffer::make(format, piece);
            buffer->setFrameLength(static_cast<std::uint32_t>(piece));
            for (std::size_t c = 0; c < channels.size(); ++c)
                std::copy_n(channels[c].begin() + static_cast<std::ptrdiff_t>(at), piece,
                            buffer->floatChannelData(static_cast<std::uint32_t>(c)));
            manager.streamAudio(*buffer);
            at += piece;
        }
        (void)manager.finish();
        std::vector<truth::HeardWord> words;
        while (auto update = updates.tryNext())
            for (const TokenTiming &t : update->tokenTimings)
                words.push_back({wordOf(t.tokenId), t.startTime});
        manager.reset();
        return words;
    });
}

// The voice detector's segments, each transcribed alone and placed back at its own start.
TEST_F(TdtTruth, Segmented) {
    truth::DrawOptions options;
    options.maxSeconds = maxSeconds(40);
    options.minGain = 0.1f;
    vadtest::SileroModelDescription loud;
    loud.probability = vadtest::Probability::chunkEnergy;
    loud.energyGain = 2000;
    VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuAndNeuralEngine),
                   platform::coreml::MLModel::load(vadtest::writeSileroModel(folder_->path(), loud)));
    AsrManager manager(ASRConfig::defaults(), *models_);
    runSeeds("Segmented", {1, 2, 3, 4, 5}, options, [&](const truth::Recording &recording) {
        const std::vector<float> &audio = recording.heard;
        std::vector<truth::HeardWord> words;
        for (const VadSegment &segment : vad.segmentSpeech(audio, VadSegmentationConfig::defaults())) {
            // The generated recogniser hears whole frames only: each segment is widened back to a frame
            // edge, into the silence its padding already holds.
            const long long start = segment.startSample(16000) / tokencoded::kFrame * tokencoded::kFrame;
            const long long end =
                std::min<long long>(segment.endSample(16000), static_cast<long long>(audio.size()));
            TdtDecoderState state = TdtDecoderState::make(2);
            const ASRResult result = AsrTranscription::transcribe(
                manager,
                std::span<const float>(audio).subspan(static_cast<std::size_t>(start),
                                                      static_cast<std::size_t>(end - start)),
                state, std::nullopt, {});
            for (const truth::HeardWord &w : wordsOf(result, static_cast<double>(start) / 16000.0))
                words.push_back(w);
        }
        return words;
    });
}

} // namespace tdt_truth
