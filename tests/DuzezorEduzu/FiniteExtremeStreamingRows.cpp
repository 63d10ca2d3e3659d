// The finite-extremes rows of the streaming recognisers' own pieces: the intake every stream takes its
// audio through, the shared chunk helpers, the Nemotron mel front end, the vocabulary bias's pick and the
// frame copies, and a whole multilingual stream, which must refuse the buffer and go on with the next.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace finite_extremes_streaming {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::farSample;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::string key(const std::string &header, const std::string &parameter) {
    return finite_extremes::parameterKey("ASR/Parakeet/Streaming/" + header, parameter);
}

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

std::vector<float> tone(std::size_t count, double rate = 16000.0) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i)
        out[i] = 0.2f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / rate));
    return out;
}

platform::audio::PCMBuffer monoBuffer(const std::vector<float> &samples, double rate) {
    platform::audio::AudioFormat format;
    format.sampleRate = rate;
    format.channelCount = 1;
    auto buffer = platform::audio::PCMBuffer::make(format, samples.size());
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
    return *buffer;
}

// [1, channels, frames] Float32 holding `values` in order.
std::shared_ptr<MLMultiArray> array3(const std::vector<float> &values, std::int64_t channels) {
    const auto frames = static_cast<std::int64_t>(values.size()) / channels;
    auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, channels, frames},
                                                MLMultiArrayDataType::Float32);
    std::copy(values.begin(), values.end(), array->dataPointer<float>());
    return array;
}

// A loaded multilingual stream over scripted models that decode a word from every loud chunk.
std::unique_ptr<pipelinefixture::Manager> multilingualStream() {
    static test_support::TempFolder root{"finite-extremes-streaming"};
    static int folders = 0;
    const scriptkit::Script script{{1, scriptkit::Code{{10}}}, {2, scriptkit::Code{{12, 13}}}};
    const pipelinefixture::FolderSpec spec{{{{1}, {2}}}, script, {"decoder_joint"}};
    auto manager = std::make_unique<pipelinefixture::Manager>();
    manager->loadModels(pipelinefixture::writeFolder(root.path() / ("set" + std::to_string(folders++)), spec));
    return manager;
}

