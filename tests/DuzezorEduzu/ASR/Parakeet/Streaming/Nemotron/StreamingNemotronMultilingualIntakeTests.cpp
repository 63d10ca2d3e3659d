#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualIntakeTestAccess.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/PCMBuffer.h"

#include <cmath>
#include <limits>
#include <thread>

namespace {

using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using Access = DuzezorEduzu::StreamingNemotronMultilingualAsrManagerTestAccess;
using Intake = DuzezorEduzu::StreamingNemotronMultilingualIntakeTestAccess;
using DuzezorEduzu::ASRError;
using pipelinefixture::FolderSpec;
using pipelinefixture::kChunkSamples;
using pipelinefixture::multilingualLoudChunk;
using pipelinefixture::MultilingualPipelineTest;
using platform::audio::AudioFormat;
using platform::audio::PCMBuffer;
using scriptkit::Code;
using streamingkit::PredictionCounter;

constexpr std::size_t C = kChunkSamples;

const scriptkit::Script intakeScript{
    {1, Code{{10}}},
    {2, Code{{12, 13}}},
    {5, Code{{scriptkit::kTagEn, 40}}},
};

// Chunk n decodes row n of `codes` (frame codes), the last row once past it.
FolderSpec intakeFolder(std::vector<std::vector<int>> codes) {
    return {{std::move(codes)}, intakeScript, {"decoder_joint"}};
}

std::vector<float> intakeZeros(std::size_t n) {
    return std::vector<float>(n, 0.0f);
}

ASRError::Case intakeErrorCase(const std::function<void()> &run) {
    try {
        run();
    } catch (const ASRError &error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no ASRError";
    return ASRError::Case::processingFailed;
}

// A non-interleaved float buffer of `channels` copies of a 440 Hz tone.
PCMBuffer intakeBuffer(double rate, std::uint32_t channels, std::uint32_t frames) {
    AudioFormat format;
    format.sampleRate = rate;
    format.channelCount = channels;
    auto buffer = PCMBuffer::make(format, frames);
    buffer->setFrameLength(frames);
    for (std::uint32_t ch = 0; ch < channels; ++ch)
        for (std::uint32_t i = 0; i < frames; ++i)
            buffer->floatChannelData(ch)[i] =
                0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
    return *buffer;
}

// Which thread each encoder call ran on: the look-ahead chunk's runs on the prefetch worker.
class EncoderThreads {
public:
    EncoderThreads() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &) {
                if (model.url().filename() != "encoder.mlmodelc")
                    return;
                std::lock_guard lock(mutex_);
                onCaller_.push_back(std::this_thread::get_id() == caller_);
            });
    }
    EncoderThreads(const EncoderThreads &) = delete;
    EncoderThreads &operator=(const EncoderThreads &) = delete;
    ~EncoderThreads() { platform::coreml::setPredictionHookForTesting({}); }
    std::vector<bool> onCaller() const {
        std::lock_guard lock(mutex_);
        return onCaller_;
    }

private:
    std::thread::id caller_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<bool> onCaller_;
};

