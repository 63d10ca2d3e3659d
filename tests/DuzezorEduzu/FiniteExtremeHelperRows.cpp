// The finite-extremes rows of the entries a caller reaches beside the recognisers' own: a window of a
// sliding-window recogniser, the vocabulary boosters, the mel front ends, and the helpers that square,
// sum or difference samples and embeddings (energy envelopes, cosine distances, normalisation). A
// helper that cannot refuse must give a finite result for every finite input.
#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Core/AudioValidation.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"
#include "DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace finite_extremes_helpers {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;

using finite_extremes::farSample;
constexpr auto key = &finite_extremes::parameterKey;

std::vector<float> tone16k(std::size_t count, float amplitude = 0.3f) {
    return testsupport::makeTone(440.0, 16000.0, static_cast<int>(count), amplitude);
}

// A speaker embedding's worth of values, not all of one sign.
std::vector<float> embedding256() {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.05f * static_cast<float>(std::sin(0.37 * static_cast<double>(i) + 0.2));
    return values;
}

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"finite-extremes-helpers"};
    return shared;
}

// The token-reading CTC models and the audio that speaks one term's tokens.
const fs::path &ctcFolder() {
    static const fs::path at =
        test_support::writeCtcTokenAudioModelFolder(folder().path() / "ctc" / "parakeet-ctc-110m-coreml");
    return at;
}

std::vector<float> ctcAudio() {
    std::vector<float> audio = test_support::ctcTokenAudioSilence(3.0);
    test_support::writeCtcTokenAudio(audio, 1.0, {5, test_support::ctcTokenAudioBlank, 6});
    return audio;
}

CustomVocabularyContext kafkaVocabulary() {
    return CustomVocabularyContext(
        {CustomVocabularyTerm("Kafka", std::nullopt, std::nullopt, std::nullopt, std::vector<int>{5, 6})}, 0.5f,
        -12.0f, 0.5f, 0.5f, 3);
}

// One number per value of a result that holds text and numbers: the text counts as one.
Outcome withText(std::vector<float> numbers) {
    numbers.push_back(0.0f);
    const std::size_t count = numbers.size();
    return {std::move(numbers), count, ""};
}

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

// 1 - cos(a, b) taken in double precision: what a distance of finite embeddings must come near.
double exactCosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    double dot = 0, squaresA = 0, squaresB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        squaresA += static_cast<double>(a[i]) * a[i];
        squaresB += static_cast<double>(b[i]) * b[i];
    }
    return 1 - std::clamp(dot / (std::sqrt(squaresA) * std::sqrt(squaresB)), -1.0, 1.0);
}

// A function of two embeddings, given the extremes in one of them. With `exact`, a finite value far
// from it is a fault too: an overflowed magnitude gives a finite distance that is wrong.
Entry pairEntry(const std::string &name, const std::string &covers, bool extremesInFirst,
                float (*function)(const std::vector<float> &, const std::vector<float> &),
                double (*exact)(const std::vector<float> &, const std::vector<float> &) = nullptr) {
    return {name, {covers}, "embedding", embedding256, [=](std::vector<float> given) {
                const std::vector<float> other = embedding256();
                const auto &a = extremesInFirst ? given : other;
                const auto &b = extremesInFirst ? other : given;
                return refusedOr([&] {
                    const float result = function(a, b);
                    if (exact && std::isfinite(result) && !(std::fabs(result - exact(a, b)) <= 1e-3))
                        return Outcome{std::nullopt, 0,
                                       "gave " + std::to_string(result) + " where the exact value is " +
                                           std::to_string(exact(a, b))};
                    return values({result}, 1);
                });
            }};
}

float campPlusCosine(const std::vector<float> &a, const std::vector<float> &b) {
    return CampPlusEmbedder::cosine(a, b);
}

float speakerCosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    return SpeakerUtilities::cosineDistance(a, b);
}

