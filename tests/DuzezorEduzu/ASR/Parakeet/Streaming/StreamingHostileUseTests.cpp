#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTestKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using DuzezorEduzu::ASRError;
using DuzezorEduzu::StreamingAsrManager;

// One recogniser family: a fresh recogniser, how it loads a folder, a folder that loads, one whose load
// fails after models were taken from it, and audio it decodes into text.
struct HostileSubject {
    std::string name;
    std::function<std::unique_ptr<StreamingAsrManager>()> make;
    std::function<void(StreamingAsrManager &, const fs::path &)> load;
    fs::path folder;
    fs::path failingFolder;
    std::vector<float> audio;
    // Whether a load starts a new stream (else it leaves the stream as it stands).
    bool loadStartsStream = false;

    std::unique_ptr<StreamingAsrManager> loaded() const {
        auto manager = make();
        load(*manager, folder);
        return manager;
    }
};

template <class Manager> std::function<void(StreamingAsrManager &, const fs::path &)> hostileLoader() {
    return [](StreamingAsrManager &manager, const fs::path &folder) {
        dynamic_cast<Manager &>(manager).loadModels(folder);
    };
}

// A copy of `folder` whose vocabulary is not JSON: every model in it loads, the vocabulary does not.
fs::path hostileBrokenVocabulary(const fs::path &folder, const fs::path &copy, const std::string &file) {
    fs::copy(folder, copy, fs::copy_options::recursive);
    std::ofstream(copy / file, std::ios::trunc) << "{";
    return copy;
}

std::vector<HostileSubject> hostileSubjects(const fs::path &root) {
    const auto eou = streamingkit::writeEouModelFolder(root / "eou", {.script = {{4}, {6}, {8}, {10}}});
    const auto nemotron =
        nemotronkit::writeNemotronModelFolder(root / "nemotron", {.script = {{4}, {6}, {8}}});
    const auto deadNemotron = nemotronkit::writeNemotronModelFolder(
        root / "nemotron-dead", {.encoder = nemotronkit::EncoderKind::zeros});
    const std::map<int, int> words{{3, 10}, {4, 11}, {5, 12}};
    const auto streaming = unifiedkit::writeFolder(
        root / "unified", {{"parakeet_unified_encoder_streaming_70_7_7_int8", 107520}},
        {.joint = {.codeToToken = words}});
    const auto offline = unifiedkit::writeFolder(
        root / "offline", {{"parakeet_unified_encoder_int8", 240000}}, {.joint = {.codeToToken = words}});
    std::vector<unifiedkit::Burst> bursts;
    for (std::int64_t frame = 2; frame < 60; frame += 5)
        bursts.push_back({frame, static_cast<int>(bursts.size() % 3) + 1});
    const std::vector<float> burstAudio = unifiedkit::burstSamples(60 * 1280, bursts);
    return {
        {"EOU",
         [] {
             return std::make_unique<DuzezorEduzu::StreamingEouAsrManager>(
                 platform::coreml::MLModelConfiguration{}, DuzezorEduzu::StreamingChunkSize::ms160, 1280,
                 false);
         },
         hostileLoader<DuzezorEduzu::StreamingEouAsrManager>(), eou,
         hostileBrokenVocabulary(eou, root / "eou-broken", "vocab.json"),
         std::vector<float>(2560 + 3 * 1280, 0.0f), true},
        {"English Nemotron", [] { return std::make_unique<DuzezorEduzu::StreamingNemotronAsrManager>(); },
         hostileLoader<DuzezorEduzu::StreamingNemotronAsrManager>(), nemotron, deadNemotron,
         std::vector<float>(3 * 17920, 0.0f)},
        {"streaming unified",
         [] {
             return std::make_unique<DuzezorEduzu::StreamingUnifiedAsrManager>(
                 std::nullopt, DuzezorEduzu::UnifiedConfig::withContext(70, 7, 7),
                 DuzezorEduzu::UnifiedEncoderPrecision::int8);
         },
         hostileLoader<DuzezorEduzu::StreamingUnifiedAsrManager>(), streaming,
         hostileBrokenVocabulary(streaming, root / "unified-broken", "vocab.json"), burstAudio},
        {"offline unified",
         [] {
             return std::make_unique<DuzezorEduzu::UnifiedAsrManager>(
                 std::nullopt, DuzezorEduzu::UnifiedConfig::withContext(70, 13, 13),
                 DuzezorEduzu::UnifiedEncoderPrecision::int8);
         },
         hostileLoader<DuzezorEduzu::UnifiedAsrManager>(), offline,
         hostileBrokenVocabulary(offline, root / "offline-broken", "vocab.json"), burstAudio},
    };
}