TEST_F(MultilingualPipelineTest, IntakeRunsWholeChunksWithLookAheadOnlyWhenBufferedInFull) {
    auto m = load(intakeFolder({{0}}));
    EncoderThreads threads;
    EXPECT_EQ(m->process(intakeZeros(10000)), "");
    EXPECT_EQ(m->chunkCount(), 0);
    EXPECT_EQ(m->process(intakeZeros(C - 10000)), ""); // reaches one chunk: decoded, nothing to look ahead at
    EXPECT_EQ(m->chunkCount(), 1);
    m->process(intakeZeros(2 * C - 1)); // the second whole chunk is one sample short
    EXPECT_EQ(m->chunkCount(), 2);
    EXPECT_EQ(Intake::bufferedSamples(*m) - Intake::bufferOffset(*m), C - 1);
    m->process(intakeZeros(1));
    EXPECT_EQ(m->chunkCount(), 3);
    EXPECT_EQ(threads.onCaller(), (std::vector<bool>{true, true, true}));
    // Two chunks in one call: the first carries the second as look-ahead, whose encoder runs beside it.
    m->process(intakeZeros(2 * C));
    EXPECT_EQ(m->chunkCount(), 5);
    EXPECT_EQ(threads.onCaller(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(Access::processedChunks(*m), 5);
}

TEST_F(MultilingualPipelineTest, IntakeCompactsOncePastSixteenChunks) {
    auto m = load(intakeFolder({{0}}));
    m->process(intakeZeros(16 * C));
    EXPECT_EQ(Intake::bufferOffset(*m), 16 * C); // exactly 16 chunks: kept
    EXPECT_EQ(Intake::bufferedSamples(*m), 16 * C);
    m->process(intakeZeros(C + 100));
    EXPECT_EQ(m->chunkCount(), 17);
    EXPECT_EQ(Intake::bufferOffset(*m), 0u);
    EXPECT_EQ(Intake::bufferedSamples(*m), 100u); // only what is still waiting
    m->process(intakeZeros(C - 100));
    EXPECT_EQ(m->chunkCount(), 18);
    EXPECT_EQ(Access::absoluteFrameBase(*m), 18 * 14);
}

TEST_F(MultilingualPipelineTest, FinishDecodesEveryWaitingSampleAndSnapshots) {
    // 100 samples wait: padded to one chunk and decoded; the buffer is empty afterwards.
    {
        auto m = load(intakeFolder({{0}}));
        m->process(intakeZeros(100));
        EXPECT_EQ(m->finish(), "");
        EXPECT_EQ(m->chunkCount(), 1);
        EXPECT_EQ(Intake::bufferedSamples(*m), 0u);
        EXPECT_EQ(Intake::bufferOffset(*m), 0u);
        EXPECT_EQ(Intake::tracker(*m).cursor, 14);
    }
    // Nothing waits: no chunk, the tokens are still decoded; a second finish has no tokens but keeps the
    // language.
    {
        auto m = load(intakeFolder({{5}}));
        m->process(intakeZeros(C));
        EXPECT_EQ(m->finish(), "w40");
        EXPECT_EQ(m->chunkCount(), 1);
        auto stats = m->lastDecodeStats();
        EXPECT_EQ(stats.tokenCount, 2); // the tag counts
        EXPECT_EQ(stats.detectedLanguage, "en");
        EXPECT_EQ(stats.processedChunks, 1);
        EXPECT_TRUE(m->getTokenTimings().empty());
        EXPECT_EQ(m->getPartialTranscript(), "");
        EXPECT_EQ(m->finish(), "");
        stats = m->lastDecodeStats();
        EXPECT_EQ(stats.tokenCount, 0);
        EXPECT_EQ(stats.detectedLanguage, "en");
        EXPECT_EQ(m->detectedLanguage(), "en");
    }
    // Three chunks appended without process(): all three are decoded, none lost.
    {
        auto m = load(intakeFolder({{1}, {2}, {5}}));
        const PCMBuffer three = intakeBuffer(16000, 1, static_cast<std::uint32_t>(3 * C));
        m->appendAudio(three);
        EXPECT_EQ(m->chunkCount(), 0);
        EXPECT_EQ(Intake::bufferedSamples(*m), 3 * C);
        EXPECT_EQ(m->finish(), "w10 w12p13 w40");
        EXPECT_EQ(m->chunkCount(), 3);
        EXPECT_EQ(Intake::bufferedSamples(*m), Intake::bufferOffset(*m)); // nothing waits
    }
    // Two and a half chunks appended: two whole ones, then the padded half.
    {
        auto m = load(intakeFolder({{1}, {2}, {5}}));
        m->appendAudio(intakeBuffer(16000, 1, static_cast<std::uint32_t>(2 * C + C / 2)));
        EXPECT_EQ(m->finish(), "w10 w12p13 w40");
        EXPECT_EQ(m->chunkCount(), 3);
    }
}

TEST_F(MultilingualPipelineTest, FinishWithTimingsAndTerminalPunctuation) {
    auto m = load(intakeFolder({{0, 0, 1}, {0}}));
    m->process(intakeZeros(C));
    EXPECT_EQ(m->getTokenTimings().size(), 1u);
    m->setAppendTerminalPunctuation(true);
    const auto result = m->finishWithTokenTimings();
    EXPECT_EQ(result.text, "W10.");
    ASSERT_EQ(result.timings.size(), 1u);
    EXPECT_EQ(result.timings[0].tokenId, 10);
    EXPECT_DOUBLE_EQ(result.timings[0].startTime, 0.16);
    EXPECT_TRUE(m->getTokenTimings().empty());
    // The tidied empty text stays empty.
    EXPECT_EQ(m->finish(), "");
}

TEST_F(MultilingualPipelineTest, IntakeNeedsReadyModelsAndFinishTheTokenizer) {
    Manager fresh;
    EXPECT_EQ(intakeErrorCase([&] { fresh.process(intakeZeros(C)); }), ASRError::Case::notInitialized);
    EXPECT_EQ(Intake::bufferedSamples(fresh), 0u); // refused before touching the buffer
    EXPECT_EQ(intakeErrorCase([&] { fresh.finish(); }), ASRError::Case::notInitialized);
    EXPECT_EQ(fresh.getPartialTranscript(), "");

    auto m = load(intakeFolder({{1}}));
    Access::setTokenizer(*m, nullptr);
    EXPECT_EQ(intakeErrorCase([&] { m->finish(); }), ASRError::Case::notInitialized); // nothing waits
    EXPECT_EQ(m->getPartialTranscript(), "");
}

// The multilingual row of the far-sample table (the other families are in the hostile-use tests): a
// finite sample far past full scale overflows the features; its buffer is refused by name and the stream
// goes on with the next.
TEST_F(MultilingualPipelineTest, IntakeRefusesFarSamplesAndGoesOn) {
    constexpr float most = std::numeric_limits<float>::max();
    const std::vector<std::vector<std::pair<std::size_t, float>>> fars{
        {{C / 2, 1e19f}}, {{C / 2, most}}, {{C / 2, most}, {C / 2 + 1, -most}}};
    for (std::size_t row = 0; row < fars.size() + 2; ++row) {
        SCOPED_TRACE(row);
        auto m = load(intakeFolder({{1}}));
        std::vector<float> poisoned = intakeZeros(C);
        if (row < fars.size())
            for (const auto &[index, value] : fars[row])
                poisoned[index] = value;
        else
            std::fill(poisoned.begin(), poisoned.end(), row == fars.size() ? 1e30f : -1e30f);
        EXPECT_EQ(intakeErrorCase([&] { m->process(poisoned); }), ASRError::Case::processingFailed);
        AudioFormat format;
        format.sampleRate = 16000;
        format.channelCount = 1;
        auto buffer = PCMBuffer::make(format, static_cast<std::uint32_t>(C));
        buffer->setFrameLength(static_cast<std::uint32_t>(C));
        std::copy(poisoned.begin(), poisoned.end(), buffer->floatChannelData(0));
        try {
            m->appendAudio(*buffer);
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &error) {
            EXPECT_NE(std::string(error.what()).find("is beyond ±65536; the buffer is refused"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(Intake::bufferedSamples(*m), 0u);
        EXPECT_NO_THROW(m->process(intakeZeros(C)));
        EXPECT_EQ(m->chunkCount(), 1);
        EXPECT_NO_THROW(m->finish());
    }
}

// A NaN or infinity would reach the encoder caches and spoil every later chunk: refused whole.
TEST_F(MultilingualPipelineTest, IntakeRefusesSamplesThatAreNotFinite) {
    auto m = load(intakeFolder({{1}}));
    for (const float value : {std::nanf(""), INFINITY, -INFINITY}) {
        SCOPED_TRACE(value);
        std::vector<float> poisoned = intakeZeros(C);
        poisoned[C / 2] = value;
        EXPECT_EQ(intakeErrorCase([&] { m->process(poisoned); }), ASRError::Case::processingFailed);
        AudioFormat format;
        format.sampleRate = 16000;
        format.channelCount = 1;
        auto buffer = PCMBuffer::make(format, static_cast<std::uint32_t>(C));
        buffer->setFrameLength(static_cast<std::uint32_t>(C));
        std::copy(poisoned.begin(), poisoned.end(), buffer->floatChannelData(0));
        EXPECT_EQ(intakeErrorCase([&] { m->appendAudio(*buffer); }), ASRError::Case::processingFailed);
        EXPECT_EQ(intakeErrorCase([&] { m->process(*buffer); }), ASRError::Case::processingFailed);
        EXPECT_EQ(Intake::bufferedSamples(*m), 0u);
        EXPECT_EQ(m->chunkCount(), 0);
    }
}

// Resampled intake: a NaN at the end of a buffer sits in the resampler's filter when the buffer is
// converted. It is refused with its own buffer; the clean buffer after it is taken whole, as if it came
// alone, instead of being refused and lost in its place.
TEST_F(MultilingualPipelineTest, ANonFiniteSampleIsRefusedWithItsOwnResampledBuffer) {
    const PCMBuffer clean = intakeBuffer(48000, 1, 4800);
    PCMBuffer poisoned = intakeBuffer(48000, 1, 4800);
    poisoned.floatChannelData(0)[4799] = std::nanf("");
    const DuzezorEduzu::AudioConverter converter;
    for (const bool viaProcess : {false, true}) {
        SCOPED_TRACE(viaProcess ? "process" : "appendAudio");
        auto m = load(intakeFolder({{1}}));
        const auto take = [&](const PCMBuffer &buffer) {
            if (viaProcess)
                m->process(buffer);
            else
                m->appendAudio(buffer);
        };
        EXPECT_EQ(intakeErrorCase([&] { take(poisoned); }), ASRError::Case::processingFailed);
        DuzezorEduzu::AudioConverter::Stream reference(converter);
        EXPECT_NO_THROW(take(clean));
        EXPECT_EQ(Intake::bufferedSamples(*m), reference.convert(clean).size());
    }
}

// A buffer refused because nothing is loaded never reaches the resampler: none of it opens the stream
// that starts once the models are there (25 ms of it used to).
TEST_F(MultilingualPipelineTest, ABufferRefusedBeforeLoadingLeavesNothingInTheResampler) {
    const PCMBuffer refused = intakeBuffer(44100, 1, 4410);
    const PCMBuffer first = intakeBuffer(44100, 1, 4410);
    Manager m;
    EXPECT_EQ(intakeErrorCase([&] { m.process(refused); }), ASRError::Case::notInitialized);
    m.loadModels(pipelinefixture::writeFolder(root.path() / "late", intakeFolder({{1}})));
    m.appendAudio(first);
    const DuzezorEduzu::AudioConverter converter;
    DuzezorEduzu::AudioConverter::Stream reference(converter);
    EXPECT_EQ(Intake::bufferedAudio(m), reference.convert(first));
}

TEST_F(MultilingualPipelineTest, PartialTranscriptRecordsTheLanguageWhenNoneIsKnown) {
    auto m = load(intakeFolder({{0}}));
    Intake::plantResults(*m, {scriptkit::kTagDe, 10}, {});
    EXPECT_EQ(m->detectedLanguage(), std::nullopt);
    EXPECT_EQ(m->getPartialTranscript(), "w10");
    EXPECT_EQ(m->detectedLanguage(), "de");
    Intake::plantResults(*m, {scriptkit::kTagEn, 10}, {});
    m->getPartialTranscript();
    EXPECT_EQ(m->detectedLanguage(), "de"); // the first one stays
}

TEST_F(MultilingualPipelineTest, OtherFormatsAreConvertedTo16kMono) {
    auto m = load(intakeFolder({{1}}));
    // 44.1 kHz stereo, in buffers of 0.5 s.
    const PCMBuffer half = intakeBuffer(44100, 2, 22050);
    // One resampler runs through the buffers; its delay stays inside until finish.
    const DuzezorEduzu::AudioConverter converter;
    DuzezorEduzu::AudioConverter::Stream reference(converter);
    std::size_t converted = reference.convert(half).size();
    m->appendAudio(half);
    EXPECT_EQ(Intake::bufferedSamples(*m), converted);
    m->process(half);
    m->process(half);
    converted += reference.convert(half).size();
    converted += reference.convert(half).size();
    EXPECT_NEAR(static_cast<double>(converted + reference.finish().size()), 24000.0, 2.0);
    EXPECT_EQ(m->chunkCount(), 1); // 1.5 s holds one chunk of 1.12 s
    EXPECT_EQ(Intake::bufferedSamples(*m) - Intake::bufferOffset(*m), converted - C);
}

TEST(MultilingualTidyTest, TerminalPunctuationTable) {
    struct Row {
        std::string text;
        std::optional<std::string> language;
        std::string want;
    };
    const std::vector<Row> rows{
        {"hello world", std::nullopt, "Hello world."},
        {"  ciao!  ", std::nullopt, "Ciao!"},
        {"你好", "zh", "你好。"},
        {"konnichiwa", "ja-JP", "Konnichiwa。"},
        {"hola", "ZH", "Hola."},
        {"   ", "en", "   "},
        {"ok…", std::nullopt, "Ok…"},
        // Line breaks are trimmed too; full case mapping may lengthen the first character.
        {"\n\tstraße ok\r\n", std::nullopt, "Straße ok."},
        {"ßo", std::nullopt, "SSo."},
        {"é?", "fr", "É?"},
        {"fin。", std::nullopt, "Fin。"},
        {"", std::nullopt, ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(Manager::tidyTerminalPunctuation(row.text, row.language), row.want) << row.text;
}

// The chunk-failure rule: a chunk the pipeline consumed is never decoded again, its span tracking still
// runs, and the error reaches the caller afterwards.
TEST_F(MultilingualPipelineTest, AFailedChunkIsRetriedOnlyWhenNothingWasConsumed) {
    struct Case {
        const char *name;
        const char *failingModel;
        bool consumed;
    };
    for (const Case &c : {Case{"encoder fails", "encoder.mlmodelc", false},
                          Case{"decoder fails after the encoder", "decoder_joint.mlmodelc", true}}) {
        SCOPED_TRACE(c.name);
        auto m = load(intakeFolder({{1}}));
        PredictionCounter counter(
            [&](const std::string &model, int call) { return model == c.failingModel && call == 1; });
        EXPECT_THROW(m->process(intakeZeros(C)), std::exception);
        EXPECT_EQ(Intake::bufferOffset(*m), c.consumed ? C : 0u);
        EXPECT_EQ(Intake::tracker(*m).cursor, c.consumed ? 14 : 0);
        if (c.consumed) {
            // Its words are lost: the stream refuses to go on, saying so, until reset().
            try {
                m->process(intakeZeros(0));
                ADD_FAILURE() << "went on after losing words";
            } catch (const std::exception &error) {
                EXPECT_NE(std::string(error.what()).find("reset()"), std::string::npos) << error.what();
            }
            EXPECT_EQ(counter.count("encoder.mlmodelc"), 1);
            m->reset();
            m->process(intakeZeros(C));
            EXPECT_EQ(counter.count("encoder.mlmodelc"), 2);
        } else {
            m->process(intakeZeros(0));
            EXPECT_EQ(counter.count("encoder.mlmodelc"), 2);
            EXPECT_EQ(Intake::tracker(*m).cursor, 14);
        }
    }
}

TEST_F(MultilingualPipelineTest, AChunkWhoseRescueFailsIsNotDecodedAgain) {
    auto m = load(intakeFolder({{0}}));
    // Three loud windows, then silence: the span closes inside the chunk, blank, and its rescue's first
    // encoder call fails.
    std::vector<float> chunk = multilingualLoudChunk(3 * 1280);
    chunk.resize(C, 0.0f);
    PredictionCounter counter(
        [](const std::string &model, int call) { return model == "encoder.mlmodelc" && call == 2; });
    EXPECT_THROW(m->process(chunk), std::exception);
    EXPECT_EQ(m->detectedBlankSpanCount(), 1);
    EXPECT_EQ(Intake::bufferOffset(*m), C);
    EXPECT_EQ(Intake::tracker(*m).cursor, 14);
    EXPECT_FALSE(Intake::inBlankRescue(*m));
    m->process(intakeZeros(0));
    EXPECT_EQ(counter.count("encoder.mlmodelc"), 2);
    EXPECT_EQ(m->chunkCount(), 1);
}

TEST_F(MultilingualPipelineTest, AFinishWhosePaddedChunkFailsKeepsTheSamplesWaiting) {
    auto m = load(intakeFolder({{1}}));
    m->process(intakeZeros(100));
    {
        PredictionCounter counter([](const std::string &model, int) { return model == "encoder.mlmodelc"; });
        EXPECT_THROW(m->finish(), std::exception);
    }
    EXPECT_EQ(Intake::bufferedSamples(*m), 100u); // the padding went again
    m->process(intakeZeros(C - 100));
    EXPECT_EQ(m->finish(), "w10");
    EXPECT_EQ(m->chunkCount(), 2); // the failed try and the decode
}

} // namespace