std::vector<float> flattened(const std::vector<std::vector<float>> &rows) {
    std::vector<float> out;
    for (const auto &row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

// A speaker's enrolment, or nothing when no speech was heard: its durations must be finite.
Outcome enrolled(const std::shared_ptr<DiarizerSpeaker> &speaker) {
    std::vector<float> numbers;
    if (speaker)
        numbers = {speaker->speechDuration(), speaker->finalizedSpeechDuration()};
    return withText(std::move(numbers));
}

std::vector<float> tone3s() {
    return testsupport::makeTone(300.0, 16000.0, 16000 * 3, 0.3f);
}

std::unique_ptr<Nemotron3Diarizer> nemotron3() {
    static const Nemotron3Models models = [] {
        const fs::path at = folder().path() / "nemotron3";
        fs::create_directories(at);
        test_support::nemotron3MonolithicTestModel(at, {}, "Nemotron3Diarizer_fast");
        test_support::writeNemotron3Assets(at);
        return Nemotron3Models::load(Nemotron3Config::fast(), at, platform::coreml::MLComputeUnits::cpuOnly);
    }();
    return std::make_unique<Nemotron3Diarizer>(Nemotron3Config::fast(), models);
}

Outcome probabilities(std::vector<float> values) {
    const std::size_t count = values.size();
    return {std::move(values), count == 0 ? 1 : count, ""};
}

// A stream of the enhancer given the extremes in its microphone or its reference, then a clean block:
// a refused block leaves the stream to go on with the next, and every sample it took comes out.
Entry dararOruStreamEntry(bool inMicrophone) {
    return {std::string("DararOruStream::enhance (") + (inMicrophone ? "microphone" : "reference") + ")",
            {key("Enhancement/DararORU/DararOruStream.h", inMicrophone ? "enhance(mic)" : "enhance(reference)")},
            farSample,
            [] { return tone16k(8192); },
            [inMicrophone](std::vector<float> given) {
                static const auto model = platform::coreml::MLModel::load(test_support::writeDararOruTestModel(
                    folder().path(), "dararoru-stream",
                    {.samples = samplesPerCall(DararOruChunk::batch256ms), .tracksLevel = true}));
                const DararOruManager manager(DararOruConfig{DararOruVariant::v12, DararOruChunk::batch256ms,
                                                             platform::coreml::MLComputeUnits::cpuOnly},
                                              model);
                const auto stream = manager.makeStream();
                const std::vector<float> clean = tone16k(given.size());
                std::vector<float> out;
                std::optional<std::string> refusal;
                try {
                    out = inMicrophone ? stream->enhance(given, std::vector<float>(given.size(), 0.0f), {})
                                       : stream->enhance(clean, given, {});
                } catch (const std::exception &error) {
                    refusal = error.what();
                }
                auto next = stream->enhance(clean, std::vector<float>(clean.size(), 0.0f), {});
                out.insert(out.end(), next.begin(), next.end());
                const auto tail = stream->flush({});
                out.insert(out.end(), tail.begin(), tail.end());
                const std::size_t expected = (refusal ? 1 : 2) * given.size();
                if (refusal) {
                    EXPECT_EQ(out.size(), expected) << "the block after a refused one";
                    EXPECT_TRUE(allSamplesFinite(out)) << "the block after a refused one";
                    return Outcome{std::nullopt, 0, *refusal};
                }
                return Outcome{std::move(out), expected, ""};
            }};
}

// A blend of two embeddings with the extremes in one: a unit vector, or nothing (refused), and close to
// the blend taken in double precision (of the two directions, when `normalisesFirst`).
Entry blendEntry(const std::string &name, const std::string &covers, bool extremesInCurrent, bool normalisesFirst,
                 std::optional<std::vector<float>> (*blend)(const std::vector<float> &, const std::vector<float> &,
                                                            float)) {
    return {name, {covers}, "embedding", embedding256, [=](std::vector<float> given) {
                const std::vector<float> other = embedding256();
                const auto &current = extremesInCurrent ? given : other;
                const auto &next = extremesInCurrent ? other : given;
                const auto blended = blend(current, next, 0.7f);
                if (!blended)
                    return withText({});
                const auto unit = [](const std::vector<float> &x) {
                    double squares = 0;
                    for (const float v : x)
                        squares += static_cast<double>(v) * v;
                    std::vector<double> out(x.size());
                    for (std::size_t i = 0; i < x.size(); ++i)
                        out[i] = squares > 0 ? x[i] / std::sqrt(squares) : 0.0;
                    return out;
                };
                const auto a = normalisesFirst ? unit(current) : std::vector<double>(current.begin(), current.end());
                const auto b = normalisesFirst ? unit(next) : std::vector<double>(next.begin(), next.end());
                std::vector<double> exact(a.size());
                double squares = 0;
                for (std::size_t i = 0; i < a.size(); ++i) {
                    exact[i] = 0.7 * a[i] + 0.3 * b[i];
                    squares += exact[i] * exact[i];
                }
                std::vector<double> exactUnit(exact.size());
                for (std::size_t i = 0; i < exact.size(); ++i)
                    exactUnit[i] = exact[i] / std::sqrt(squares);
                for (std::size_t i = 0; i < exact.size(); ++i)
                    if (!(std::fabs((*blended)[i] - exactUnit[i]) <= 1e-3))
                        return Outcome{std::nullopt, 0,
                                       "value " + std::to_string(i) + " is " + std::to_string((*blended)[i]) +
                                           " where the exact blend has " + std::to_string(exactUnit[i])};
                return values(*blended, given.size());
            }};
}

// A source holding the samples, read back whole and in two pieces across its middle: every sample as it
// was given.
Entry sampleSourceEntry(const std::string &name, const std::vector<std::string> &covers,
                        std::unique_ptr<AudioSampleSource> (*make)(const std::vector<float> &)) {
    return {name, covers, farSample, [] { return tone16k(4000); }, [make](std::vector<float> given) {
                return refusedOr([&] {
                    const auto source = make(given);
                    const auto n = static_cast<std::int64_t>(given.size());
                    std::vector<float> whole(given.size()), pieces(given.size());
                    source->copySamples(whole.data(), 0, n);
                    source->copySamples(pieces.data(), 0, n / 2 + 1);
                    source->copySamples(pieces.data() + n / 2 + 1, n / 2 + 1, n - n / 2 - 1);
                    if (whole != given || pieces != given)
                        return Outcome{std::nullopt, 0, "the samples read back differ from those given"};
                    return values(std::move(whole), given.size());
                });
            }};
}

std::unique_ptr<AudioSampleSource> arraySource(const std::vector<float> &samples) {
    return std::make_unique<ArrayAudioSampleSource>(samples);
}

std::unique_ptr<AudioSampleSource> spanSource(const std::vector<float> &samples) {
    return std::make_unique<SpanAudioSampleSource>(samples);
}

// 16-bit WAV bytes of the samples: a sample past full scale is written at full scale of its own sign
// (a cast of a far float to an integer would wrap or flip it).
Entry wavEntry(bool normalize) {
    return {std::string("AudioWAV::data") + (normalize ? " (normalised)" : ""),
            {key("Shared/Audio/AudioWAV.h", "data(samples)")},
            farSample,
            [] { return tone16k(4000); },
            [normalize](std::vector<float> given) {
                return refusedOr([&] {
                    const auto bytes = AudioWAV::data(given, 16000, normalize);
                    std::vector<float> written;
                    for (std::size_t i = 44; i + 1 < bytes.size(); i += 2)
                        written.push_back(static_cast<float>(static_cast<std::int16_t>(
                            static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8)))));
                    if (!normalize)
                        for (std::size_t i = 0; i < given.size() && i < written.size(); ++i)
                            if (std::fabs(given[i]) >= 1.0f && !(std::fabs(written[i]) >= 32767.0f &&
                                                                 (written[i] > 0) == (given[i] > 0)))
                                return Outcome{std::nullopt, 0,
                                               "sample " + std::to_string(i) + " (" + std::to_string(given[i]) +
                                                   ") written as " + std::to_string(written[i])};
                    return values(std::move(written), given.size());
                });
            }};
}