std::string hostileFinished(StreamingAsrManager &manager, const std::vector<float> &audio) {
    manager.appendAudio(streamingkit::mono16kBuffer(audio));
    manager.processBufferedAudio();
    return manager.finish();
}

// One NaN or infinite sample makes its chunk's features, and through the encoder caches every later
// chunk's, meaningless: the buffer is refused whole and the stream goes on as if it never came.
TEST(StreamingHostileUseTest, ABufferWithANonFiniteSampleIsRefusedAndLeavesTheStreamAsItWas) {
    test_support::TempFolder folder("hostile-nonfinite");
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const auto &subject : hostileSubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        const std::string undisturbed = hostileFinished(*subject.loaded(), subject.audio);
        EXPECT_FALSE(undisturbed.empty());
        for (const float value : bad) {
            SCOPED_TRACE(value);
            auto manager = subject.loaded();
            std::vector<float> poisoned(subject.audio.begin(), subject.audio.begin() + 1000);
            poisoned[500] = value;
            try {
                manager->appendAudio(streamingkit::mono16kBuffer(poisoned));
                ADD_FAILURE() << "accepted";
            } catch (const ASRError &error) {
                EXPECT_EQ(std::string(error.what()),
                          "ASR processing failed: Audio samples must be finite numbers");
            }
            EXPECT_EQ(hostileFinished(*manager, subject.audio), undisturbed);
        }
    }
}

// `samples` at 48 kHz (each sample three times), so the recogniser's resampler holds part of every
// buffer back until the next one.
platform::audio::PCMBuffer hostile48kBuffer(const std::vector<float> &samples) {
    std::vector<float> tripled;
    tripled.reserve(samples.size() * 3);
    for (const float sample : samples)
        tripled.insert(tripled.end(), 3, sample);
    auto buffer = platform::audio::PCMBuffer::make({48000, 1, platform::audio::SampleFormat::float32, false},
                                                   std::max<std::size_t>(tripled.size(), 1));
    std::copy(tripled.begin(), tripled.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<uint32_t>(tripled.size()));
    return std::move(*buffer);
}

// Resampled input: a NaN at the end of a buffer sits in the resampler's filter when the buffer is
// converted. It must be refused with its own buffer, not come out with the clean buffer after it, which
// was refused and lost in its place.
TEST(StreamingHostileUseTest, ANonFiniteSampleIsRefusedWithItsOwnBufferBeforeTheResamplerTakesIt) {
    test_support::TempFolder folder("hostile-nonfinite-resampled");
    for (const auto &subject : hostileSubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        const auto finished = [](StreamingAsrManager &manager) {
            manager.processBufferedAudio();
            return manager.finish();
        };
        auto clean = subject.loaded();
        clean->appendAudio(hostile48kBuffer(subject.audio));
        const std::string expected = finished(*clean);
        EXPECT_FALSE(expected.empty());

        auto manager = subject.loaded();
        std::vector<float> poisoned(1000, 0.0f);
        poisoned.back() = std::numeric_limits<float>::quiet_NaN();
        try {
            manager->appendAudio(hostile48kBuffer(poisoned));
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_EQ(std::string(error.what()),
                      "ASR processing failed: Audio samples must be finite numbers");
        }
        EXPECT_NO_THROW(manager->appendAudio(hostile48kBuffer(subject.audio)));
        EXPECT_EQ(finished(*manager), expected);
    }
}

// A load that fails after it took models from the folder used to leave a mix that still decoded: a dead
// encoder that hears nothing, or new models beside the earlier vocabulary and decoder. The recogniser
// now refuses to decode until a load succeeds.
TEST(StreamingHostileUseTest, AFailedLoadLeavesTheRecogniserUnloadedUntilALoadSucceeds) {
    test_support::TempFolder folder("hostile-failed-load");
    for (const auto &subject : hostileSubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        const std::string undisturbed = hostileFinished(*subject.loaded(), subject.audio);
        for (const bool loadedBefore : {false, true}) {
            SCOPED_TRACE(loadedBefore ? "reload" : "first load");
            auto manager = loadedBefore ? subject.loaded() : subject.make();
            EXPECT_ANY_THROW(subject.load(*manager, subject.failingFolder));
            manager->appendAudio(streamingkit::mono16kBuffer(subject.audio));
            try {
                manager->processBufferedAudio();
                manager->finish();
                ADD_FAILURE() << "decoded after a failed load";
            } catch (const ASRError &error) {
                EXPECT_EQ(error.errorCase(), ASRError::Case::notInitialized);
            }
            manager->reset();
            subject.load(*manager, subject.folder);
            EXPECT_EQ(hostileFinished(*manager, subject.audio), undisturbed);
        }
    }
}

} // namespace