std::vector<Entry> streamingEntries() {
    return {
        {"StreamIntake::append(samples)",
         {key("StreamIntake.h", "append(samples)")},
         farSample,
         [] { return tone(4000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 StreamIntake intake;
                 const auto appended = intake.append(std::span<const float>(samples));
                 return values({appended.begin(), appended.end()}, samples.size());
             });
         }},
        {"StreamIntake::requireTakeable and untakeable",
         {key("StreamIntake.h", "requireTakeable(samples)"), key("StreamIntake.h", "untakeable(samples)")},
         farSample,
         [] { return tone(4000); },
         [](std::vector<float> samples) {
             const auto said = StreamIntake::untakeable(samples);
             const Outcome thrown = refusedOr([&] {
                 StreamIntake::requireTakeable(samples);
                 return values(samples, samples.size());
             });
             // The two answer alike: a refusal exactly when there is something to say.
             if (said.has_value() == thrown.values.has_value())
                 return Outcome{std::nullopt, 0, "untakeable and requireTakeable disagree"};
             return thrown;
         }},
        {"StreamingAsrUtils::appendAudio",
         {key("StreamingAsrUtils.h", "appendAudio(audioBuffer)")},
         farSample,
         [] { return tone(4800, 48000.0); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const AudioConverter converter;
                 std::vector<float> audioBuffer = tone(100);
                 StreamingAsrUtils::appendAudio(monoBuffer(samples, 48000.0), converter, audioBuffer);
                 const std::size_t count = audioBuffer.size();
                 return values(std::move(audioBuffer), count > 100 ? count : 0);
             });
         }},
        {"StreamingAsrUtils::processRemainingAudio",
         {key("StreamingAsrUtils.h", "processRemainingAudio(audioBuffer)")},
         farSample,
         [] { return tone(3000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 std::vector<float> handed;
                 StreamingAsrUtils::processRemainingAudio(samples, 4000,
                                                          [&](std::vector<float> chunk) { handed = std::move(chunk); });
                 return values(std::move(handed), 4000);
             });
         }},
        {"StreamingArrayOps::fillChannelStep and fillRowStep",
         {key("StreamingArrayOps.h", "fillChannelStep(destination)"),
          key("StreamingArrayOps.h", "fillRowStep(destination)")},
         "t",
         [] { return tone(64 * 8); },
         [](std::vector<float> frames) {
             return refusedOr([&] {
                 // The same values read as channels-by-frames and as frames-by-channels.
                 const auto channelsFirst = array3(frames, 64);
                 const auto framesFirst = array3(frames, 8);
                 std::vector<float> out;
                 std::vector<float> step(64);
                 for (std::int64_t t = 0; t < 8; ++t) {
                     StreamingArrayOps::fillChannelStep(step.data(), *channelsFirst, t);
                     out.insert(out.end(), step.begin(), step.end());
                 }
                 step.assign(8 * 8, 0.0f);
                 for (std::int64_t t = 0; t < 8; ++t) {
                     StreamingArrayOps::fillRowStep(step.data(), *framesFirst, t);
                     out.insert(out.end(), step.begin(), step.begin() + 64);
                 }
                 return values(std::move(out), 2 * 64 * 8);
             });
         }},
        {"NemotronMelExtractor::melSpectrogram",
         {key("Nemotron/NemotronMelExtractor.h", "melSpectrogram(samples)")},
         "the audio",
         [] { return tone(8000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const auto extractor = NemotronMelExtractor::make(128);
                 const auto mel = extractor.melSpectrogram(samples);
                 std::vector<float> out = mel->toFloatVector();
                 const std::size_t frames = (samples.size() + 112) / 160 + 1;
                 return values(std::move(out), 128 * frames);
             });
         }},
        {"NemotronVocabularyBias::pick",
         {key("Nemotron/NemotronVocabularyBias.h", "pick(logits)")},
         "logits",
         [] {
             std::vector<float> logits(16);
             for (std::size_t i = 0; i < logits.size(); ++i)
                 logits[i] = std::sin(0.7f * static_cast<float>(i));
             return logits;
         },
         [](std::vector<float> logits) {
             return refusedOr([&] {
                 const std::string marker = "\xE2\x96\x81";
                 const std::map<std::int64_t, std::string> pieces{
                     {1, marker + "k"}, {2, marker + "ke"}, {3, "s"}, {4, "trel"}, {5, marker + "bay"}};
                 auto bias = NemotronVocabularyBias::make({CustomVocabularyTerm("kestrel")},
                                                          NemotronVocabularyBias::Pieces(pieces.begin(), pieces.end()),
                                                          NemotronVocabularyBias::defaultBoost);
                 if (!bias)
                     return Outcome{std::nullopt, 0, "no bias was made"};
                 std::int64_t plain = 0;
                 for (std::size_t i = 1; i < logits.size(); ++i)
                     if (logits[i] > logits[static_cast<std::size_t>(plain)])
                         plain = static_cast<std::int64_t>(i);
                 const std::int64_t picked = bias->pick(logits.data(), logits.size(), plain);
                 if (picked < 0 || picked >= static_cast<std::int64_t>(logits.size()))
                     return Outcome{std::nullopt, 0, "picked id " + std::to_string(picked) + " outside the logits"};
                 // The biased choice never loses to a logit it was not boosted past.
                 if (picked != plain && !(logits[static_cast<std::size_t>(picked)] +
                                              NemotronVocabularyBias::weightCeiling >
                                          logits[static_cast<std::size_t>(plain)]))
                     return Outcome{std::nullopt, 0, "picked a token far below the plain winner"};
                 return values({static_cast<float>(picked)}, 1);
             });
         }},
        {"StreamingNemotronMultilingualAsrManager::process(samples)",
         {key("Nemotron/StreamingNemotronMultilingualAsrManager.h", "process(samples)")},
         farSample,
         [] { return pipelinefixture::multilingualLoudChunk(); },
         [](std::vector<float> samples) {
             auto manager = multilingualStream();
             Outcome first = refusedOr([&] {
                 manager->process(samples);
                 return values(samples, samples.size());
             });
             // A refused buffer leaves the stream to go on with the next one.
             const Outcome next = refusedOr([&] {
                 manager->process(pipelinefixture::multilingualLoudChunk());
                 const std::string text = manager->finish();
                 if (text.empty())
                     return Outcome{std::nullopt, 0, "the next buffer gave no words"};
                 return values({1.0f}, 1);
             });
             if (!next.values)
                 return Outcome{std::nullopt, 0, "the stream did not go on: " + next.refusal};
             return first;
         }},
    };
}

TEST(FiniteExtremeStreamingTableTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(streamingEntries());
}

} // namespace finite_extremes_streaming

std::vector<finite_extremes::Entry> finite_extremes::streamingEntries() {
    return finite_extremes_streaming::streamingEntries();
}