std::optional<std::vector<float>> utilitiesUpdate(const std::vector<float> &a, const std::vector<float> &b,
                                                  float alpha) {
    return SpeakerUtilities::updateEmbedding(a, b, alpha);
}

} // namespace finite_extremes_helpers

std::vector<finite_extremes::Entry> finite_extremes::helperEntries() {
    using namespace finite_extremes_helpers;
    const std::string paraformer = "ASR/Paraformer/ParaformerManager.h";
    const std::string vdsp = "Diarizer/Offline/Utils/VDSPOperations.h";
    std::vector<Entry> entries = {
        {"AsrManager::transcribeChunk (TDT window)",
         {key("ASR/Parakeet/SlidingWindow/TDT/AsrManager.h", "transcribeChunk(samples)"),
          key("ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h", "transcribeChunk(samples)")},
         farSample,
         [] { return tokencoded::speak({1, 2, 3}, 0.5f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static AsrManager manager(ASRConfig::defaults(),
                                           tokencoded::buildModelSet(folder().path() / "tdt", {}));
                 TdtDecoderState state = TdtDecoderState::make(2);
                 const auto window = manager.transcribeChunk(samples, state, {}, std::nullopt, 0, true, std::nullopt, {});
                 std::vector<float> numbers = window.confidences;
                 numbers.push_back(static_cast<float>(window.encoderSequenceLength));
                 return withText(std::move(numbers));
             });
         }},
        {"UnifiedAsrManager::transcribeWithTimings",
         {key("ASR/Parakeet/Unified/UnifiedAsrManager.h", "transcribe(samples)"),
          key("ASR/Parakeet/Unified/UnifiedAsrManager.h", "transcribeWithTimings(samples)")},
         farSample,
         [] {
             std::vector<unifiedkit::Burst> bursts;
             for (std::int64_t frame = 2; frame < 60; frame += 5)
                 bursts.push_back({frame, static_cast<int>(bursts.size() % 3) + 1});
             return unifiedkit::burstSamples(60 * 1280, bursts);
         },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path at = unifiedkit::writeFolder(
                     folder().path() / "unified", {{"parakeet_unified_encoder_int8", 240000}},
                     {.joint = {.codeToToken = {{3, 10}, {4, 11}, {5, 12}}}});
                 UnifiedAsrManager manager(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                           UnifiedEncoderPrecision::int8);
                 manager.loadModels(at);
                 std::vector<float> numbers;
                 for (const auto &timing : manager.transcribeWithTimings(samples).tokenTimings)
                     numbers.insert(numbers.end(), {static_cast<float>(timing.startTime),
                                                    static_cast<float>(timing.endTime), timing.confidence});
                 manager.transcribe(samples);
                 return withText(std::move(numbers));
             });
         }},
        {"CanaryKeywordBooster::boost",
         {key("ASR/Canary/CanaryKeywordBooster.h", "boost(audioSamples)")},
         farSample,
         ctcAudio,
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const CanaryKeywordBooster booster(
                     CtcKeywordSpotter(CtcModels::loadDirect(ctcFolder(), CtcModelVariant::ctc110m),
                                       test_support::ctcTokenAudioBlank),
                     std::shared_ptr<const CtcTokenizer>(CtcTokenizer::load(ctcFolder())), -20.0f, 0.5f, 0.97f,
                     true, -20.0f);
                 booster.boost("say what", samples, kafkaVocabulary());
                 return withText({});
             });
         }},
        {"VocabularyBoostingSession::rescore",
         {key("ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h", "rescore(audioSamples)"),
          key("ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h", "rescore(audioSamples)")},
         farSample,
         ctcAudio,
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const VocabularyBoostingSession session(
                     kafkaVocabulary(), CtcModels::loadDirect(ctcFolder(), CtcModelVariant::ctc110m));
                 const std::vector<TokenTiming> timings{{"\xE2\x96\x81say", 1, 0.8, 1.0, 0.9f},
                                                        {"\xE2\x96\x81" "caf", 2, 1.0, 1.3, 0.9f}};
                 // Rescoring never throws: a refused stretch comes back unchanged, as nothing.
                 std::vector<float> numbers;
                 if (const auto output = session.rescore("say caf", timings, samples))
                     for (const auto &replacement : output->replacements)
                         numbers.insert(numbers.end(), {replacement.originalScore,
                                                        replacement.replacementScore.value_or(0.0f)});
                 return withText(std::move(numbers));
             });
         }},
        {"CohereMelSpectrogram::compute",
         {key("ASR/Cohere/CohereMelSpectrogram.h", "compute(audio)")},
         farSample,
         [] { return tone16k(8000); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 static const CohereMelSpectrogram mel(CohereMelSpectrogram::Config{
                     16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f});
                 const auto out = mel.compute(audio);
                 return values(flattened(out.mel), static_cast<std::size_t>(128 * out.mel.at(0).size()));
             });
         }},
        {"AudioMelSpectrogram::compute",
         {key("Shared/Audio/AudioMelSpectrogram.h", "compute(audio)")},
         "the audio",
         [] { return tone16k(8000); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 const AudioMelSpectrogram mel;
                 const auto out = mel.compute(audio);
                 const auto flat = flattened(out.mel.at(0));
                 return values(flat, 128 * static_cast<std::size_t>(out.melLength));
             });
         }},
        {"AudioMelSpectrogram::computeFlat",
         {key("Shared/Audio/AudioMelSpectrogram.h", "computeFlat(audio)")},
         "the audio",
         [] { return tone16k(8000); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 AudioMelSpectrogram mel;
                 auto out = mel.computeFlat(audio, 0.0f);
                 const std::size_t count = 128 * static_cast<std::size_t>(out.numFrames);
                 return values(std::move(out.mel), count);
             });
         }},
        {"AudioMelSpectrogram::computeFlatTransposed",
         {key("Shared/Audio/AudioMelSpectrogram.h", "computeFlatTransposed(audio)"),
          key("Shared/Audio/AudioMelSpectrogram.h", "computeFlatTransposed(mel)")},
         "the audio",
         [] { return tone16k(8000); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 AudioMelSpectrogram mel;
                 std::vector<float> out;
                 mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center, std::nullopt,
                                           out);
                 const std::size_t count = out.size();
                 return values(std::move(out), count == 0 ? 1 : count);
             });
         }},
        {"ChunkEnergy::sumOfSquares",
         {key("ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h", "sumOfSquares(samples)")},
         farSample,
         [] { return tone16k(1280); },
         [](std::vector<float> samples) {
             // The seam-gap levels are the root of this sum: it must hold the square of any finite sample.
             const double sum = ChunkEnergy::sumOfSquares(samples.data(), samples.size());
             double exact = 0;
             for (const float v : samples)
                 exact += static_cast<double>(v) * v;
             if (!(std::fabs(sum - exact) <= 1e-5 * exact))
                 return Outcome{std::nullopt, 0,
                                "gave " + std::to_string(sum) + " where the exact sum is " + std::to_string(exact)};
             return values({static_cast<float>(sum / exact)}, 1);
         }},
        {"ParaformerManager::energyEnvelope",
         {key(paraformer, "energyEnvelope(audio)")},
         farSample,
         [] { return tone16k(16000); },
         [](std::vector<float> audio) {
             return refusedOr([&] { return values(ParaformerManager::energyEnvelope(audio, 16000, 0.01), 100); });
         }},
        {"ParaformerManager::smooth",
         {key(paraformer, "smooth(values)")},
         "values",
         [] { return tone16k(400); },
         [](std::vector<float> given) {
             return refusedOr([&] { return values(ParaformerManager::smooth(given, 3), given.size()); });
         }},
        {"ParaformerManager::percentile",
         {key(paraformer, "percentile(values)")},
         "values",
         [] { return tone16k(400); },
         [](std::vector<float> given) {
             return refusedOr([&] { return values({ParaformerManager::percentile(given, 0.1f)}, 1); });
         }},
        pairEntry("CampPlusEmbedder::cosine (a)", key("Speaker/CampPlusEmbedder.h", "cosine(a)"), true,
                  campPlusCosine),
        pairEntry("CampPlusEmbedder::cosine (b)", key("Speaker/CampPlusEmbedder.h", "cosine(b)"), false,
                  campPlusCosine),
        pairEntry("SpeakerUtilities::cosineDistance (a)", key("Diarizer/Clustering/SpeakerUtilities.h", "cosineDistance(a)"),
                  true, speakerCosineDistance, exactCosineDistance),
        pairEntry("SpeakerUtilities::cosineDistance (b)", key("Diarizer/Clustering/SpeakerUtilities.h", "cosineDistance(b)"),
                  false, speakerCosineDistance, exactCosineDistance),
        {"VDSPOperations::l2Normalize",
         {key(vdsp, "l2Normalize(x)")},
         "x",
         embedding256,
         [](std::vector<float> x) {
             return refusedOr([&] { return values(VDSPOperations::l2Normalize(x), x.size()); });
         }},
        {"VDSPOperations::logSumExp",
         {key(vdsp, "logSumExp(x)")},
         "x",
         embedding256,
         [](std::vector<float> x) { return refusedOr([&] { return values({VDSPOperations::logSumExp(x)}, 1); }); }},
        {"VDSPOperations::logSumExpRows",
         {key(vdsp, "logSumExpRows(values)"), key(vdsp, "logSumExpRows(out)")},
         "values",
         embedding256,
         [](std::vector<float> x) {
             return refusedOr([&] {
                 std::vector<float> out(4);
                 VDSPOperations::logSumExpRows(x.data(), 4, x.size() / 4, out.data());
                 return values(std::move(out), 4);
             });
         }},
        {"SortformerDiarizer::enrollSpeaker",
         {key("Diarizer/Sortformer/SortformerDiarizer.h", "enrollSpeaker(audio)"),
          key("Diarizer/Diarizer.h", "enrollSpeaker(audio)")},
         farSample,
         tone3s,
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 static const fs::path model = test_support::sortformerTestModel(folder().path() / "sortformer");
                 SortformerDiarizer diarizer;
                 diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                 return enrolled(diarizer.enrollSpeaker(audio, 16000.0, "Ada", true, {}));
             });
         }},
        {"LSEENDDiarizer::enrollSpeaker",
         {key("Diarizer/LS-EEND/LSEENDDiarizer.h", "enrollSpeaker(audio)")},
         farSample,
         tone3s,
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 static const auto model =
                     std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder().path() / "lseend"));
                 LSEENDDiarizer diarizer(model);
                 return enrolled(diarizer.enrollSpeaker(audio, 16000.0, "Ada", true, {}));
             });
         }},
        {"OfflineSortformerDiarizer::processComplete",
         {key("Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h", "processComplete(samples)")},
         farSample,
         tone3s,
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path model =
                     test_support::sortformerOfflineTestModel(folder().path() / "offline-sortformer");
                 OfflineSortformerDiarizer diarizer;
                 diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                 const auto timeline = diarizer.processComplete(samples);
                 auto numbers = timeline->finalizedPredictions();
                 const auto tentative = timeline->tentativePredictions();
                 numbers.insert(numbers.end(), tentative.begin(), tentative.end());
                 return probabilities(std::move(numbers));
             });
         }},
        {"Nemotron3Diarizer::processComplete",
         {key("Diarizer/Nemotron3/Nemotron3Diarizer.h", "processComplete(samples)")},
         farSample,
         tone3s,
         [](std::vector<float> samples) {
             return refusedOr([&] { return probabilities(nemotron3()->processComplete(samples).probabilities); });
         }},
        {"Nemotron3Diarizer::appendAudio",
         {key("Diarizer/Nemotron3/Nemotron3Diarizer.h", "appendAudio(samples)")},
         farSample,
         tone3s,
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const auto diarizer = nemotron3();
                 std::vector<float> numbers;
                 const auto collect = [&numbers](const std::vector<Nemotron3ChunkResult> &results) {
                     for (const auto &result : results)
                         numbers.insert(numbers.end(), result.probabilities.begin(), result.probabilities.end());
                 };
                 try {
                     diarizer->appendAudio(samples);
                 } catch (const std::exception &) {
                     // The stream goes on with the next buffer.
                     diarizer->appendAudio(tone3s());
                     collect(diarizer->processBufferedAudio());
                     collect(diarizer->finishStream());
                     EXPECT_FALSE(numbers.empty()) << "nothing after a refused buffer";
                     EXPECT_TRUE(allSamplesFinite(numbers)) << "after a refused buffer";
                     throw;
                 }
                 collect(diarizer->processBufferedAudio());
                 collect(diarizer->finishStream());
                 return probabilities(std::move(numbers));
             });
         }},
        {"FsmnVadManager::decide",
         {key("VAD/FsmnVadManager.h", "decide(silence)")},
         "silence",
         [] {
             // Silence, two seconds of speech, silence: 10 ms frames.
             std::vector<float> silence(600, 0.9f);
             std::fill(silence.begin() + 200, silence.begin() + 400, 0.05f);
             return silence;
         },
         [](std::vector<float> silence) {
             return refusedOr([&] {
                 std::vector<float> times;
                 for (const auto &segment : FsmnVadManager::decide(silence))
                     times.insert(times.end(), {static_cast<float>(segment.startMs), static_cast<float>(segment.endMs)});
                 return withText(std::move(times));
             });
         }},
        blendEntry("SpeakerUtilities::updateEmbedding (current)",
                   key("Diarizer/Clustering/SpeakerUtilities.h", "updateEmbedding(current)"), true, true,
                   utilitiesUpdate),
        blendEntry("SpeakerUtilities::updateEmbedding (new)",
                   key("Diarizer/Clustering/SpeakerUtilities.h", "updateEmbedding(newEmbedding)"), false,
                   true, utilitiesUpdate),
        blendEntry("SegmentUpdate::blend (current)", key("Diarizer/Clustering/SegmentUpdate.h", "blend(current)"),
                   true, false, SegmentUpdate::blend),
        blendEntry("SegmentUpdate::blend (new)", key("Diarizer/Clustering/SegmentUpdate.h", "blend(newEmbedding)"),
                   false, false, SegmentUpdate::blend),
        {"AudioValidation::validateAudio, DiarizerManager::validateAudio",
         {key("Diarizer/Core/AudioValidation.h", "validateAudio(samples)"),
          key("Diarizer/Core/DiarizerManager.h", "validateAudio(samples)")},
         farSample,
         [] { return tone16k(32000); },
         [](std::vector<float> samples) {
             const AudioValidationResult own = AudioValidation().validateAudio(samples);
             const AudioValidationResult manager = DiarizerManager().validateAudio(samples);
             EXPECT_EQ(own.isValid, manager.isValid);
             // Loud audio is loud, not silent.
             EXPECT_TRUE(own.isValid) << own.issues.size() << " issues";
             return withText({own.durationSeconds, manager.durationSeconds});
         }},
        {"validateEmbedding (AudioValidation, DiarizerManager, SpeakerUtilities)",
         {key("Diarizer/Core/AudioValidation.h", "validateEmbedding(embedding)"),
          key("Diarizer/Core/DiarizerManager.h", "validateEmbedding(embedding)"),
          key("Diarizer/Clustering/SpeakerUtilities.h", "validateEmbedding(embedding)")},
         "embedding",
         embedding256,
         [](std::vector<float> embedding) {
             double squares = 0;
             for (const float v : embedding)
                 squares += static_cast<double>(v) * v;
             const bool exact = std::sqrt(squares) > 0.1;
             EXPECT_EQ(AudioValidation().validateEmbedding(embedding), exact);
             EXPECT_EQ(DiarizerManager().validateEmbedding(embedding), exact);
             EXPECT_EQ(SpeakerUtilities::validateEmbedding(embedding), exact);
             return withText({});
         }},
        dararOruStreamEntry(true),
        dararOruStreamEntry(false),
        sampleSourceEntry("ArrayAudioSampleSource::copySamples",
                          {key("Shared/Audio/ArrayAudioSampleSource.h", "copySamples(destination)"),
                           key("Shared/Audio/AudioSampleSource.h", "copySamples(destination)")},
                          arraySource),
        sampleSourceEntry("SpanAudioSampleSource::copySamples",
                          {key("Shared/Audio/SpanAudioSampleSource.h", "copySamples(destination)")}, spanSource),
        wavEntry(false),
        wavEntry(true),
        {"allSamplesFinite",
         {key("Shared/Audio/FiniteSamples.h", "allSamplesFinite(samples)")},
         farSample,
         [] { return tone16k(4000); },
         [](std::vector<float> given) {
             if (!allSamplesFinite(given))
                 return Outcome{std::nullopt, 0, "finite samples were called not finite"};
             return values({1.0f}, 1);
         }},
        {"nonFiniteOutput",
         {key("Shared/ModelIO/FiniteOutput.h", "nonFiniteOutput(values)")},
         "holds",
         [] { return tone16k(4000); },
         [](std::vector<float> given) {
             if (const auto refusal = nonFiniteOutput("logits", given))
                 return Outcome{std::nullopt, 0, "finite values were refused: " + *refusal};
             return values({1.0f}, 1);
         }},
        {"argmaxPerFrame",
         {key("Shared/ModelIO/LogitsArgmax.h", "argmaxPerFrame(logits)")},
         "logits",
         embedding256,
         [](std::vector<float> logits) {
             // Eight frames of 32 classes: each frame's best class, and a far value wins its frame.
             const std::vector<int> best = LogitsArgmax::argmaxPerFrame(logits, 32, 32, 8);
             std::vector<float> numbers;
             for (std::size_t f = 0; f < best.size(); ++f) {
                 const auto frame = logits.begin() + static_cast<std::ptrdiff_t>(f * 32);
                 const auto exact = std::max_element(frame, frame + 32) - frame;
                 if (best[f] != exact)
                     return Outcome{std::nullopt, 0,
                                    "frame " + std::to_string(f) + " gave class " + std::to_string(best[f]) +
                                        " where the largest is " + std::to_string(exact)};
                 numbers.push_back(static_cast<float>(best[f]));
             }
             return values(std::move(numbers), 8);
         }},
        {"scaledWaveform (16-bit scale)",
         {key("Shared/ModelIO/FeatureFrameArrays.h", "scaledWaveform(audio)")},
         "sample",
         [] { return tone16k(4000); },
         [](std::vector<float> audio) {
             return refusedOr([&] {
                 const auto waveform = FeatureFrameArrays::scaledWaveform(audio, 32768.0f);
                 return values(waveform->toFloatVector(), audio.size());
             });
         }},
    };
    return entries;
}

namespace finite_extremes_helpers {

TEST(FiniteExtremeHelperRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::helperEntries());
}

} // namespace finite_extremes_helpers