namespace {

using test_support::InterruptionScript;

// A caller of the common streaming handle: audio in pieces, each decoded, then finish(). After a failed
// call it calls processBufferedAudio() (or finish()) again, without the audio it already gave. The
// result is the final text and the transcript read at the end.
InterruptionScript interruptionRecogniserScript(std::shared_ptr<DuzezorEduzu::StreamingAsrManager> manager,
                                                const std::vector<float> &audio, std::size_t piece) {
    auto finalText = std::make_shared<std::string>();
    InterruptionScript script;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        std::vector<float> samples(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                   audio.begin() +
                                       static_cast<std::ptrdiff_t>(std::min(at + piece, audio.size())));
        script.steps.push_back({"piece",
                                [manager, samples](std::stop_token) {
                                    manager->appendAudio(streamingkit::mono16kBuffer(samples));
                                    manager->processBufferedAudio();
                                },
                                [manager] { manager->processBufferedAudio(); }});
    }
    script.steps.push_back(
        {"finish", [manager, finalText](std::stop_token) { *finalText = manager->finish(); }, {}});
    script.result = [manager, finalText] { return *finalText + "|" + manager->getPartialTranscript(); };
    return script;
}

// Every recogniser behind the common handle, through every row of the interruption table. One
// recogniser per family, started over with reset() for each row; two or three chunks of its audio.
TEST(StreamingInterruptionTableTest, EveryRecogniserKeepsWhatItDecoded) {
    test_support::TempFolder root("streaming-interruptions");
    const std::map<std::string, std::size_t> samples{{"EOU", 2560 + 1280 + 700},
                                                     {"English Nemotron", 17920 + 9000},
                                                     {"streaming unified", 24 * 1280},
                                                     {"offline unified", 24 * 1280}};
    for (const auto &subject : hostileSubjects(root.path())) {
        SCOPED_TRACE(subject.name);
        const std::vector<float> audio(
            subject.audio.begin(),
            subject.audio.begin() +
                static_cast<std::ptrdiff_t>(std::min(samples.at(subject.name), subject.audio.size())));
        const std::shared_ptr<StreamingAsrManager> manager = subject.loaded();
        test_support::expectEveryInterruptionKeepsTheStream([&] {
            manager->reset();
            return interruptionRecogniserScript(manager, audio, audio.size() / 2 + 1);
        });
    }
}

// A stream's intake is one piece: what the resampler holds back of a buffer goes with the samples before
// it. A new stream (reset(), or a load where the family starts one) keeps neither; a load that leaves the
// stream as it stands keeps both. The end-of-utterance load used to empty the samples and keep the
// resampler's tail, which then opened the new stream: finish() gave a word for audio from before it.
TEST(StreamingIntakeTableTest, ANewStreamTakesNothingOfTheResamplerFromTheOneBefore) {
    test_support::TempFolder folder("intake-new-stream");
    for (const auto &subject : hostileSubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        const std::vector<float> &before = subject.audio;
        const std::string fresh = subject.loaded()->finish();

        auto afterReset = subject.loaded();
        afterReset->appendAudio(hostile48kBuffer(before));
        afterReset->reset();
        EXPECT_EQ(afterReset->finish(), fresh) << "after reset()";

        auto afterLoad = subject.make();
        afterLoad->appendAudio(hostile48kBuffer(before));
        subject.load(*afterLoad, subject.folder);
        std::string expected = fresh;
        if (!subject.loadStartsStream) {
            auto kept = subject.loaded();
            kept->appendAudio(hostile48kBuffer(before));
            expected = kept->finish();
            EXPECT_NE(expected, fresh); // the audio before the load is decoded
        }
        EXPECT_EQ(afterLoad->finish(), expected) << "after the load";
    }
}

// Finite samples far beyond full scale overflow the features of every window that holds them: one used
// to make every later processing call fail until reset(). The buffer that holds one is refused by name
// at the append, and the stream goes on with the next as if it never came.
struct Far {
    const char *name;
    std::vector<std::pair<std::size_t, float>> samples; // index, value; empty: the whole buffer
    float whole = 0.0f;
    std::string shown;

    // 1000 samples holding it.
    std::vector<float> poisoned() const {
        std::vector<float> values(1000, whole);
        for (const auto &[index, value] : samples)
            values[index] = value;
        return values;
    }
    std::string refusal() const {
        const std::size_t first = samples.empty() ? 0 : samples.front().first;
        return "ASR processing failed: Audio sample " + shown + " at frame " + std::to_string(first) +
               " of channel 0 is beyond ±65536; the buffer is refused";
    }
};

std::vector<Far> farSamples() {
    constexpr float most = std::numeric_limits<float>::max();
    return {
        {"1e19", {{500, 1e19f}}, 0.0f, "1e+19"},
        {"FLT_MAX", {{500, most}}, 0.0f, "3.40282e+38"},
        {"+FLT_MAX then -FLT_MAX", {{500, most}, {501, -most}}, 0.0f, "3.40282e+38"},
        {"a buffer at +1e30", {}, 1e30f, "1e+30"},
        {"a buffer at -1e30", {}, -1e30f, "-1e+30"},
    };
}

TEST(StreamingIntakeTableTest, AFarFiniteSampleIsRefusedWithItsBufferAndTheStreamGoesOn) {
    test_support::TempFolder folder("intake-far-samples");
    const std::vector<Far> fars = farSamples();
    for (const auto &subject : hostileSubjects(folder.path())) {
        SCOPED_TRACE(subject.name);
        const std::string undisturbed = hostileFinished(*subject.loaded(), subject.audio);
        EXPECT_FALSE(undisturbed.empty());
        for (const Far &far : fars) {
            SCOPED_TRACE(far.name);
            auto manager = subject.loaded();
            try {
                manager->appendAudio(streamingkit::mono16kBuffer(far.poisoned()));
                ADD_FAILURE() << "accepted";
            } catch (const ASRError &error) {
                EXPECT_EQ(std::string(error.what()), far.refusal());
            }
            EXPECT_EQ(hostileFinished(*manager, subject.audio), undisturbed);
        }
    }
}

// `samples` as one float buffer at `rate`.
platform::audio::PCMBuffer intakeFloatBuffer(double rate, const std::vector<float> &samples) {
    auto buffer = platform::audio::PCMBuffer::make({rate, 1, platform::audio::SampleFormat::float32, false},
                                                   std::max<std::size_t>(samples.size(), 1));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
    return std::move(*buffer);
}

// The sliding-window recogniser queues its buffers and takes them on its own thread, so its refusal goes
// to its log rather than to the caller; its rows read the refusal there and the audio its window was
// given. A far sample used to pass into every window that held it (at 48 kHz through the resampler's
// filter into the buffer after it too), where the model's features overflow and the window is lost.
TEST(StreamingIntakeTableTest, TheSlidingWindowRecogniserRefusesAFarFiniteSampleWithItsBufferAndGoesOn) {
    for (const double rate : {16000.0, 48000.0}) {
        SCOPED_TRACE(rate);
        const auto frames = static_cast<std::size_t>(rate / 10);
        for (const Far &far : farSamples()) {
            SCOPED_TRACE(far.name);
            test_support::LogCapture log("SlidingWindowASR");
            auto batch = std::make_shared<slidingkit::ScriptedBatchRecognizer>();
            batch->recordSamples = true;
            DuzezorEduzu::SlidingWindowAsrManager manager(
                DuzezorEduzu::SlidingWindowAsrConfig::defaultPreset());
            manager.loadModels(batch);
            manager.startStreaming(DuzezorEduzu::AudioSource::microphone);
            manager.streamAudio(intakeFloatBuffer(rate, far.poisoned()));
            DuzezorEduzu::AudioConverter::Stream reference{DuzezorEduzu::AudioConverter()};
            std::vector<float> expected;
            for (std::size_t piece = 0; piece < 40; ++piece) {
                std::vector<float> clean(frames);
                for (std::size_t i = 0; i < frames; ++i)
                    clean[i] =
                        0.25f * static_cast<float>(std::sin(0.03 * static_cast<double>(piece * frames + i)));
                const auto buffer = intakeFloatBuffer(rate, clean);
                manager.streamAudio(buffer);
                const auto converted = reference.convert(buffer);
                expected.insert(expected.end(), converted.begin(), converted.end());
            }
            const auto tail = reference.finish();
            expected.insert(expected.end(), tail.begin(), tail.end());
            manager.finish();

            const auto windows = batch->windows();
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(windows[0].samples, expected);
            EXPECT_EQ(log.startingWith("Audio buffer processing error: "),
                      std::vector<std::string>{
                          "Audio buffer processing error: Audio buffer processing failed: " + far.refusal()});
        }
    }
}

} // namespace
