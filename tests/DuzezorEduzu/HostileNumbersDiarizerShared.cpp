#include "tests/DuzezorEduzu/HostileNumbersDiarizerShared.h"

#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"
#include "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerCreationResult.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/PipelineTimings.h"
#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"
#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"
#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineError.h"
#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3ConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/ZeroVoteReembedder.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingSkipStrategy.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/TimedEmbedding.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/SaturatingConversion.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStreamingState.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"
#include "DuzezorEduzu/FastClusterWrapper/FastClusterWrapper.h"
#include "DuzezorEduzu/ITN/TextNormalizer.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "DuzezorEduzu/Shared/Audio/AudioStream.h"
#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"
#include "DuzezorEduzu/Shared/Audio/FrontTrimmedBuffer.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/AssetDownloader.h"
#include "DuzezorEduzu/Shared/Download/ConcurrentProgress.h"
#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "DuzezorEduzu/Shared/Download/ProgressReporter.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"
#include "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/Nemotron3ModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace duzezoreduzu_hostile_numbers {

namespace {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HeaderRows;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

using SharedProbe = std::function<Outcome(const HostileValue &)>;

// The rows of one header.

bool isSound(const Outcome &outcome) {
    return outcome.kind == Outcome::Kind::sound;
}

// Sound when every index lies in [0, bound) (in [0, 1) for a bound below 1).
Outcome everyIndexBelow(const std::vector<int> &indices, int bound, const std::string &what) {
    for (const int index : indices)
        if (index < 0 || index >= std::max(bound, 1))
            return unsound(what + " " + std::to_string(index));
    return sound();
}

// --- Shared/Audio/AudioMelSpectrogram.h: the constructor's settings, then a fifth of a second of a tone
// through the flat layout; every value finite, nMels of them per frame.
void melSpectrogramRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"};
    struct Settings {
        int sampleRate = 16000, nMels = 40, nFFT = 512, hopLength = 160, winLength = 400;
        float preemph = 0.97f;
        int padTo = 1;
        float logFloor = 5.9604645e-08f;
    };
    const auto tone = [] {
        std::vector<float> audio(3200);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        return audio;
    };
    const auto run = [tone](const Settings &s, float lastAudioSample) {
        AudioMelSpectrogram mel(s.sampleRate, s.nMels, s.nFFT, s.hopLength, s.winLength, s.preemph, s.padTo,
                                s.logFloor);
        const auto audio = tone();
        const auto result = mel.computeFlatTransposed(audio, lastAudioSample);
        if (result.melLength < 1 ||
            result.mel.size() != static_cast<std::size_t>(result.numFrames) * static_cast<std::size_t>(mel.nMels()))
            return unsound("frames " + std::to_string(result.melLength) + " of " + std::to_string(result.mel.size()) +
                           " values");
        const auto flat = mel.computeFlat(audio, lastAudioSample);
        if (auto r = finiteResult(flat.mel, "computeFlat"); !isSound(r))
            return r;
        return finiteResult(result.mel, "mel");
    };
    const std::string check = "AudioMelSpectrogram constructor (sizes clamped or bounded, preemph, logFloor)";
    const auto setting = [&](std::string name, std::function<void(Settings &, const HostileValue &)> set,
                             NumberKind kind, std::vector<double> overflowing = {}) {
        h.add("AudioMelSpectrogram(" + name + ")", name, check, kind,
              [run, set](const HostileValue &v) {
                  Settings s;
                  set(s, v);
                  return run(s, 0.0f);
              },
              std::move(overflowing));
    };
    setting("sampleRate", [](Settings &s, const HostileValue &v) { s.sampleRate = v.as<int>(); }, NumberKind::int32);
    // Past 16320 bands the 512-point filterbank holds more than 2^22 weights.
    setting("nMels", [](Settings &s, const HostileValue &v) { s.nMels = v.as<int>(); }, NumberKind::int32,
            {16321, 1 << 20});
    // A long hop keeps the frames of the largest transform few.
    setting("nFFT", [](Settings &s, const HostileValue &v) { s.nFFT = v.as<int>(), s.hopLength = 1600; },
            NumberKind::int32, {65536, 65537, 1 << 24});
    setting("hopLength", [](Settings &s, const HostileValue &v) { s.hopLength = v.as<int>(); }, NumberKind::int32);
    setting("winLength", [](Settings &s, const HostileValue &v) { s.winLength = v.as<int>(); }, NumberKind::int32);
    setting("preemph", [](Settings &s, const HostileValue &v) { s.preemph = v.as<float>(); }, NumberKind::float32,
            {1.0, 1.0000001});
    setting("padTo", [](Settings &s, const HostileValue &v) { s.padTo = v.as<int>(); }, NumberKind::int32,
            {65536, 65537});
    setting("logFloor", [](Settings &s, const HostileValue &v) { s.logFloor = v.as<float>(); }, NumberKind::float32);
    for (const std::string layout : {"computeFlat", "computeFlatTransposed"})
        h.add(layout + "(lastAudioSample)", "lastAudioSample", "the mel values as they come out (finite)",
              NumberKind::float32, [run](const HostileValue &v) { return run(Settings{}, v.as<float>()); },
              {3e38, 1e19});
    h.add("hzToMel(hz)", "hz", "hzToMel (finite)", NumberKind::float32, [](const HostileValue &v) {
        return finiteResult(AudioMelSpectrogram::hzToMel(v.as<float>()), "mel");
    });
    h.add("melToHz(mel)", "mel", "melToHz (a finite frequency)", NumberKind::float32,
          [](const HostileValue &v) { return finiteResult(AudioMelSpectrogram::melToHz(v.as<float>()), "hz"); },
          {1290, 1300, -3e38});
}

// --- Diarizer/DiarizerSegment.h: the span and its times, built by frames or by times and extended.
// A span may end before it starts (a negative length); its length and times must be numbers.
Outcome soundSegment(const DiarizerSegment &segment) {
    for (const float value : {segment.duration(), segment.startTime(), segment.endTime(), segment.activity})
        if (!std::isfinite(value))
            return unsound("a time or the activity is " + std::to_string(value));
    if (segment.speakerLabel() != "Speaker " + std::to_string(segment.speakerIndex))
        return unsound("label " + segment.speakerLabel());
    return sound();
}

void diarizerSegmentRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/DiarizerSegment.h"};
    const std::string check = "DiarizerSegment constructor (length within 64 bits, finite times and activity)";
    const auto byFrames = [&](std::string name, std::string refusalName, NumberKind kind,
                              std::function<DiarizerSegment(const HostileValue &)> make,
                              std::vector<double> overflowing = {}) {
        h.add("DiarizerSegment(" + name + ")", refusalName, check, kind,
              [make](const HostileValue &v) { return soundSegment(make(v)); }, std::move(overflowing));
    };
    byFrames("speakerIndex", "speakerIndex", NumberKind::int32,
             [](const HostileValue &v) { return DiarizerSegment(v.as<int>(), 10, 20, true, 0.08f); });
    // A start far below an end: the length passes 64 bits.
    byFrames("startFrame", "startFrame", NumberKind::int64,
             [](const HostileValue &v) { return DiarizerSegment(0, v.as<std::int64_t>(), 100, true, 0.08f); },
             {-9.2e18});
    byFrames("endFrame", "endFrame", NumberKind::int64,
             [](const HostileValue &v) { return DiarizerSegment(0, -100, v.as<std::int64_t>(), true, 0.08f); });
    // A finite frame duration whose product with the frames passes the float range.
    byFrames("frameDurationSeconds", "frameDurationSeconds", NumberKind::float32,
             [](const HostileValue &v) { return DiarizerSegment(0, 10, 20, true, v.as<float>()); }, {3e37, 1e-45});
    byFrames("activity", "activity", NumberKind::float32,
             [](const HostileValue &v) { return DiarizerSegment(0, 10, 20, true, 0.08f, v.as<float>()); });
    const auto byTimes = [&](std::string name, std::string refusalName, NumberKind kind,
                             std::function<DiarizerSegment(const HostileValue &)> make,
                             std::vector<double> overflowing = {}) {
        h.add("withTimes(" + name + ")", refusalName, "withTimes (framesFromSeconds), then the constructor", kind,
              [make](const HostileValue &v) { return soundSegment(make(v)); }, std::move(overflowing));
    };
    byTimes("speakerIndex", "speakerIndex", NumberKind::int32,
            [](const HostileValue &v) { return DiarizerSegment::withTimes(v.as<int>(), 1, 2, true, 0.08f); });
    byTimes("startTime", "startTime|startFrame", NumberKind::float32,
            [](const HostileValue &v) { return DiarizerSegment::withTimes(0, v.as<float>(), 2, true, 0.08f); },
            {-7e17});
    byTimes("endTime", "endTime|endFrame", NumberKind::float32,
            [](const HostileValue &v) { return DiarizerSegment::withTimes(0, -2, v.as<float>(), true, 0.08f); },
            {7e17});
    // A tiny frame duration makes the times' frame counts pass 64 bits: refused for the time it turns.
    byTimes("frameDurationSeconds", "frameDurationSeconds|startTime", NumberKind::float32,
            [](const HostileValue &v) { return DiarizerSegment::withTimes(0, 1, 2, true, v.as<float>()); },
            {1e-30, 3e37});
    byTimes("activity", "activity", NumberKind::float32,
            [](const HostileValue &v) { return DiarizerSegment::withTimes(0, 1, 2, true, 0.08f, v.as<float>()); });
    h.add("extendEnd(toFrame)", "toFrame", "extendEnd (the span as the constructor's)", NumberKind::int64,
          [](const HostileValue &v) {
              DiarizerSegment segment(0, -100, 20, true, 0.08f);
              segment.extendEnd(v.as<std::int64_t>());
              return soundSegment(segment);
          });
    h.add("extendStart(toFrame)", "toFrame", "extendStart (the span as the constructor's)", NumberKind::int64,
          [](const HostileValue &v) {
              DiarizerSegment segment(0, 10, 100, true, 0.08f);
              segment.extendStart(v.as<std::int64_t>());
              return soundSegment(segment);
          });
}

// --- Diarizer/Clustering/Speaker.h and the records of speakers and segments.
void speakerRecordRows(std::vector<NumberInput> &rows) {
    const std::vector<float> east{1, 0};
    HeaderRows speaker{rows, "DuzezorEduzu/Diarizer/Clustering/Speaker.h"};
    speaker.add("Speaker(duration)", "duration", "Speaker constructor (finite)", NumberKind::float32,
                [east](const HostileValue &v) {
                    Speaker s("s", "S", east, v.as<float>());
                    s.updateMainEmbedding(2, {0, 1}, UUID::random(), 0.5f);
                    if (auto r = finiteResult(s.duration, "duration"); !isSound(r))
                        return r;
                    return finiteResult(s.currentEmbedding, "currentEmbedding");
                });
    HeaderRows sendable{rows, "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"};
    const auto now = std::chrono::system_clock::now();
    sendable.add("SendableSpeaker(id)", "id", "stored as given (a label's number)", NumberKind::int64,
                 [=](const HostileValue &v) {
                     const SendableSpeaker s(v.as<std::int64_t>(), "", 1, east, now, now);
                     if (s.label() != "Speaker #" + std::to_string(v.as<std::int64_t>()))
                         return unsound("label " + s.label());
                     return sound();
                 });
    sendable.add("SendableSpeaker(duration)", "duration", "SendableSpeaker constructor (finite)", NumberKind::float32,
                 [=](const HostileValue &v) {
                     return finiteResult(SendableSpeaker(1, "a", v.as<float>(), east, now, now).duration(), "duration");
                 });
    sendable.add("idFromHash(hash)", "hash", "idFromHash (|hash|, the smallest value as the largest)",
                 NumberKind::uint64, [](const HostileValue &v) {
                     const std::int64_t id = SendableSpeaker::idFromHash(v.as<std::uint64_t>());
                     if (id < 0)
                         return unsound("negative id " + std::to_string(id));
                     return sound();
                 });
    HeaderRows params{rows, "DuzezorEduzu/Diarizer/Clustering/SpeakerCreationResult.h"};
    params.add("SpeakerCreationParams(duration)", "duration", "SpeakerCreationParams constructor (finite)",
               NumberKind::float32, [=](const HostileValue &v) {
                   return finiteResult(SpeakerCreationParams("1", std::nullopt, v.as<float>(), east, now, now).duration,
                                       "duration");
               });
    HeaderRows timed{rows, "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"};
    const auto timedRow = [&](std::string name, std::function<TimedSpeakerSegment(float)> make) {
        timed.add("TimedSpeakerSegment(" + name + ")", name, "TimedSpeakerSegment constructor (finite)",
                  NumberKind::float32, [make](const HostileValue &v) {
                      const auto segment = make(v.as<float>());
                      for (const float value : {segment.startTimeSeconds(), segment.endTimeSeconds(),
                                                segment.durationSeconds(), segment.qualityScore()})
                          if (!std::isfinite(value))
                              return unsound("a time or the quality is " + std::to_string(value));
                      return sound();
                  });
    };
    timedRow("startTimeSeconds", [=](float v) { return TimedSpeakerSegment("1", east, v, 2, 0.5f); });
    timedRow("endTimeSeconds", [=](float v) { return TimedSpeakerSegment("1", east, 1, v, 0.5f); });
    timedRow("qualityScore", [=](float v) { return TimedSpeakerSegment("1", east, 1, 2, v); });
    HeaderRows slot{rows, "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"};
    const auto slotRow = [&](std::string input, std::function<void(DiarizerSpeaker &, int)> set) {
        slot.add(input, "index", "stored as given (the slot it names)", NumberKind::int32,
                 [set](const HostileValue &v) {
                     DiarizerSpeaker s;
                     set(s, v.as<int>());
                     if (s.index() != v.as<int>() || s.description() != "Speaker " + std::to_string(v.as<int>()))
                         return unsound("index " + std::to_string(s.index()) + ", " + s.description());
                     return sound();
                 });
    };
    slotRow("DiarizerSpeaker(index)", [](DiarizerSpeaker &s, int v) {
        DiarizerSpeaker made(UUID::random(), v);
        s.setIndex(made.index());
    });
    slotRow("setIndex(index)", [](DiarizerSpeaker &s, int v) { s.setIndex(v); });
    slotRow("reassign(toSlot)", [](DiarizerSpeaker &s, int v) { s.reassign(v); });
}

// --- Diarizer/Clustering/SpeakerManager.h: two segments of one voice and one of another through the
// database; every record keeps a finite duration and embedding.
Outcome soundDatabase(const SpeakerManager &manager) {
    for (const auto &speaker : manager.getSpeakerList()) {
        if (auto r = finiteResult(speaker.duration, "duration of " + speaker.id()); !isSound(r))
            return r;
        if (auto r = finiteResult(speaker.currentEmbedding, "embedding of " + speaker.id()); !isSound(r))
            return r;
    }
    return sound();
}

std::vector<float> managerVoice(float lean) {
    std::vector<float> embedding(SpeakerManager::embeddingSize, 0.01f);
    embedding[0] = 1;
    embedding[1] = lean;
    return embedding;
}

void speakerManagerRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"};
    const auto session = [](SpeakerManager manager, float duration, float confidence) {
        manager.assignSpeaker(managerVoice(0), duration, confidence);
        manager.assignSpeaker(managerVoice(0.05f), duration, confidence);
        manager.assignSpeaker(managerVoice(-3), duration, confidence);
        return soundDatabase(manager);
    };
    const std::string thresholds = "compared only; every stored value checked (unstorableNumbers)";
    const auto threshold = [&](std::string name, std::function<SpeakerManager(float)> make) {
        h.add("SpeakerManager(" + name + ")", name, thresholds, NumberKind::float32,
              [session, make](const HostileValue &v) { return session(make(v.as<float>()), 2, 1); });
    };
    threshold("speakerThreshold", [](float v) { return SpeakerManager(v, 0.45f, 1, 2); });
    threshold("embeddingThreshold", [](float v) { return SpeakerManager(0.65f, v, 1, 2); });
    threshold("minSpeechDuration", [](float v) { return SpeakerManager(0.65f, 0.45f, v, 2); });
    threshold("minEmbeddingUpdateDuration", [](float v) { return SpeakerManager(0.65f, 0.45f, 1, v); });
    using Setter = void (SpeakerManager::*)(float);
    const auto setter = [&](std::string name, Setter set, std::string setting) {
        h.add(name + "(value)", setting, "refused unless finite, as at construction", NumberKind::float32,
              [session, set](const HostileValue &v) {
                  SpeakerManager manager(0.65f, 0.45f, 1, 2);
                  (manager.*set)(v.as<float>());
                  return session(manager, 2, 1);
              });
    };
    setter("setSpeakerThreshold", &SpeakerManager::setSpeakerThreshold, "speakerThreshold");
    setter("setEmbeddingThreshold", &SpeakerManager::setEmbeddingThreshold, "embeddingThreshold");
    setter("setMinSpeechDuration", &SpeakerManager::setMinSpeechDuration, "minSpeechDuration");
    setter("setMinEmbeddingUpdateDuration", &SpeakerManager::setMinEmbeddingUpdateDuration,
           "minEmbeddingUpdateDuration");
    // A duration whose sum with the record's passes the float range.
    h.add("assignSpeaker(speechDuration)", "speechDuration",
          "unstorableNumbers (finite, at least 0); the record's sum finite", NumberKind::float32,
          [session](const HostileValue &v) { return session(SpeakerManager(0.65f, 0.45f, 1, 2), v.as<float>(), 1); },
          {3e38, 2e38});
    h.add("assignSpeaker(confidence)", "confidence", "not used", NumberKind::float32, [session](const HostileValue &v) {
        return session(SpeakerManager(0.65f, 0.45f, 1, 2), 2, v.as<float>());
    });
    h.add("removeSpeakersInactive(seconds)", "seconds", "NaN removes nobody; the cut-off clamped to the clock",
          NumberKind::float64, [](const HostileValue &v) {
              SpeakerManager manager(0.65f, 0.45f, 1, 2);
              manager.assignSpeaker(managerVoice(0), 2);
              manager.removeSpeakersInactive(v.as<double>(), false);
              return soundDatabase(manager);
          });
    const auto upsert = [](float duration, std::int64_t updateCount) {
        SpeakerManager manager(0.65f, 0.45f, 1, 2);
        manager.upsertSpeaker("7", "Seven", managerVoice(0), duration, {}, updateCount, std::nullopt, std::nullopt);
        if (const auto stored = manager.getSpeaker("7"); stored && stored->updateCount != updateCount)
            return unsound("updateCount " + std::to_string(stored->updateCount));
        return soundDatabase(manager);
    };
    h.add("upsertSpeaker(duration)", "duration", "unstorableNumbers (finite)", NumberKind::float32,
          [upsert](const HostileValue &v) { return upsert(v.as<float>(), 1); });
    h.add("upsertSpeaker(updateCount)", "updateCount", "stored as given (a count the caller keeps)",
          NumberKind::int64, [upsert](const HostileValue &v) { return upsert(3, v.as<std::int64_t>()); });
}

// --- TTS/Shared/AudioPostProcessor.h: the shelf's coefficients, finite and stable, or a refusal.
void shelfRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"};
    const auto shelf = [](float omega, float gainDb) {
        const auto k = AudioPostProcessor::highShelfCoefficients(omega, gainDb);
        if (auto r = finiteResult(std::vector<float>{k.b0, k.b1, k.b2, k.a1, k.a2}, "coefficients"); !isSound(r))
            return r;
        if (!(std::fabs(k.a2) < 1.0f && std::fabs(k.a1) < 1.0f + k.a2))
            return unsound("poles outside the unit circle");
        return sound();
    };
    // π and the angles just below it (6000 Hz at 12000 Hz rounds there).
    h.add("highShelfCoefficients(omega)", "omega", "highShelfCoefficients (omega in (0, π), a stable shelf)",
          NumberKind::float32, [shelf](const HostileValue &v) { return shelf(v.as<float>(), -24); },
          {3.1415927, 3.1415925, 3.14159});
    h.add("highShelfCoefficients(gainDb)", "gainDb", "highShelfCoefficients (a finite gain, a stable shelf)",
          NumberKind::float32, [shelf](const HostileValue &v) { return shelf(1.5707964f, v.as<float>()); },
          {3000, -3000, 1500, -1500});
}

// --- Diarizer/Offline/Utils/SaturatingConversion.h: whole numbers held at the 64-bit range, NaN as 0.
void saturatingConversionRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Offline/Utils/SaturatingConversion.h"};
    const auto conversion = [&](std::string name, std::function<std::int64_t(double)> convert,
                                std::function<double(double)> rounding) {
        h.add(name + "(value)", "value", "saturated at the 64-bit range; NaN gives 0", NumberKind::float64,
              [convert, rounding](const HostileValue &v) {
                  const double value = v.as<double>();
                  const std::int64_t got = convert(value);
                  const double expected = std::isnan(value) ? 0.0 : rounding(value);
                  const bool saturated = expected >= 9223372036854775807.0 ? got == INT64_MAX
                                         : expected <= -9223372036854775808.0 ? got == INT64_MIN
                                                                              : static_cast<double>(got) == expected;
                  return saturated ? sound() : unsound("got " + std::to_string(got));
              },
              {9.2233720368547758e18, -9.2233720368547758e18, 2.5, -2.5});
    };
    conversion("truncatedInt64", SaturatingConversion::truncatedInt64, [](double v) { return std::trunc(v); });
    conversion("roundedInt64", SaturatingConversion::roundedInt64, [](double v) { return std::round(v); });
    conversion("ceiledInt64", SaturatingConversion::ceiledInt64, [](double v) { return std::ceil(v); });
}

// --- Shared/Download/ProgressReporter.h and DownloadProgress.h: fractions within [0, 1].
Outcome fractionInUnitRange(double fraction) {
    if (!(fraction >= 0.0 && fraction <= 1.0))
        return unsound("fraction " + std::to_string(fraction));
    return sound();
}

void progressRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/ProgressReporter.h"};
    h.add("addByteCounts(sum)", "sum", "negative counts as 0, held at the 64-bit maximum", NumberKind::int64,
          [](const HostileValue &v) {
              const auto total = addByteCounts(v.as<std::int64_t>(), 100);
              return total >= 100 ? sound() : unsound("total " + std::to_string(total));
          });
    h.add("addByteCounts(size)", "size", "negative counts as 0, held at the 64-bit maximum", NumberKind::int64,
          [](const HostileValue &v) {
              const auto total = addByteCounts(INT64_MAX - 5, v.as<std::int64_t>());
              return total >= INT64_MAX - 5 ? sound() : unsound("total " + std::to_string(total));
          });
    const auto fraction = [&](std::string name, std::function<double(int)> call, NumberKind kind) {
        h.add("downloadFraction(" + name + ")", name, "downloadFraction (within [0, 1])", kind,
              [call, kind](const HostileValue &v) {
                  return fractionInUnitRange(call(kind == NumberKind::int32 ? v.as<int>() : 0));
              });
    };
    fraction("completedFiles", [](int v) { return downloadFraction(v, 3, 0, 0); }, NumberKind::int32);
    fraction("totalFiles", [](int v) { return downloadFraction(2, v, 0, 0); }, NumberKind::int32);
    const auto bytes = [&](std::string name, std::function<double(std::int64_t)> call) {
        h.add("downloadFraction(" + name + ")", name, "downloadFraction (within [0, 1])", NumberKind::int64,
              [call](const HostileValue &v) { return fractionInUnitRange(call(v.as<std::int64_t>())); });
    };
    bytes("bytesDone", [](std::int64_t v) { return downloadFraction(1, 3, v, 1000); });
    bytes("totalBytes", [](std::int64_t v) { return downloadFraction(1, 3, 500, v); });
    const auto live = [&](std::string name, std::function<LiveBytesCallback(const ProgressReporter &, std::int64_t)> make,
                          NumberKind kind) {
        h.add("liveBytesCallback(" + name + ")", name, "the callback's fraction within [0, weight]", kind,
              [make](const HostileValue &v) {
                  std::vector<double> seen;
                  ProgressReporter reporter;
                  reporter.handler = [&seen](const DownloadProgress &p) { seen.push_back(p.fractionCompleted); };
                  reporter.downloadPhaseWeight = 0.5;
                  const auto callback = make(reporter, v.as<std::int64_t>());
                  for (const std::int64_t written : {std::int64_t{0}, std::int64_t{400}, INT64_MAX})
                      callback(written, 1000);
                  for (const double f : seen)
                      if (!(f >= 0.0 && f <= 0.5))
                          return unsound("fraction " + std::to_string(f));
                  return sound();
              });
    };
    const auto clampedInt = [](std::int64_t v) { return static_cast<int>(v); };
    live("baseBytes", [](const ProgressReporter &r, std::int64_t v) { return r.liveBytesCallback(v, 1000, 1, 3); },
         NumberKind::int64);
    live("totalBytes", [](const ProgressReporter &r, std::int64_t v) { return r.liveBytesCallback(100, v, 1, 3); },
         NumberKind::int64);
    live("fileIndex",
         [clampedInt](const ProgressReporter &r, std::int64_t v) { return r.liveBytesCallback(100, 1000, clampedInt(v), 3); },
         NumberKind::int32);
    live("totalFiles",
         [clampedInt](const ProgressReporter &r, std::int64_t v) { return r.liveBytesCallback(100, 1000, 1, clampedInt(v)); },
         NumberKind::int32);
    HeaderRows phase{rows, "DuzezorEduzu/Shared/Download/DownloadProgress.h"};
    for (const std::string name : {"completedFiles", "totalFiles"})
        phase.add("downloading(" + name + ")", name, "a record of the counts as given", NumberKind::int32,
                  [name](const HostileValue &v) {
                      const auto p = name == "completedFiles" ? DownloadPhase::downloading(v.as<int>(), 3)
                                                              : DownloadPhase::downloading(1, v.as<int>());
                      const auto &d = std::get<DownloadPhase::Downloading>(p.value);
                      return (name == "completedFiles" ? d.completedFiles : d.totalFiles) == v.as<int>()
                                 ? sound()
                                 : unsound("the count was changed");
                  });
}

// --- Diarizer/Offline/Core/WindowFrameRows.h: rows of windows; an index outside is refused.
void windowFrameRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"};
    const auto filled = [] {
        WindowFrameRows windows(3, 2);
        windows.appendWindow({{1, 2}, {3, 4}, {5, 6}});
        windows.appendWindow({{7, 8}, {9, 10}, {11, 12}});
        return windows;
    };
    const std::string indexCheck = "offsetOf / window (index against the windows and frames held)";
    h.add("row(window)", "window|frame row", indexCheck, NumberKind::size, [filled](const HostileValue &v) {
        const auto windows = filled();
        return finiteResult(std::vector<float>(windows.row(v.as<std::size_t>(), 1).begin(),
                                               windows.row(v.as<std::size_t>(), 1).end()),
                            "row");
    });
    h.add("row(frame)", "frame row", indexCheck, NumberKind::size, [filled](const HostileValue &v) {
        const auto windows = filled();
        const auto row = windows.row(1, v.as<std::size_t>());
        return finiteResult(std::vector<float>(row.begin(), row.end()), "row");
    });
    h.add("window(window)", "window", indexCheck, NumberKind::size, [filled](const HostileValue &v) {
        const auto windows = filled();
        const auto window = windows.window(v.as<std::size_t>());
        return finiteResult(std::vector<float>(window.begin(), window.end()), "window");
    });
    h.add("windowCopy(window)", "window", indexCheck, NumberKind::size, [filled](const HostileValue &v) {
        const auto copy = filled().windowCopy(v.as<std::size_t>());
        return copy.size() == 1 ? sound() : unsound("a copy of " + std::to_string(copy.size()) + " windows");
    });
    h.add("reserve(windows)", "windows", "reserve (a hint: at most 2^24 values at once)", NumberKind::size,
          [](const HostileValue &v) {
              WindowFrameRows windows(3, 2);
              windows.reserve(v.as<std::size_t>());
              windows.appendWindow();
              return windows.size() == 1 ? sound() : unsound("no window appended");
          });
    for (const std::string name : {"framesPerWindow", "width"})
        h.add("WindowFrameRows(" + name + ")", "framesPerWindow", "WindowFrameRows constructor (2^24 values a window)",
              NumberKind::size,
              [name](const HostileValue &v) {
                  const std::size_t size = v.as<std::size_t>();
                  WindowFrameRows windows(name == "framesPerWindow" ? size : 2, name == "width" ? size : 2);
                  windows.appendWindow();
                  return windows.window(0).size() == size * 2 ? sound() : unsound("a window of another size");
              },
              {8388609});
}

// --- Diarizer/LS-EEND/StreamingChunkQueue.h: the padded chunk is bounded; appends count only floats given.
void chunkQueueRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"};
    const auto drain = [](StreamingChunkQueue queue) {
        queue.append(std::vector<float>(64, 0.5f));
        std::size_t chunks = 0;
        while (auto chunk = queue.popNextChunk()) {
            if (auto r = finiteResult(std::vector<float>(chunk->begin(), chunk->end()), "chunk"); !isSound(r))
                return r;
            if (++chunks > 64)
                return unsound("more chunks than floats appended");
        }
        return sound();
    };
    const std::string check = "StreamingChunkQueue constructor (sizes, their sums and the padded chunk)";
    const auto size = [&](std::string name, std::string refusal,
                          std::function<StreamingChunkQueue(std::int64_t)> make) {
        h.add("StreamingChunkQueue(" + name + ")", refusal, check, NumberKind::int64,
              [drain, make](const HostileValue &v) { return drain(make(v.as<std::int64_t>())); },
              {16777216, 16777217, 4294967296.0});
    };
    size("chunkLength", "chunkLength|padded chunk", [](std::int64_t v) { return StreamingChunkQueue(v, 2, 1, 4); });
    size("leftContextLength", "leftContextLength|contexts",
         [](std::int64_t v) { return StreamingChunkQueue(4, v, 1, 4); });
    size("rightContextLength", "rightContextLength|contexts",
         [](std::int64_t v) { return StreamingChunkQueue(4, 2, v, 4); });
    size("stride", "stride", [](std::int64_t v) { return StreamingChunkQueue(4, 2, 1, v); });
    h.add("append(value)", "value", "carried as given (the features' own values)", NumberKind::float32,
          [](const HostileValue &v) {
              StreamingChunkQueue queue(2, 0, 0, 1);
              queue.append(v.as<float>(), 2);
              return queue.readyChunks() == 1 ? sound() : unsound("no chunk of the two floats");
          });
    h.add("append(count)", "count", "append (at most the largest padded chunk, 2^24 floats)", NumberKind::size, [](const HostileValue &v) {
              StreamingChunkQueue queue(2, 0, 0, 1);
              const std::size_t count = v.as<std::size_t>();
              queue.append(0.5f, count);
              return queue.readyChunks() == static_cast<std::int64_t>(count / 2) ? sound() : unsound("chunks");
          });
}

// --- Errors that carry the numbers they report: built for any value, the value kept as given.
void errorNumberRows(std::vector<NumberInput> &rows) {
    const auto kept = [](bool same) { return same ? sound() : unsound("the number was changed"); };
    HeaderRows timeline{rows, "DuzezorEduzu/Diarizer/DiarizerTimelineError.h"};
    timeline.add("DiarizerTimelineError(count)", "count", "reported as given", NumberKind::size,
                 [kept](const HostileValue &v) {
                     const DiarizerTimelineError e(DiarizerTimelineError::Case::misalignedFinalizedPredictions,
                                                   v.as<std::size_t>(), 4);
                     return kept(e.count() == v.as<std::size_t>() && *e.what() != '\0');
                 });
    timeline.add("DiarizerTimelineError(numSpeakers)", "numSpeakers", "reported as given", NumberKind::int32,
                 [kept](const HostileValue &v) {
                     const DiarizerTimelineError e(DiarizerTimelineError::Case::misalignedTentativePredictions, 7,
                                                   v.as<int>());
                     return kept(e.numSpeakers() == v.as<int>() && *e.what() != '\0');
                 });
    HeaderRows decision{rows, "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzError.h"};
    decision.add("invalidOptionCount(count)", "count", "reported as given", NumberKind::int64,
                 [kept](const HostileValue &v) {
                     return kept(DedA1RavuzError::invalidOptionCount(v.as<std::int64_t>()).number() ==
                                 v.as<std::int64_t>());
                 });
    decision.add("emptyOption(index)", "index", "reported as given", NumberKind::int64, [kept](const HostileValue &v) {
        return kept(DedA1RavuzError::emptyOption(v.as<std::int64_t>()).number() == v.as<std::int64_t>());
    });
    HeaderRows output{rows, "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"};
    // Three live options of the 32 slots.
    output.add("DedA1RavuzOutput(optionCount)", "output size|Padded options",
               "DedA1RavuzOutput (2 to 32 options; no mass on the padded ones)", NumberKind::int32,
               [](const HostileValue &v) {
                   std::vector<float> probabilities(32, 0.0f);
                   std::fill_n(probabilities.begin(), 3, 1.0f / 3);
                   const DedA1RavuzOutput out(std::vector<float>(32, 0.0f), probabilities, v.as<int>());
                   return out.rawProbabilities.size() == static_cast<std::size_t>(v.as<int>())
                              ? sound()
                              : unsound(std::to_string(out.rawProbabilities.size()) + " options");
               },
               {2, 3, 32, 33});
    HeaderRows dararOru{rows, "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"};
    dararOru.add("lengthMismatch(mic)", "mic", "reported as given", NumberKind::int64, [kept](const HostileValue &v) {
        return kept(DararOruError::lengthMismatch(v.as<std::int64_t>(), 3).mic() == v.as<std::int64_t>());
    });
    dararOru.add("lengthMismatch(reference)", "reference", "reported as given", NumberKind::int64,
                 [kept](const HostileValue &v) {
                     return kept(DararOruError::lengthMismatch(3, v.as<std::int64_t>()).reference() ==
                                 v.as<std::int64_t>());
                 });
    HeaderRows download{rows, "DuzezorEduzu/Shared/Download/DownloadError.h"};
    download.add("rateLimited(statusCode)", "statusCode", "reported as given", NumberKind::int32,
                 [kept](const HostileValue &v) {
                     return kept(DownloadError::rateLimited(v.as<int>(), "m").statusCode() == v.as<int>());
                 });
    // A window past the 64-bit range is written as a number, never converted to an integer.
    download.add("stalled(window)", "window", "written with numberText", NumberKind::float64,
                 [](const HostileValue &v) {
                     const auto e = DownloadError::stalled("x.bin", v.as<double>());
                     if (std::string(e.what()).find("stalled (no meaningful progress for ") == std::string::npos)
                         return unsound(e.what());
                     return sound();
                 },
                 {9.3e18, -9.3e18, 120.9});
    HeaderRows domain{rows, "DuzezorEduzu/Shared/Download/DomainError.h"};
    domain.add("DomainError(code)", "code", "reported as given", NumberKind::int32, [kept](const HostileValue &v) {
        const DomainError e("HTTP", v.as<int>());
        return kept(e.code() == v.as<int>() &&
                    std::string(e.what()).find(std::to_string(v.as<int>())) != std::string::npos);
    });
    HeaderRows asset{rows, "DuzezorEduzu/Shared/Download/AssetDownloader.h"};
    asset.add("Error(statusCode)", "statusCode", "reported as given", NumberKind::int32, [kept](const HostileValue &v) {
        return kept(AssetDownloader::Error("a", v.as<int>()).statusCode() == v.as<int>());
    });
    HeaderRows converter{rows, "DuzezorEduzu/Shared/Audio/AudioConverter.h"};
    converter.add("sampleBufferCopyFailed(status)", "status", "reported as given", NumberKind::int32,
                  [](const HostileValue &v) {
                      const std::string text = AudioConverterError::sampleBufferCopyFailed(v.as<int>()).what();
                      return text.find(std::to_string(v.as<int>())) != std::string::npos ? sound()
                                                                                        : unsound(text);
                  });
}

// --- Shared/Text/UnicodeUtf8.h: offsets and counts into a text; scalars past Unicode read as U+FFFD.
void unicodeRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"};
    const std::string text = "a\xC3\xA9z"; // a é z
    const auto scalarAt = [text](std::function<char32_t(std::string_view, std::size_t &)> next) {
        return [text, next](const HostileValue &v) {
            std::size_t offset = v.as<std::size_t>();
            const char32_t c = next(text, offset);
            if (offset > text.size() || c > 0x10FFFF)
                return unsound("offset " + std::to_string(offset) + ", scalar " + std::to_string(c));
            return sound();
        };
    };
    h.add("nextScalar(offset)", "offset", "nextMultiByteScalar (offset inside the text)", NumberKind::size,
          scalarAt([](std::string_view t, std::size_t &o) { return UnicodeUtf8::nextScalar(t, o); }), {2, 3, 4});
    h.add("nextMultiByteScalar(offset)", "offset", "nextMultiByteScalar (offset inside the text)", NumberKind::size,
          scalarAt([](std::string_view t, std::size_t &o) { return UnicodeUtf8::nextMultiByteScalar(t, o); }),
          {2, 3, 4});
    h.add("droppingLastCharacters(n)", "n", "at most the characters there are", NumberKind::size,
          [](const HostileValue &v) {
              const auto kept = UnicodeUtf8::droppingLastCharacters("e\xCC\x81tre", v.as<std::size_t>());
              const std::size_t n = v.as<std::size_t>();
              const std::size_t expected = n >= 4 ? 0 : std::string_view("e\xCC\x81tre").size() - n;
              return kept.size() == expected ? sound() : unsound("kept " + std::string(kept));
          });
    // Values past U+10FFFF and surrogates are no scalar: no property holds, and they are written as U+FFFD.
    const auto property = [&](std::string name, std::function<bool(char32_t)> holds) {
        h.add(name + "(c)", "c", "ICU's properties (none for a value that is no scalar)", NumberKind::codePoint,
              [holds](const HostileValue &v) {
                  const char32_t c = v.as<char32_t>();
                  const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
                  return holds(c) && !scalar ? unsound("a property of a value that is no scalar") : sound();
              },
              {0x41, 0x301, 0x3000, 0x661});
    };
    property("isInertScalar", UnicodeUtf8::isInertScalar);
    property("isAlphabetic", UnicodeUtf8::isAlphabetic);
    property("hasNumericType", UnicodeUtf8::hasNumericType);
    property("isWhiteSpace", [](char32_t c) { return UnicodeUtf8::isWhiteSpace(c); });
    property("isDiacritic", UnicodeUtf8::isDiacritic);
    property("isLetterOrMark", UnicodeUtf8::isLetterOrMark);
    property("isDecimalDigit", UnicodeUtf8::isDecimalDigit);
    const auto appended = [&](std::string name, std::function<void(std::string &, char32_t)> append) {
        h.add(name + "(scalar)", "scalar", "U8_APPEND (U+FFFD for a value that is no scalar)", NumberKind::codePoint,
              [append](const HostileValue &v) {
                  const char32_t c = v.as<char32_t>();
                  std::string out;
                  append(out, c);
                  const auto back = UnicodeUtf8::scalars(out);
                  const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
                  if (back.size() != 1 || back[0] != (scalar ? c : U'\uFFFD'))
                      return unsound("wrote " + std::to_string(out.size()) + " bytes");
                  return sound();
              },
              {0x7F, 0x80, 0xFFFF, 0x10000});
    };
    appended("appendScalar", UnicodeUtf8::appendScalar);
    appended("appendMultiByteScalar", UnicodeUtf8::appendMultiByteScalar);
    // Both walks of the cursor: plain text, and text with a combining mark (ICU's boundaries).
    h.add("peek(ahead)", "ahead", "peekAhead (compared with the characters left)", NumberKind::size,
          [](const HostileValue &v) {
              for (const std::string_view t : {std::string_view("abc"), std::string_view("e\xCC\x81tre")}) {
                  UnicodeUtf8::CharacterCursor cursor(t);
                  cursor.advance();
                  const auto peeked = cursor.peek(v.as<std::size_t>());
                  const std::size_t ahead = v.as<std::size_t>();
                  if (ahead >= 3 && !peeked.empty())
                      return unsound("'" + std::string(peeked) + "' " + std::to_string(ahead) + " ahead of 3 left");
              }
              return sound();
          });
}


// --- Shared/Audio/FrontTrimmedBuffer.h: counts bounded before anything is allocated.
void frontTrimmedRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Audio/FrontTrimmedBuffer.h"};
    const std::string check = "FrontTrimmedBuffer (2^28 values kept at most)";
    h.add("appendCopies(count)", "count", check, NumberKind::size, [](const HostileValue &v) {
        FrontTrimmedBuffer<float> buffer;
        buffer.appendCopies(v.as<std::size_t>(), 0.5f);
        return buffer.size() == v.as<std::size_t>() ? sound() : unsound("size " + std::to_string(buffer.size()));
    });
    h.add("reserve(count)", "count", check, NumberKind::size, [](const HostileValue &v) {
        FrontTrimmedBuffer<float> buffer;
        buffer.reserve(v.as<std::size_t>());
        buffer.appendCopies(2, 0.5f);
        return buffer.size() == 2 ? sound() : unsound("size");
    });
    h.add("dropFront(count)", "count", "every kept value at most", NumberKind::size, [](const HostileValue &v) {
        FrontTrimmedBuffer<float> buffer;
        const std::vector<float> values{1, 2, 3, 4};
        buffer.append(values);
        buffer.dropFront(v.as<std::size_t>());
        const std::size_t expected = 4 - std::min<std::size_t>(v.as<std::size_t>(), 4);
        return buffer.size() == expected && (expected == 0 || buffer.back() == 4) ? sound() : unsound("kept");
    });
}

// --- Shared/Audio/AudioStream.h: a second of a tone written and read back as chunks, times finite.
void audioStreamRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Audio/AudioStream.h"};
    const auto chunks = [](double chunkDuration, double startTime, double sampleRate) {
        AudioStream stream(chunkDuration, std::nullopt, startTime, AudioStreamChunkingStrategy::useFixedSkip,
                           AudioStreamStartupStrategy::waitForFullChunk, sampleRate);
        stream.write(std::vector<float>(static_cast<std::size_t>(std::min(sampleRate, 16000.0)), 0.25f));
        while (const auto chunk = stream.readChunkIfAvailable()) {
            if (!std::isfinite(chunk->second))
                return unsound("chunk time " + std::to_string(chunk->second));
            if (auto r = finiteResult(chunk->first, "chunk"); !isSound(r))
                return r;
        }
        return sound();
    };
    // Refusals: the case names the chunk duration (the product with the rate) or the field.
    h.add("AudioStream(chunkDuration)", "ChunkDuration|bufferCapacitySeconds",
          "AudioStream constructor (chunk x rate a size; capacity within int32)", NumberKind::float64,
          [chunks](const HostileValue &v) { return chunks(v.as<double>(), 0, 16000); }, {2e5, 1e-5});
    h.add("AudioStream(sampleRate)", "ChunkDuration|bufferCapacitySeconds|ChunkSkip",
          "AudioStream constructor (rate positive; chunk x rate a size)", NumberKind::float64,
          [chunks](const HostileValue &v) { return chunks(0.25, 0, v.as<double>()); }, {4.3e9, 3});
    h.add("AudioStream(streamStartTime)", "streamStartTime", "AudioStream constructor (a position within 2^53 samples)",
          NumberKind::float64, [chunks](const HostileValue &v) { return chunks(0.25, v.as<double>(), 16000); },
          {5.6e11, -5.6e11});
}

// --- Small conversions and texts of numbers: total functions, each value gives a sound answer.
void numberTextRows(std::vector<NumberInput> &rows) {
    HeaderRows json{rows, "DuzezorEduzu/Shared/Text/JsonFields.h"};
    json.add("writeDouble(value)", "value", "writeDouble (finite)", NumberKind::float64, [](const HostileValue &v) {
        const auto written = JsonFields::writeDouble(v.as<double>(), "value");
        return written.get<double>() == v.as<double>() ? sound() : unsound(written.dump());
    });
    json.add("writeFloat(value)", "value", "writeFloat (finite)", NumberKind::float32, [](const HostileValue &v) {
        const auto written = JsonFields::writeFloat(v.as<float>(), "value");
        return static_cast<float>(written.get<double>()) == v.as<float>() ? sound() : unsound(written.dump());
    });
    const auto nonEmpty = [](const std::string &text) { return text.empty() ? unsound("empty text") : sound(); };
    HeaderRows strings{rows, "DuzezorEduzu/Shared/Text/StringUtils.h"};
    strings.add("formatDecimal(value)", "value", "shortest decimal text", NumberKind::float64,
                [nonEmpty](const HostileValue &v) { return nonEmpty(StringUtils::formatDecimal(v.as<double>())); });
    HeaderRows converter{rows, "DuzezorEduzu/Shared/Audio/AudioConverter.h"};
    converter.add("formatDecimal(value)", "value", "text for the log", NumberKind::float64,
                  [nonEmpty](const HostileValue &v) { return nonEmpty(AudioConverter::formatDecimal(v.as<double>())); });
    HeaderRows memory{rows, "DuzezorEduzu/Shared/Logging/SystemInfo.h"};
    memory.add("formatMemory(bytes)", "bytes", "text with a unit up to EB", NumberKind::uint64,
               [nonEmpty](const HostileValue &v) { return nonEmpty(SystemInfo::formatMemory(v.as<std::uint64_t>())); });
    HeaderRows logger{rows, "DuzezorEduzu/Shared/Logging/AppLogger.h"};
    logger.add("levelFromRawValue(rawValue)", "rawValue", "none outside 0...5", NumberKind::int32,
               [](const HostileValue &v) {
                   const auto level = AppLogger::levelFromRawValue(v.as<int>());
                   const bool known = v.as<int>() >= 0 && v.as<int>() <= 5;
                   return level.has_value() == known ? sound() : unsound("a level for an unknown value");
               });
    HeaderRows space{rows, "DuzezorEduzu/Shared/Text/HorizontalSpace.h"};
    space.add("isHorizontalSpace(scalar)", "scalar", "negative values are no scalar", NumberKind::int32,
              [](const HostileValue &v) {
                  const bool space = isHorizontalSpace(v.as<std::int32_t>());
                  return !space || v.as<std::int32_t>() == 0x09 || v.as<std::int32_t>() >= 0x20
                             ? sound()
                             : unsound("a space below U+0020");
              },
              {0x20, 0x3000, 0x110000});
    HeaderRows names{rows, "DuzezorEduzu/Shared/Catalog/ModelNames.h"};
    names.add("stepSizeFromRawValue(value)", "value", "none for an unknown value", NumberKind::int32,
              [](const HostileValue &v) {
                  const auto step = ModelNames::LSEEND::stepSizeFromRawValue(v.as<int>());
                  return !step || ModelNames::LSEEND::rawValue(*step) == v.as<int>() ? sound() : unsound("another step");
              });
    names.add("bucketModels(forT)", "forT", "empty for any other than 64, 128 and 256", NumberKind::int32,
              [](const HostileValue &v) {
                  const bool known = v.as<int>() == 64 || v.as<int>() == 128 || v.as<int>() == 256;
                  return ModelNames::StyleTTS2::bucketModels(v.as<int>()).empty() != known ? sound() : unsound("buckets");
              },
              {64, 65});
    names.add("synthesizerFile(frames)", "frames", "the file name of the number", NumberKind::int32,
              [](const HostileValue &v) {
                  const auto file = ModelNames::Inflect::synthesizerFile(v.as<int>());
                  return file.find(std::to_string(v.as<int>())) != std::string::npos ? sound() : unsound(file);
              });
}

// --- Shared/ASR/ASRConstants.h: counts of samples and frames, never negative.
void asrConstantRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/ASR/ASRConstants.h"};
    h.add("calculateEncoderFrames(samples)", "samples", "at least 0", NumberKind::int64, [](const HostileValue &v) {
        const std::int64_t samples = v.as<std::int64_t>();
        const auto frames = ASRConstants::calculateEncoderFrames(samples);
        // The ceiling of samples / 1280, in whole numbers (a product with 1280 would overflow).
        return frames == samples / 1280 + (samples % 1280 != 0 ? 1 : 0) ? sound() : unsound(std::to_string(frames));
    });
    h.add("minimumRequiredSamples(forSampleRate)", "forSampleRate", "at least 0", NumberKind::int64,
          [](const HostileValue &v) {
              const auto samples = ASRConstants::minimumRequiredSamples(v.as<std::int64_t>());
              return samples >= 0 && samples <= v.as<std::int64_t>() ? sound() : unsound(std::to_string(samples));
          });
}

// --- Shared/ModelIO/LogitsArgmax.h: only frames inside the logits are read; classes within the count.
void argmaxRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"};
    const std::vector<float> logits{0, 1, 0, 2, 0, 0, 0, 0, 3, 1, 1, 1}; // 4 frames of 3 classes
    const auto best = [logits](int classCount, std::ptrdiff_t stride, int frames) {
        const auto classes = LogitsArgmax::argmaxPerFrame(std::span<const float>(logits), classCount, stride, frames);
        if (classes.size() > 12)
            return unsound(std::to_string(classes.size()) + " frames from 12 values");
        return everyIndexBelow(classes, classCount, "class");
    };
    const std::string check = "readableFrames (frames inside the values given)";
    h.add("argmaxPerFrame(classCount)", "classCount", check, NumberKind::int32,
          [best](const HostileValue &v) { return best(v.as<int>(), 3, 4); });
    h.add("argmaxPerFrame(frameStride)", "frameStride", check, NumberKind::int64,
          [best](const HostileValue &v) { return best(3, v.as<std::ptrdiff_t>(), 4); });
    h.add("argmaxPerFrame(frames)", "frames", check, NumberKind::int32,
          [best](const HostileValue &v) { return best(3, 3, v.as<int>()); });
}

// --- Shared/Download: progress of files at once, and the waits between attempts.
void downloadNumberRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/ConcurrentProgress.h"};
    const auto session = [](std::int64_t totalBytes, int totalFiles, int fileIndex, std::int64_t bytes) {
        std::vector<double> seen;
        ProgressReporter reporter;
        reporter.handler = [&seen](const DownloadProgress &p) { seen.push_back(p.fractionCompleted); };
        reporter.downloadPhaseWeight = 0.5;
        const auto progress = std::make_shared<ConcurrentProgress>(reporter, totalBytes, totalFiles);
        progress->liveBytesCallback(fileIndex)(bytes / 2, bytes);
        progress->fileFinished(fileIndex, bytes);
        for (const double f : seen)
            if (!(f >= 0.0 && f <= 0.5))
                return unsound("fraction " + std::to_string(f));
        return sound();
    };
    const std::string check = "downloadFraction (within [0, 1]) through addByteCounts";
    h.add("ConcurrentProgress(totalBytes)", "totalBytes", check, NumberKind::int64,
          [session](const HostileValue &v) { return session(v.as<std::int64_t>(), 2, 0, 100); });
    h.add("ConcurrentProgress(totalFiles)", "totalFiles", check, NumberKind::int32,
          [session](const HostileValue &v) { return session(1000, v.as<int>(), 0, 100); });
    h.add("liveBytesCallback(fileIndex)", "fileIndex", check, NumberKind::int32,
          [session](const HostileValue &v) { return session(1000, 2, v.as<int>(), 100); });
    h.add("fileFinished(fileIndex)", "fileIndex", check, NumberKind::int32,
          [session](const HostileValue &v) { return session(1000, 2, v.as<int>(), 100); });
    h.add("fileFinished(bytes)", "bytes", check, NumberKind::int64,
          [session](const HostileValue &v) { return session(1000, 2, 0, v.as<std::int64_t>()); });
    HeaderRows emitter{rows, "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"};
    emitter.add("report(progress)", "progress", "clamped to [0, 1] (NaN dropped)", NumberKind::float64,
                [](const HostileValue &v) {
                    ProgressEmitter progress;
                    auto stream = progress.ensureSession();
                    progress.report(v.as<double>());
                    progress.finishSession();
                    while (const auto fraction = stream.next({}))
                        if (!(*fraction >= 0.0 && *fraction <= 1.0))
                            return unsound("fraction " + std::to_string(*fraction));
                    return sound();
                });
    HeaderRows retry{rows, "DuzezorEduzu/Shared/Download/RetryPolicy.h"};
    const auto wait = [](int attempt, double minBackoff, std::optional<double> hint) {
        const auto w = RetryPolicy::waitAfter(attempt, minBackoff, hint);
        if (!(std::isfinite(w.seconds) && w.seconds >= 0))
            return unsound("a wait of " + std::to_string(w.seconds) + " s");
        return sound();
    };
    retry.add("waitAfter(attempt)", "attempt", "waitAfter (from 1; a finite wait)", NumberKind::int32,
              [wait](const HostileValue &v) { return wait(v.as<int>(), 1, std::nullopt); }, {1025, 1024, 30});
    retry.add("waitAfter(minBackoff)", "minBackoff", "waitAfter (finite, at least 0)", NumberKind::float64,
              [wait](const HostileValue &v) { return wait(3, v.as<double>(), std::nullopt); }, {4.5e307});
    retry.add("RetryAfterHint(retryAfter)", "retryAfter", "waitAfter (the hint held at the longest wait honoured)",
              NumberKind::float64, [wait](const HostileValue &v) {
                  const RetryPolicy::RetryAfterHint hint(std::make_exception_ptr(std::runtime_error("busy")),
                                                         v.as<double>());
                  return wait(1, 1, hint.retryAfter);
              });
}


// --- Diarizer/DiarizerTimeline.h: reads of stored rows (NaN outside them, as documented) and slots.
void timelineReadRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/DiarizerTimeline.h"};
    // Three finalized rows (frames 0-2) and two tentative ones (3-4) of two slots.
    static constexpr float stored[5][2] = {{0.00f, 0.01f}, {0.10f, 0.11f}, {0.20f, 0.21f}, {0.30f, 0.31f},
                                           {0.40f, 0.41f}};
    const auto timeline = [] {
        auto t = std::make_unique<DiarizerTimeline>(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
        t->addPredictions({stored[0][0], stored[0][1], stored[1][0], stored[1][1], stored[2][0], stored[2][1]},
                          {stored[3][0], stored[3][1], stored[4][0], stored[4][1]});
        return t;
    };
    const auto read = [timeline](bool tentative, std::int64_t speaker, std::int64_t frame) {
        const auto t = timeline();
        const float got = tentative ? t->tentativeProbability(static_cast<int>(speaker), frame)
                                    : t->probability(static_cast<int>(speaker), frame);
        const bool inside = speaker >= 0 && speaker < 2 && frame >= (tentative ? 3 : 0) && frame < (tentative ? 5 : 3);
        if (!inside)
            return std::isnan(got) ? sound() : unsound("a value " + std::to_string(got) + " where none is stored");
        const float expected = stored[frame][speaker];
        return got == expected ? sound() : unsound("read " + std::to_string(got));
    };
    for (const bool tentative : {false, true}) {
        const std::string name = tentative ? "tentativeProbability" : "probability";
        const std::string check = "the rows stored (NaN outside them)";
        h.add(name + "(speaker)", "speaker", check, NumberKind::int32,
              [read, tentative](const HostileValue &v) { return read(tentative, v.as<int>(), tentative ? 4 : 1); },
              {1, 2});
        h.add(name + "(frame)", "frame", check, NumberKind::int64,
              [read, tentative](const HostileValue &v) { return read(tentative, 1, v.as<std::int64_t>()); },
              {2, 3, 4, 5});
    }
    h.add("removeSpeaker(atIndex)", "atIndex", "isValidSlot (none outside the slots)", NumberKind::int32,
          [](const HostileValue &v) {
              DiarizerTimeline t(DiarizerTimelineConfig::defaultConfig(2, 0.08f));
              t.upsertSpeaker(std::string("a"), 1);
              const auto removed = t.removeSpeaker(v.as<int>(), true);
              if (removed && v.as<int>() != 1)
                  return unsound("removed a speaker from slot " + std::to_string(v.as<int>()));
              return t.speakers().size() == (v.as<int>() == 1 ? 0u : 1u) ? sound() : unsound("speakers");
          },
          {1, 2});
}


// --- Diarizer/Sortformer/SortformerStateUpdater.h: its steps pass the frames to the cache compression,
// which checks them against the values given; a whole update checks the contexts against the window.
void sortformerUpdaterRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"};
    constexpr int speakers = SortformerConfig::numSpeakers;
    // 24 frames of scores and probabilities.
    const auto probabilities = [] {
        std::vector<float> p(static_cast<std::size_t>(24 * speakers));
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<float>((i * 37) % 100) / 100.0f;
        return p;
    };
    const auto noNaNIn = [](const std::vector<float> &values) {
        for (const float v : values)
            if (std::isnan(v))
                return unsound("a NaN score");
        return sound();
    };
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const std::string check = "SpeakerCacheCompression's steps (frames within the values given)";
    const std::vector<double> frames = {25, 24000};
    h.add("getLogPredScores(frameCount)", "frameCount", check, NumberKind::int32,
          [=](const HostileValue &v) {
              const auto scores = updater.getLogPredScores(probabilities(), v.as<int>());
              if (scores.size() != static_cast<std::size_t>(std::max(v.as<int>(), 0) * speakers))
                  return unsound("scores for another number of frames");
              return noNaNIn(scores);
          },
          frames);
    h.add("disableLowScores(frameCount)", "frameCount", check, NumberKind::int32,
          [=](const HostileValue &v) {
              auto scores = updater.getLogPredScores(probabilities(), 24);
              updater.disableLowScores(probabilities(), scores, v.as<int>(), 2);
              return noNaNIn(scores);
          },
          frames);
    h.add("disableLowScores(minPos)", "minPos", check, NumberKind::int32, [=](const HostileValue &v) {
        auto scores = updater.getLogPredScores(probabilities(), 24);
        updater.disableLowScores(probabilities(), scores, 24, v.as<int>());
        return noNaNIn(scores);
    });
    const auto boost = [=](int frameCount, int k, float amount) {
        auto scores = updater.getLogPredScores(probabilities(), 24);
        updater.boostTopKScores(scores, frameCount, k, amount);
        return noNaNIn(scores);
    };
    h.add("boostTopKScores(frameCount)", "frameCount", check, NumberKind::int32,
          [=](const HostileValue &v) { return boost(v.as<int>(), 3, 1); }, frames);
    h.add("boostTopKScores(k)", "k", check, NumberKind::int32, [=](const HostileValue &v) { return boost(24, v.as<int>(), 1); });
    h.add("boostTopKScores(boost)", "boost", check, NumberKind::float32,
          [=](const HostileValue &v) { return boost(24, 3, v.as<float>()); }, {3e38});
    const auto topK = [=](int frameCount, int k) {
        const auto scores = updater.getLogPredScores(probabilities(), 24);
        const auto top = updater.getTopKIndices(scores, frameCount, k);
        if (top.indices.size() != static_cast<std::size_t>(std::max(k, 0)))
            return unsound("not one slot per k");
        return sound();
    };
    h.add("getTopKIndices(frameCount)", "frameCount", check, NumberKind::int32,
          [=](const HostileValue &v) { return topK(v.as<int>(), 5); }, frames);
    h.add("getTopKIndices(k)", "k", check, NumberKind::int32, [=](const HostileValue &v) { return topK(24, v.as<int>()); },
          {99999, 100000});
    h.add("updateSilenceProfile(frameCount)", "frameCount", "the frames inside the embeddings and probabilities",
          NumberKind::int32, [=](const HostileValue &v) {
              SortformerStreamingState state(SortformerConfig::defaultConfig());
              const std::vector<float> embeddings(static_cast<std::size_t>(24 * SortformerConfig::preEncoderDims), 0.25f);
              std::vector<float> silent(probabilities().size(), 0.0f);
              updater.updateSilenceProfile(state, embeddings, silent, v.as<int>());
              if (state.silenceFrameCount < 0 || state.silenceFrameCount > 24)
                  return unsound(std::to_string(state.silenceFrameCount) + " silent frames of 24");
              return finiteResult(state.meanSilenceEmbedding.empty() ? std::vector<float>{0} : state.meanSilenceEmbedding,
                                  "silence profile");
          },
          frames);
    // A first window of 13 frames.
    const auto update = [=](int leftContext, int rightContext) {
        SortformerStreamingState state(SortformerConfig::defaultConfig());
        const std::vector<float> chunk(static_cast<std::size_t>(13 * SortformerConfig::preEncoderDims), 0.25f);
        std::vector<float> preds(static_cast<std::size_t>(13 * speakers), 0.5f);
        const auto result = updater.streamingUpdate(state, chunk, preds, leftContext, rightContext);
        if (result.confirmed.size() + result.tentative.size() > preds.size())
            return unsound("more frames out than the window holds");
        return finiteResult(result.confirmed.empty() ? std::vector<float>{0} : result.confirmed, "confirmed");
    };
    const std::string contexts = "streamingUpdate (contexts at least 0 and within the window)";
    h.add("streamingUpdate(leftContext)", "leftContext|chunk embeddings", contexts, NumberKind::int32,
          [=](const HostileValue &v) { return update(v.as<int>(), 1); }, {12, 13});
    h.add("streamingUpdate(rightContext)", "rightContext|chunk embeddings", contexts, NumberKind::int32,
          [=](const HostileValue &v) { return update(0, v.as<int>()); }, {12, 13});
}


// --- Diarizer/Nemotron3/Nemotron3Config.h: the constructor stores; every user checks the record first.
void nemotron3ConfigRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"};
    using Set = std::function<Nemotron3Config(std::int64_t)>;
    const auto field = [&](std::string name, Set make) {
        h.add("Nemotron3Config(" + name + ")", name, "checkedNemotron3Config (sizes, lengths and their products)",
              NumberKind::int64, [make](const HostileValue &v) {
                  const Nemotron3Config config = make(v.as<std::int64_t>());
                  checkedNemotron3Config(config);
                  if (config.chunkEncFrames() < 1 || config.chunkMelFrames() < config.chunkEncFrames())
                      return unsound("a window of " + std::to_string(config.chunkMelFrames()) + " mel frames");
                  return sound();
              },
              {4.0e18, 1.2e18});
    };
    const Nemotron3Config &o = Nemotron3Config::offline();
    field("chunkLen", [o](std::int64_t v) {
        return Nemotron3Config(v, o.chunkLeftContext, o.chunkRightContext, o.fifoLen, o.spkcacheLen,
                               o.spkcacheUpdatePeriod, o.modelFileName, o.splitGraph);
    });
    field("chunkLeftContext", [o](std::int64_t v) {
        return Nemotron3Config(o.chunkLen, v, o.chunkRightContext, o.fifoLen, o.spkcacheLen, o.spkcacheUpdatePeriod,
                               o.modelFileName, o.splitGraph);
    });
    field("chunkRightContext", [o](std::int64_t v) {
        return Nemotron3Config(o.chunkLen, o.chunkLeftContext, v, o.fifoLen, o.spkcacheLen, o.spkcacheUpdatePeriod,
                               o.modelFileName, o.splitGraph);
    });
    field("fifoLen", [o](std::int64_t v) {
        return Nemotron3Config(o.chunkLen, o.chunkLeftContext, o.chunkRightContext, v, o.spkcacheLen,
                               o.spkcacheUpdatePeriod, o.modelFileName, o.splitGraph);
    });
    field("spkcacheLen", [o](std::int64_t v) {
        return Nemotron3Config(o.chunkLen, o.chunkLeftContext, o.chunkRightContext, o.fifoLen, v,
                               o.spkcacheUpdatePeriod, o.modelFileName, o.splitGraph);
    });
    field("spkcacheUpdatePeriod", [o](std::int64_t v) {
        return Nemotron3Config(o.chunkLen, o.chunkLeftContext, o.chunkRightContext, o.fifoLen, o.spkcacheLen, v,
                               o.modelFileName, o.splitGraph);
    });
}


// --- Pure helpers of the diarizers: each value gives a sound answer or is refused by name.
void diarizerHelperRows(std::vector<NumberInput> &rows) {
    HeaderRows nemotron{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"};
    // Four frames of two speakers: speaker 0 speaks in frames 1 and 2.
    const std::vector<float> probabilities{0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f};
    const auto segments = [probabilities](std::int64_t frameCount, std::int64_t numSpeakers, float threshold,
                                          float frameSeconds, float minDurationSeconds) {
        const auto found = Nemotron3Diarizer::segments(probabilities, frameCount, numSpeakers, threshold, frameSeconds,
                                                       minDurationSeconds);
        for (const auto &segment : found)
            if (!std::isfinite(segment.startSeconds) || !std::isfinite(segment.endSeconds) ||
                segment.endSeconds < segment.startSeconds || segment.speakerIndex < 0 ||
                segment.speakerIndex >= numSpeakers)
                return unsound("segment " + std::to_string(segment.startSeconds) + "-" +
                               std::to_string(segment.endSeconds));
        return sound();
    };
    const std::string check = "Nemotron3Diarizer::segments (finite scoring values, frames within the values)";
    nemotron.add("segments(frameCount)", "frameCount|probabilities", check, NumberKind::int64,
                 [segments](const HostileValue &v) { return segments(v.as<std::int64_t>(), 2, 0.5f, 0.08f, 0.1f); },
                 {4, 5});
    nemotron.add("segments(numSpeakers)", "numSpeakers|probabilities", check, NumberKind::int64,
                 [segments](const HostileValue &v) { return segments(4, v.as<std::int64_t>(), 0.5f, 0.08f, 0.1f); },
                 {2, 3});
    nemotron.add("segments(threshold)", "threshold", check, NumberKind::float32,
                 [segments](const HostileValue &v) { return segments(4, 2, v.as<float>(), 0.08f, 0.1f); });
    nemotron.add("segments(frameSeconds)", "frameSeconds", check, NumberKind::float32,
                 [segments](const HostileValue &v) { return segments(4, 2, 0.5f, v.as<float>(), 0.1f); },
                 {1e38, 8.5e37});
    nemotron.add("segments(minDurationSeconds)", "minDurationSeconds", check, NumberKind::float32,
                 [segments](const HostileValue &v) { return segments(4, 2, 0.5f, 0.08f, v.as<float>()); });
    HeaderRows frontend{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"};
    frontend.add("makeSpectrogram(preemph)", "preemph", "AudioMelSpectrogram constructor (preemph in [0, 1])",
                 NumberKind::float32, [](const HostileValue &v) {
                     const auto mel = Nemotron3StreamingFrontend::makeSpectrogram(v.as<float>());
                     const std::vector<float> audio(1600, 0.25f);
                     return finiteResult(mel->computeFlatTransposed(audio, 0).mel, "mel");
                 });
    HeaderRows vdsp{rows, "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"};
    // The rows and width describe the values passed: a caller's pointer is as long as it says.
    const auto logSums = [](std::size_t rowCount, std::size_t width) {
        std::vector<float> values(12, 0.5f), out(12, 0.0f);
        if (rowCount * width > values.size() || rowCount > out.size())
            return Outcome{Outcome::Kind::refused, "rows x width past the values given"};
        VDSPOperations::logSumExpRows(values.data(), rowCount, width, out.data());
        // A row of no values sums no exponentials: its log is exactly -inf.
        if (width == 0)
            return std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rowCount),
                               [](float x) { return x == -std::numeric_limits<float>::infinity(); })
                       ? sound()
                       : unsound("a row of no values gave a finite sum");
        return finiteResult(std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rowCount)).empty()
                                ? std::vector<float>{0}
                                : std::vector<float>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(rowCount)),
                            "sums");
    };
    vdsp.add("logSumExpRows(rows)", "rows x width", "a pointer's length, as memcpy's: checked by the caller",
             NumberKind::size, [logSums](const HostileValue &v) { return logSums(v.as<std::size_t>(), 3); });
    vdsp.add("logSumExpRows(width)", "rows x width", "a pointer's length, as memcpy's: checked by the caller",
             NumberKind::size, [logSums](const HostileValue &v) { return logSums(3, v.as<std::size_t>()); });
    HeaderRows interpolation{rows, "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"};
    const auto interpolate = [](int inputLength, int outputLength) {
        const WeightInterpolation::InterpolationCoefficients c(inputLength, outputLength);
        for (std::size_t i = 0; i < c.lowerIndices.size(); ++i)
            if (c.lowerIndices[i] < 0 || c.upperIndices[i] >= inputLength || !std::isfinite(c.lowerWeights[i]) ||
                !std::isfinite(c.upperWeights[i]))
                return unsound("entry " + std::to_string(i));
        return c.lowerIndices.size() == static_cast<std::size_t>(outputLength) ? sound() : unsound("length");
    };
    interpolation.add("InterpolationCoefficients(inputLength)", "Interpolation lengths",
                      "InterpolationCoefficients (lengths at least 1)", NumberKind::int32,
                      [interpolate](const HostileValue &v) { return interpolate(v.as<int>(), 7); });
    interpolation.add("InterpolationCoefficients(outputLength)", "Interpolation lengths|outputLength",
                      "InterpolationCoefficients (lengths from 1 to 2^24)", NumberKind::int32,
                      [interpolate](const HostileValue &v) { return interpolate(5, v.as<int>()); }, {16777217});
    HeaderRows zeroVote{rows, "DuzezorEduzu/Diarizer/Offline/Clustering/ZeroVoteReembedder.h"};
    // Six frames of one speaker with no cluster evidence, two clusters.
    const auto runs = [](std::size_t clusterCount, double frameDuration, double minDurationSeconds) {
        const std::vector<int> counts(6, 1);
        const std::vector<double> sums(12, 0.0);
        const auto found = ZeroVoteReembedder::detectRuns(counts, sums, clusterCount, frameDuration, minDurationSeconds);
        for (const auto &range : found)
            if (range.upperBound < range.lowerBound || range.upperBound > 6)
                return unsound("a run past the frames");
        return sound();
    };
    const std::string runCheck = "detectRuns (frames within the counts and sums given)";
    zeroVote.add("detectRuns(clusterCount)", "clusterCount", runCheck, NumberKind::size,
                 [runs](const HostileValue &v) { return runs(v.as<std::size_t>(), 0.1, 0.2); }, {2, 3});
    zeroVote.add("detectRuns(frameDuration)", "frameDuration", runCheck, NumberKind::float64,
                 [runs](const HostileValue &v) { return runs(2, v.as<double>(), 0.2); });
    zeroVote.add("detectRuns(minDurationSeconds)", "minDurationSeconds", runCheck, NumberKind::float64,
                 [runs](const HostileValue &v) { return runs(2, 0.1, v.as<double>()); });
    HeaderRows skip{rows, "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingSkipStrategy.h"};
    skip.add("maskSimilarity(threshold)", "threshold", "a record: compared with a similarity (NaN never skips)",
             NumberKind::float32, [](const HostileValue &v) {
                 const auto strategy = EmbeddingSkipStrategy::maskSimilarity(v.as<float>());
                 return strategy.kind == EmbeddingSkipStrategy::Case::maskSimilarity ? sound() : unsound("kind");
             });
    HeaderRows stitcher{rows, "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"};
    // Three frames of two speakers, the window's slots swapped.
    const auto align = [](int frames, int numSpeakers) {
        const std::vector<float> global{0.9f, 0.1f, 0.8f, 0.2f, 0.1f, 0.9f};
        const std::vector<float> window{0.1f, 0.9f, 0.2f, 0.8f, 0.9f, 0.1f};
        return everyIndexBelow(SortformerSpeakerStitcher::alignment(global, window, frames, numSpeakers),
                               numSpeakers, "slot");
    };
    const std::string alignCheck = "alignment (frames within both spans; the identity otherwise)";
    stitcher.add("alignment(frames)", "frames", alignCheck, NumberKind::int32,
                 [align](const HostileValue &v) { return align(v.as<int>(), 2); }, {3, 4});
    stitcher.add("alignment(numSpeakers)", "numSpeakers", alignCheck, NumberKind::int32,
                 [align](const HostileValue &v) { return align(3, v.as<int>()); }, {2, 3, 9});
    HeaderRows segmentation{rows, "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"};
    segmentation.add("speakersOfClass(powersetClass)", "powersetClass", "none outside the table", NumberKind::size,
                     [](const HostileValue &v) {
                         for (const int speaker : SegmentationProcessor::speakersOfClass(v.as<std::size_t>()))
                             if (speaker < 0 || speaker > 2)
                                 return unsound("speaker " + std::to_string(speaker));
                         return sound();
                     },
                     {6, 7});
    HeaderRows kmeans{rows, "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"};
    const std::vector<std::vector<double>> points{{1, 0}, {0.9, 0.1}, {0, 1}, {0.1, 0.9}, {-1, 0}};
    const auto clustered = [points](const KMeansClustering::Result &result) {
        if (result.clusters.size() != points.size())
            return unsound("labels for " + std::to_string(result.clusters.size()) + " points");
        for (const int label : result.clusters)
            if (label < 0 || (!result.centroids.empty() && static_cast<std::size_t>(label) >= result.centroids.size()))
                return unsound("label " + std::to_string(label));
        return sound();
    };
    const std::string kmeansCheck = "KMeansClustering (counts clamped to the points; runs at most 1000)";
    kmeans.add("clusterWithCentroids(numClusters)", "numClusters", kmeansCheck, NumberKind::int32,
               [=](const HostileValue &v) {
                   return clustered(KMeansClustering::clusterWithCentroids(points, v.as<int>(), 50, 0));
               });
    kmeans.add("clusterWithCentroids(maxIterations)", "maxIterations", kmeansCheck, NumberKind::int32,
               [=](const HostileValue &v) {
                   return clustered(KMeansClustering::clusterWithCentroids(points, 2, v.as<int>(), 0));
               });
    kmeans.add("clusterWithCentroidsNInit(numClusters)", "numClusters", kmeansCheck, NumberKind::int32,
               [=](const HostileValue &v) {
                   return clustered(KMeansClustering::clusterWithCentroidsNInit(points, v.as<int>(), 50, 3, 0));
               });
    kmeans.add("clusterWithCentroidsNInit(maxIterations)", "maxIterations", kmeansCheck, NumberKind::int32,
               [=](const HostileValue &v) {
                   return clustered(KMeansClustering::clusterWithCentroidsNInit(points, 2, v.as<int>(), 3, 0));
               });
    kmeans.add("clusterWithCentroidsNInit(nInit)", "nInit", kmeansCheck, NumberKind::int32,
               [=](const HostileValue &v) {
                   return clustered(KMeansClustering::clusterWithCentroidsNInit(points, 2, 50, v.as<int>(), 0));
               },
               {1000, 1001});
    kmeans.add("clusterWithCentroidsNInit(baseSeed)", "baseSeed", kmeansCheck, NumberKind::uint64,
               [=](const HostileValue &v) {
                   return clustered(
                       KMeansClustering::clusterWithCentroidsNInit(points, 2, 50, 3, v.as<std::uint64_t>()));
               });
    kmeans.add("uniform(bound)", "bound", "below the bound (0 for a bound of 0)", NumberKind::uint64,
               [](const HostileValue &v) {
                   KMeansClustering::SeededRNG rng(7);
                   for (int i = 0; i < 16; ++i) {
                       const std::uint64_t drawn = rng.uniform(v.as<std::uint64_t>());
                       if (drawn >= std::max<std::uint64_t>(v.as<std::uint64_t>(), 1))
                           return unsound("drew " + std::to_string(drawn));
                   }
                   return sound();
               });
    HeaderRows timings{rows, "DuzezorEduzu/Diarizer/Core/PipelineTimings.h"};
    const auto stage = [&](std::string name, int index) {
        timings.add("PipelineTimings(" + name + ")", name + "|totalInferenceSeconds|totalProcessingSeconds",
                    "a record of measurements; shares only of a finite total; toJSON refuses what is no number",
                    NumberKind::float64, [index](const HostileValue &v) {
                        double s[6] = {1, 1, 1, 1, 1, 1};
                        s[index] = v.as<double>();
                        const PipelineTimings t(s[0], s[1], s[2], s[3], s[4], s[5]);
                        for (const auto &[label, share] : t.stagePercentages())
                            if (!std::isfinite(share))
                                return unsound(label + " share " + std::to_string(share));
                        if (t.bottleneckStage().empty())
                            return unsound("no bottleneck stage");
                        t.toJSON();
                        return sound();
                    });
    };
    int index = 0;
    for (const std::string name : {"modelCompilationSeconds", "audioLoadingSeconds", "segmentationSeconds",
                                   "embeddingExtractionSeconds", "speakerClusteringSeconds", "postProcessingSeconds"})
        stage(name, index++);
}

// --- Shared helpers of the other families.
void sharedHelperRows(std::vector<NumberInput> &rows) {
    HeaderRows nano{rows, "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"};
    nano.add("generationBudget(promptTokens)", "promptTokens", "generationBudget (0 up to the bucket less 3)",
             NumberKind::int32, [](const HostileValue &v) {
                 for (const auto c : {ChatterboxNanoOutputCapacity::standard, ChatterboxNanoOutputCapacity::extended}) {
                     const int budget = generationBudget(c, v.as<int>());
                     if (budget < 0 || budget > flowTokenBucket(c) - 3)
                         return unsound("budget " + std::to_string(budget));
                 }
                 return sound();
             });
    HeaderRows hf{rows, "DuzezorEduzu/Shared/Download/HFClient.h"};
    hf.add("prefixCharacters(count)", "count", "at most the characters there are", NumberKind::size,
           [](const HostileValue &v) {
               const std::string text = "e\xCC\x81t\xC3\xA9";
               const auto prefix = HFClient::prefixCharacters(text, v.as<std::size_t>());
               return text.starts_with(prefix) ? sound() : unsound("not a prefix: " + prefix);
           });
    HeaderRows wav{rows, "DuzezorEduzu/Shared/Audio/AudioWAV.h"};
    wav.add("data(sampleRate)", "Sample rate", "AudioWAV::data (a rate the header's 32 bits hold)", NumberKind::float64,
            [](const HostileValue &v) {
                const auto bytes = AudioWAV::data(std::vector<float>(8, 0.25f), v.as<double>(), false);
                return bytes.size() == 44 + 16 ? sound() : unsound(std::to_string(bytes.size()) + " bytes");
            },
            {4294967295.0, 4294967296.0, 0.5});
}


// --- Shared/ModelIO and text maps: arrays built from numbers, sizes bounded before allocation.
void modelArrayRows(std::vector<NumberInput> &rows) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    HeaderRows frames{rows, "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"};
    frames.add("scaledWaveform(scale)", "scale", "scaledWaveform (each product finite)", NumberKind::float32,
               [](const HostileValue &v) {
                   const std::vector<float> audio{0.5f, -0.25f, 1.0f};
                   const auto waveform = FeatureFrameArrays::scaledWaveform(audio, v.as<float>());
                   const float *values = waveform->dataPointer<float>();
                   return finiteResult(std::vector<float>(values, values + 3), "waveform");
               },
               {32768, 3e38});
    frames.add("int32Scalar(value)", "value", "stored as given", NumberKind::int32, [](const HostileValue &v) {
        return FeatureFrameArrays::int32Scalar(v.as<std::int32_t>())->dataPointer<std::int32_t>()[0] ==
                       v.as<std::int32_t>()
                   ? sound()
                   : unsound("changed");
    });
    // Four frames of two features given; a bucket of six.
    const auto padded = [](std::int64_t validFrames, std::int64_t bucket, std::int64_t width) {
        MLMultiArray features({1, 4, 2}, MLMultiArrayDataType::Float32);
        for (int i = 0; i < 8; ++i)
            features.dataPointer<float>()[i] = 0.5f;
        const auto array = FeatureFrameArrays::paddedFrames(features, validFrames, bucket, width);
        if (array->count() != bucket * width)
            return unsound("an array of " + std::to_string(array->count()) + " values");
        const float *values = array->dataPointer<float>();
        return finiteResult(std::vector<float>(values, values + array->count()).empty()
                                ? std::vector<float>{0}
                                : std::vector<float>(values, values + array->count()),
                            "frames");
    };
    const std::string paddedCheck = "paddedFrames (bucket x width at most 2^26; valid frames inside both)";
    frames.add("paddedFrames(validFrames)", "validFrames", paddedCheck, NumberKind::int64,
               [padded](const HostileValue &v) { return padded(v.as<std::int64_t>(), 6, 2); }, {4, 5, 6});
    frames.add("paddedFrames(bucket)", "bucket|validFrames", paddedCheck, NumberKind::int64,
               [padded](const HostileValue &v) { return padded(3, v.as<std::int64_t>(), 2); }, {33554433});
    frames.add("paddedFrames(width)", "width|validFrames", paddedCheck, NumberKind::int64,
               [padded](const HostileValue &v) { return padded(2, 6, v.as<std::int64_t>()); }, {3, 4});
    HeaderRows extensions{rows, "DuzezorEduzu/Shared/ModelIO/MLMultiArrayExtensions.h"};
    extensions.add("resetData(value)", "value", "saturatedInt32 for whole arrays; a Float64 array holds it as given",
                   NumberKind::float64, [](const HostileValue &v) {
                       MLMultiArray whole({2, 3}, MLMultiArrayDataType::Int32);
                       resetData(whole, v.as<double>());
                       MLMultiArray exact({2, 3}, MLMultiArrayDataType::Float64);
                       resetData(exact, v.as<double>());
                       const double held = exact.dataPointer<double>()[5];
                       return held == v.as<double>() || (std::isnan(held) && std::isnan(v.as<double>()))
                                  ? sound()
                                  : unsound("held " + std::to_string(held));
                   });
    HeaderRows cache{rows, "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"};
    cache.add("MLArrayCache(maxCacheSize)", "maxCacheSize", "a limit (none kept below 1)", NumberKind::int32,
              [](const HostileValue &v) {
                  MLArrayCache arrays(v.as<int>());
                  const auto array = arrays.getArray({2, 2}, MLMultiArrayDataType::Float32);
                  arrays.returnArray(array);
                  return array && array->count() == 4 ? sound() : unsound("no array");
              });
    HeaderRows optimizer{rows, "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"};
    const auto source = [] {
        // Room for a view of one padded row.
        auto array = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 256}, MLMultiArrayDataType::Float32);
        for (int i = 0; i < 256; ++i)
            array->dataPointer<float>()[i] = static_cast<float>(i);
        return array;
    };
    optimizer.add("optimizedCopy(offset)", "offset", "nothing copied for an offset outside the array",
                  NumberKind::int64, [](const HostileValue &v) {
                      ANEMemoryOptimizer memory;
                      MLMultiArray destination({1, 8}, MLMultiArrayDataType::Float32);
                      const std::vector<float> values{1, 2, 3};
                      memory.optimizedCopy(values, destination, v.as<std::int64_t>(), true);
                      const float *out = destination.dataPointer<float>();
                      return finiteResult(std::vector<float>(out, out + 8), "destination");
                  },
                  {5, 6, 8});
    // The refusal is the case reaching past the source.
    optimizer.add("createZeroCopyView(offset)", "Array bounds|array bounds|ArrayBounds",
                  "createZeroCopyView (the view inside the source)", NumberKind::int64,
                  [source](const HostileValue &v) {
                      ANEMemoryOptimizer memory;
                      const auto view = memory.createZeroCopyView(source(), {1, 2}, v.as<std::int64_t>());
                      return view && view->count() == 2 ? sound() : unsound("no view of two values");
                  },
                  {192, 193, 256});
    HeaderRows utils{rows, "DuzezorEduzu/Shared/ModelIO/ANEMemoryUtils.h"};
    utils.add("createZeroCopyView(offset)", "offset|invalidShape", "createZeroCopyView (the view inside the source)",
              NumberKind::int64,
              [source](const HostileValue &v) {
                  const auto view = ANEMemoryUtils::createZeroCopyView(source(), v.as<std::int64_t>(), {1, 2});
                  return view && view->count() == 2 ? sound() : unsound("no view of two values");
              },
              {192, 193, 256});
    HeaderRows canonical{rows, "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"};
    canonical.add("reserve(count)", "count", "a hint (at most 2^20 keys at once)", NumberKind::size,
                  [](const HostileValue &v) {
                      CanonicalStringMap<int> map;
                      map.reserve(v.as<std::size_t>());
                      map.insertOrAssign("e\xCC\x81", 1);
                      return map.find("\xC3\xA9") && *map.find("\xC3\xA9") == 1 ? sound() : unsound("not found");
                  });
    canonical.add("cannotMatchAnyKey(longestStoredBytes)", "longestStoredBytes", "a comparison of lengths",
                  NumberKind::size, [](const HostileValue &v) {
                      const bool cannot = CanonicalKeys::cannotMatchAnyKey("abc", v.as<std::size_t>());
                      return cannot && v.as<std::size_t>() > 0 ? unsound("a short key ruled out") : sound();
                  });
    HeaderRows fastcluster{rows, "DuzezorEduzu/FastClusterWrapper/FastClusterWrapper.h"};
    // n and d describe the caller's buffer, as memcpy's length does: sizes inside it are tried; sizes of
    // 2^31 or more must be refused (status 2) before anything is read; sizes between are not tried.
    const auto linkage = [](std::size_t n, std::size_t d, std::size_t outLength) {
        const std::vector<double> data{0, 0, 1, 0, 5, 5};
        std::vector<double> out(8, 0.0);
        constexpr std::size_t huge = std::size_t{1} << 31;
        const bool inside = n <= 3 && d <= 2 && outLength <= out.size();
        if (!inside && n < huge && d < huge)
            return Outcome{Outcome::Kind::refused, "status: sizes past the buffers given"};
        const int32_t status = fastcluster_compute_centroid_linkage(data.data(), n, d, out.data(),
                                                                     std::min(outLength, out.size()));
        if (status != 0)
            return Outcome{Outcome::Kind::refused, "status " + std::to_string(status)};
        if (!inside)
            return unsound("accepted a size of 2^31 or more");
        return finiteResult(std::vector<float>(out.begin(), out.end()), "dendrogram");
    };
    fastcluster.add("fastcluster_compute_centroid_linkage(n)", "status", "status codes 1-3", NumberKind::size,
                    [linkage](const HostileValue &v) { return linkage(v.as<std::size_t>(), 2, 8); }, {2, 3});
    fastcluster.add("fastcluster_compute_centroid_linkage(d)", "status", "status codes 1-3", NumberKind::size,
                    [linkage](const HostileValue &v) { return linkage(3, v.as<std::size_t>(), 8); }, {2});
    fastcluster.add("fastcluster_compute_centroid_linkage(outLength)", "status", "status codes 1-3",
                    NumberKind::size, [linkage](const HostileValue &v) { return linkage(3, 2, v.as<std::size_t>()); },
                    {7, 8});
}

// --- ITN/TextNormalizer.h: a span past the sentence converts what the default span converts.
void textNormalizerRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/ITN/TextNormalizer.h"};
    h.add("normalizeSentence(maxSpanTokens)", "maxSpanTokens", "the C interface (0 means 16; a saturating end)",
          NumberKind::uint32, [](const HostileValue &v) {
              const std::string spoken = "twenty five apples and thirty six pears";
              const auto got = TextNormalizer::shared().normalizeSentence(spoken, v.as<std::uint32_t>());
              if (got.empty())
                  return unsound("empty");
              const auto whole = TextNormalizer::shared().normalizeSentence(spoken, 16);
              return v.as<std::uint32_t>() == 0 || v.as<std::uint32_t>() >= 16
                         ? (got == whole ? sound() : unsound("'" + got + "' against '" + whole + "'"))
                         : sound();
          },
          {16, 17});
}


// --- Diarizer/Offline/Extraction/SilenceAwareFbank.h: silent frames of a recording and of its windows.
void silenceRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Diarizer/Offline/Extraction/SilenceAwareFbank.h"};
    // 800 samples: sound in the second half.
    const auto recording = [] {
        std::vector<float> audio(800, 0.0f);
        std::fill(audio.begin() + 400, audio.end(), 0.25f);
        return audio;
    };
    const auto frames = [](const std::vector<bool> &silent, std::int64_t frameCount) {
        return silent.size() == static_cast<std::size_t>(std::max<std::int64_t>(frameCount, 0))
                   ? sound()
                   : unsound(std::to_string(silent.size()) + " frames");
    };
    const std::string check = "silentFrames (at most 2^24 frames); RecordingSilence (windows it answers)";
    h.add("silentFrames(frameCount)", "frameCount", check, NumberKind::int64,
          [=](const HostileValue &v) {
              const auto audio = recording();
              const auto whole = SilenceAwareFbank::silentFrames(audio, v.as<std::int64_t>());
              if (auto r = frames(whole, v.as<std::int64_t>()); !isSound(r))
                  return r;
              SilenceAwareFbank::RecordingSilence silence(audio);
              return frames(silence.silentFrames(0, 800, v.as<std::int64_t>()), v.as<std::int64_t>());
          },
          {16777216, 16777217});
    const auto window = [=](std::int64_t start, std::int64_t count) {
        const auto audio = recording();
        SilenceAwareFbank::RecordingSilence silence(audio);
        const bool answered = silence.answers(start, count);
        const bool inside = start >= 0 && count >= 0 && start <= 800 && count <= 800 - start;
        if (answered && !inside)
            return unsound("answers a window outside the recording");
        return frames(silence.silentFrames(start, count, 3), 3);
    };
    h.add("answers(start)", "start", check, NumberKind::int64,
          [=](const HostileValue &v) { return window(v.as<std::int64_t>(), 160); }, {640, 720, 800});
    h.add("answers(count)", "count", check, NumberKind::int64,
          [=](const HostileValue &v) { return window(80, v.as<std::int64_t>()); }, {720, 721});
    h.add("silentFrames(start)", "start", check, NumberKind::int64,
          [=](const HostileValue &v) { return window(v.as<std::int64_t>(), 160); }, {640, 720, 800});
    h.add("silentFrames(count)", "count", check, NumberKind::int64,
          [=](const HostileValue &v) { return window(80, v.as<std::int64_t>()); }, {720, 721});
}


// --- Shared/Audio: conversions between rates.
void audioRateRows(std::vector<NumberInput> &rows) {
    HeaderRows factory{rows, "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"};
    const auto capacity = [](double inputRate, double outputRate) {
        const auto frames = AudioSourceFactory::outputCapacity(inputRate, outputRate);
        const double expected = std::max(1024.0, std::ceil(outputRate * 16384 / inputRate));
        return static_cast<double>(frames) == expected ? sound() : unsound(std::to_string(frames) + " frames");
    };
    const std::string check = "outputCapacity (positive rates; a count within 64 bits)";
    factory.add("outputCapacity(inputRate)", "inputRate|outputRate", check, NumberKind::float64,
                [capacity](const HostileValue &v) { return capacity(v.as<double>(), 16000); }, {1e-300, 8000});
    factory.add("outputCapacity(outputRate)", "outputRate", check, NumberKind::float64,
                [capacity](const HostileValue &v) { return capacity(44100, v.as<double>()); }, {1e16, 48000});
    HeaderRows converter{rows, "DuzezorEduzu/Shared/Audio/AudioConverter.h"};
    const auto converted = [](const std::vector<float> &out, std::size_t expected) {
        if (out.size() + 2 < expected || out.size() > expected + 2)
            return unsound(std::to_string(out.size()) + " samples, not about " + std::to_string(expected));
        return finiteResult(out.empty() ? std::vector<float>{0} : out, "samples");
    };
    const std::vector<float> tone(1600, 0.25f);
    converter.add("AudioConverter(sampleRate)", "Format|format|sampleRate", "the target format's valid rates",
                  NumberKind::float64, [=](const HostileValue &v) {
                      const AudioConverter to(v.as<double>());
                      const auto out = to.resample(tone, 16000);
                      return converted(out, static_cast<std::size_t>(std::llround(v.as<double>() / 10)));
                  },
                  {8000, 0.5});
    converter.add("resample(sampleRate)", "Format|format|sampleRate", "the source format's valid rates",
                  NumberKind::float64, [=](const HostileValue &v) {
                      const AudioConverter to(16000.0);
                      const auto out = to.resample(tone, v.as<double>());
                      return converted(out, static_cast<std::size_t>(std::llround(1600 * 16000 / v.as<double>())));
                  },
                  {8000, 0.5});
}

// --- The offline clustering entry points: AHC's threshold is clamped to [0, 2] (NaN merges nothing), and
// the chunk grid keeps only assignments below the cluster count, whatever the count.
void offlineClusteringRows(std::vector<NumberInput> &rows) {
    HeaderRows ahc{rows, "DuzezorEduzu/Diarizer/Offline/Clustering/AHCClustering.h"};
    ahc.add("cluster(threshold)", "threshold", "clamped to [0, 2]; NaN merges nothing", NumberKind::float64,
            [](const HostileValue &v) {
                // Two equal rows and one at right angles to them (a unit distance of sqrt 2).
                const std::vector<std::vector<double>> features{{1, 0}, {1, 0}, {0, 1}};
                const auto labels = AHCClustering{AppLogger("OfflineAHC")}.cluster(features, v.as<double>());
                if (labels.size() != features.size())
                    return unsound(std::to_string(labels.size()) + " labels for 3 rows");
                const double t = v.as<double>();
                if (t >= 0 && t < 1.4 && labels[0] == labels[2])
                    return unsound("rows at distance 1.41 merged below it");
                if (t >= 2 && labels[0] != labels[2])
                    return unsound("rows within the largest distance kept apart");
                return everyIndexBelow(labels, 3, "label");
            });
    HeaderRows manager{rows, "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"};
    manager.add("buildChunkAssignments(clusterCount)", "clusterCount", "assignments at or past it skipped",
                NumberKind::int32, [](const HostileValue &v) {
                    SegmentationOutput segmentation;
                    segmentation.numChunks = 2;
                    segmentation.numSpeakers = 3;
                    std::vector<TimedEmbedding> timed(2);
                    timed[0].chunkIndex = 1;
                    timed[0].speakerIndex = 2;
                    timed[1].speakerIndex = 1;
                    const int count = v.as<int>();
                    const auto grid =
                        OfflineDiarizerManager::buildChunkAssignments(segmentation, timed, {4, 0}, count);
                    const int expectedFirst = 4 < count ? 4 : -2, expectedSecond = 0 < count ? 0 : -2;
                    if (grid.size() != 2 || grid[1].size() != 3 || grid[1][2] != expectedFirst ||
                        grid[0][1] != expectedSecond)
                        return unsound("an assignment outside [0, clusterCount) kept, or one inside lost");
                    return sound();
                });
}

// --- Nemotron-3 pieces a caller drives by hand: the whole-sequence loader, the state update and the
// speaker-cache compression, with the model's own sizes (the fast configuration).
void nemotron3PieceRows(std::vector<NumberInput> &rows) {
    HeaderRows loader{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"};
    // 100 frames held; every window must stay inside them and the walk must end within 100 frames.
    const auto walk = [](std::int64_t featLength, std::int64_t featSeqLength) {
        const Nemotron3Config config(4, 2, 1, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
        Nemotron3FeatureLoader n3Loader(config, std::vector<float>(100 * 128, 1.0f), featLength,
                                        featSeqLength);
        int windows = 0;
        while (const auto window = n3Loader.next()) {
            if (++windows > 100)
                return unsound("more windows than frames held");
            if (window->length < 0 || window->length > config.chunkMelFrames())
                return unsound("window length " + std::to_string(window->length));
        }
        return sound();
    };
    loader.add("Nemotron3FeatureLoader(featLength)", "featLength", "within the frames held",
               NumberKind::int64, [walk](const HostileValue &v) { return walk(v.as<std::int64_t>(), 100); });
    loader.add("Nemotron3FeatureLoader(featSeqLength)", "featSeqLength", "not negative", NumberKind::int64,
               [walk](const HostileValue &v) { return walk(100, v.as<std::int64_t>()); });

    HeaderRows updater{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"};
    // One window of the fast configuration (13 encoder frames): lc, rc and the valid length.
    const auto update = [](std::int64_t chunkEncLength, std::int64_t lc, std::int64_t rc) {
        const Nemotron3Config &config = Nemotron3Config::fast();
        const Nemotron3StateUpdater n3Updater(config, test_support::nemotron3TestSilenceEmbedding());
        Nemotron3StreamingState state(config);
        const auto P = static_cast<std::size_t>(config.packedFrames()),
                   n = static_cast<std::size_t>(config.numSpeakers);
        const std::vector<float> predictions(P * n, 0.25f),
            highRes(P * n * static_cast<std::size_t>(config.upsampleFactor), 0.25f),
            embeddings(static_cast<std::size_t>(config.chunkEncFrames() * config.preEncoderDims), 0.5f);
        const auto result = n3Updater.update(state, embeddings, chunkEncLength, predictions, highRes, lc, rc);
        if (state.fifoLength < 0 || state.fifoLength > config.fifoLen || state.spkcacheLength < 0 ||
            state.spkcacheLength > config.spkcacheLen)
            return unsound("FIFO " + std::to_string(state.fifoLength) + ", cache " +
                           std::to_string(state.spkcacheLength));
        if (result.frameCount < 0 ||
            result.probabilities.size() != static_cast<std::size_t>(result.frameCount) * n)
            return unsound("frameCount " + std::to_string(result.frameCount));
        return result.probabilities.empty() ? sound() : finiteResult(result.probabilities, "probabilities");
    };
    updater.add("update(chunkEncLength)", "chunkEncLength", "held in [lc, lc + core]", NumberKind::int64,
                [update](const HostileValue &v) { return update(v.as<std::int64_t>(), 0, 4); });
    updater.add("update(lc)", "lc", "lc and rc each inside the window, compared without a sum",
                NumberKind::int64,
                [update](const HostileValue &v) { return update(13, v.as<std::int64_t>(), 0); });
    updater.add("update(rc)", "rc", "lc and rc each inside the window, compared without a sum",
                NumberKind::int64,
                [update](const HostileValue &v) { return update(13, 2, v.as<std::int64_t>()); });
    updater.add(
        "compressSpkcache(frameCount)", "frameCount", "in [0, INT_MAX] before the compression's int",
        NumberKind::int64, [](const HostileValue &v) {
            const Nemotron3Config &config = Nemotron3Config::fast();
            const Nemotron3StateUpdater n3Updater(config, test_support::nemotron3TestSilenceEmbedding());
            const std::int64_t frames = 4;
            const std::vector<float> embs(static_cast<std::size_t>(frames * config.preEncoderDims), 0.5f),
                preds(static_cast<std::size_t>(frames * config.numSpeakers), 0.5f);
            const std::int64_t count = v.as<std::int64_t>();
            const auto cache = n3Updater.compressSpkcache(embs, preds, count);
            if (count < 0 || count > frames)
                return unsound("frameCount " + std::to_string(count) + " compressed as another count");
            return cache.embeddings.empty() ? sound() : finiteResult(cache.embeddings, "cache");
        });
}

// The online diarizer's generated models and 10 s of audio in which one speaker talks, made once for the
// whole table.
struct OnlineDiarizerKit {
    test_support::TempFolder folder{"hostile-online-pieces"};
    DiarizerModels models =
        DiarizerModels::load(testsupport::writeOnlineLevelSegmentationModel(folder.path()),
                             testsupport::writeOnlineLevelEmbeddingModel(folder.path()));
    std::vector<float> audio = testsupport::makeOnlineLevelAudio({{0, 3}, {0.1, 4}, {0, 3}});
};
OnlineDiarizerKit &onlineDiarizerKit() {
    static OnlineDiarizerKit kit;
    return kit;
}

// --- The online diarizer's calls: the sample rate and time offset of a whole run, the activity
// threshold of the embedding step, the segmentation chunk size.
void onlineDiarizerCallRows(std::vector<NumberInput> &rows) {
    HeaderRows manager{rows, "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"};
    // Sound: speech found, every time finite and inside [atTime, atTime + the audio's duration].
    const auto diarized = [](int sampleRate, double atTime) {
        auto &kit = onlineDiarizerKit();
        DiarizerManager online{DiarizerConfig{}};
        online.initialize(kit.models);
        const auto result = online.performCompleteDiarization(kit.audio, sampleRate, atTime);
        if (result.segments.empty())
            return unsound("no segments from audio with speech");
        const double end = atTime + static_cast<double>(kit.audio.size()) / sampleRate;
        const double slack = 1e-6 * std::max(1.0, std::abs(atTime));
        for (const auto &segment : result.segments)
            if (!std::isfinite(segment.startTimeSeconds()) || !std::isfinite(segment.endTimeSeconds()) ||
                segment.startTimeSeconds() < atTime - slack || segment.endTimeSeconds() > end + slack)
                return unsound("segment at " + std::to_string(segment.startTimeSeconds()) + " .. " +
                               std::to_string(segment.endTimeSeconds()));
        return sound();
    };
    manager.add("performCompleteDiarization(sampleRate)", "sampleRate",
                "positive; one chunk within the limit", NumberKind::int32,
                [diarized](const HostileValue &v) { return diarized(v.as<int>(), 0); }, {8000, 16000000});
    manager.add("performCompleteDiarization(atTime)", "atTime", "finite; the times within the float range",
                NumberKind::float64,
                [diarized](const HostileValue &v) { return diarized(16000, v.as<double>()); }, {3.4e38, 1e6});

    HeaderRows extractor{rows, "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"};
    extractor.add("getEmbeddings(minActivityThreshold)", "minActivityThreshold",
                  "NaN refused; masks summing below it give zeros", NumberKind::float32,
                  [](const HostileValue &v) {
                      auto &kit = onlineDiarizerKit();
                      EmbeddingExtractor embedder(kit.models.embeddingModel);
                      // A mask of 589 active frames and one of none.
                      const std::vector<std::vector<float>> masks{std::vector<float>(589, 1.0f),
                                                                  std::vector<float>(589, 0.0f)};
                      const float threshold = v.as<float>();
                      const auto embeddings = embedder.getEmbeddings(kit.audio, masks, threshold);
                      if (embeddings.size() != 2)
                          return unsound(std::to_string(embeddings.size()) + " embeddings for 2 masks");
                      for (std::size_t i = 0; i < 2; ++i) {
                          const bool skipped = (i == 0 ? 589.0f : 0.0f) < threshold;
                          const bool zeros = std::all_of(embeddings[i].begin(), embeddings[i].end(),
                                                         [](float x) { return x == 0.0f; });
                          if (skipped && !zeros)
                              return unsound("a mask below the threshold ran the model");
                          if (auto r = finiteResult(embeddings[i], "embedding"); !isSound(r))
                              return r;
                      }
                      return sound();
                  });

    HeaderRows segmentation{rows, "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"};
    segmentation.add(
        "getSegments(chunkSize)", "chunkSize", "in [1, maxChunkSamples] before allocating", NumberKind::int32,
        [](const HostileValue &v) {
            auto &kit = onlineDiarizerKit();
            SegmentationProcessor processor;
            const auto found = processor.getSegments(kit.audio, *kit.models.segmentationModel, v.as<int>());
            for (const auto &batch : found.segments)
                for (const auto &frame : batch)
                    if (auto r = finiteResult(frame, "activity"); !isSound(r))
                        return r;
            return sound();
        },
        {160000});
}

// The generated Sortformer models (streaming and offline), written and loaded once for the whole table.
struct SortformerKit {
    test_support::TempFolder folder{"hostile-sortformer"};
    SortformerModels streaming = SortformerModels::load(SortformerConfig::defaultConfig(),
                                                        test_support::sortformerTestModel(folder.path()),
                                                        platform::coreml::MLComputeUnits::cpuOnly);
    OfflineSortformerModels offline = OfflineSortformerModels::load(
        OfflineSortformerConfig{}, test_support::sortformerOfflineTestModel(folder.path()),
        platform::coreml::MLComputeUnits::cpuOnly);
};
SortformerKit &sortformerKit() {
    static SortformerKit kit;
    return kit;
}

// --- Model records: a compilation time is a measured duration (finite, at least 0); the lengths given
// to a model run say how many rows of its input arrays are real.
void diarizerModelRunRows(std::vector<NumberInput> &rows) {
    const auto keptDuration = [](double given, double kept) {
        return given == kept ? sound() : unsound("duration " + std::to_string(kept));
    };
    HeaderRows streaming{rows, "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"};
    streaming.add("SortformerModels(compilationDuration)", "compilationDuration", "finite and at least 0",
                  NumberKind::float64, [keptDuration](const HostileValue &v) {
                      // A record needs its model: one built around none is refused before the duration.
                      const SortformerModels models(SortformerConfig::defaultConfig(),
                                                    sortformerKit().streaming.mainModel(), v.as<double>());
                      return keptDuration(v.as<double>(), models.compilationDuration());
                  });
    HeaderRows offline{rows, "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"};
    offline.add("OfflineSortformerModels(compilationDuration)", "compilationDuration",
                "finite and at least 0", NumberKind::float64, [keptDuration](const HostileValue &v) {
                    const OfflineSortformerModels models(OfflineSortformerConfig{},
                                                         sortformerKit().offline.mainModel(), v.as<double>());
                    return keptDuration(v.as<double>(), models.compilationDuration());
                });
    offline.add("runOffline(validMelFrames)", "validMelFrames",
                "held in [0, the window and the frames given]", NumberKind::int32, [](const HostileValue &v) {
                    std::vector<float> mel(
                        static_cast<std::size_t>(100 * OfflineSortformerConfig::melFeatures), 0.5f);
                    return finiteResult(sortformerKit().offline.runOffline(mel, v.as<int>()),
                                        "speaker_preds");
                });

    // One run of the streaming model: 100 mel rows, 2 cache rows and 1 FIFO row unless a row says otherwise.
    struct Lengths {
        int chunk = 100, spkcache = 2, fifo = 1;
    };
    const auto ran = [](const Lengths &l) {
        const SortformerConfig &config = SortformerConfig::defaultConfig();
        const std::vector<float> chunk(static_cast<std::size_t>(112 * 128), 0.25f), spkcache(2 * 512, 0.5f),
            fifo(512, 0.75f);
        const auto out = sortformerKit().streaming.runMainModel(chunk, l.chunk, spkcache, l.spkcache, fifo,
                                                                l.fifo, config);
        if (out.chunkLength < 0)
            return unsound("chunk length " + std::to_string(out.chunkLength));
        return finiteResult(out.predictions, "predictions");
    };
    const auto length = [&](const char *name, int Lengths::*field) {
        streaming.add(std::string("runMainModel(") + name + ")", name, "in [0, the input array's rows]",
                      NumberKind::int32, [ran, field](const HostileValue &v) {
                          Lengths l;
                          l.*field = v.as<int>();
                          return ran(l);
                      });
    };
    length("chunkLength", &Lengths::chunk);
    length("spkcacheLength", &Lengths::spkcache);
    length("fifoLength", &Lengths::fifo);
}

// --- LS-EEND: the warm-up frames a prediction drops (below 0 none, past the chunk all of them).
void lseendWarmupRows(std::vector<NumberInput> &rows) {
    HeaderRows input{rows, "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"};
    input.add("setWarmupFrames(frames)", "frames", "held in [0, chunkSize] where the prediction reads it",
              NumberKind::int32, [](const HostileValue &v) {
                  static const test_support::TempFolder folder{"hostile-lseend"};
                  static const auto model =
                      std::make_shared<LSEENDModel>(test_support::lseendTestModel(folder.path()));
                  LSEENDInput lseend(model->metadata());
                  lseend.loadInputs(std::vector<float>(105 * 16, 0.5f), std::vector<float>(10, 1.0f));
                  lseend.setWarmupFrames(v.as<int>());
                  const auto kept = model->predict(lseend);
                  const int dropped = std::clamp(v.as<int>(), 0, 10);
                  if (kept.size() != static_cast<std::size_t>((10 - dropped) * 4))
                      return unsound(std::to_string(kept.size()) + " values kept");
                  return kept.empty() ? sound() : finiteResult(kept, "probs");
              });
}

// The generated Nemotron-3 models, monolithic (fast) and split (fast32-split), loaded once for the table.
struct Nemotron3Kit {
    test_support::TempFolder folder{"hostile-nemotron3"};
    Nemotron3Config splitConfig = *Nemotron3Config::preset("fast32-split");
    Nemotron3Models monolithic = load(folder.path() / "monolithic", Nemotron3Config::fast(), false);
    Nemotron3Models split = load(folder.path() / "split", splitConfig, true);

    static Nemotron3Models load(const std::filesystem::path &dir, const Nemotron3Config &config,
                                bool splitGraph) {
        std::filesystem::create_directories(dir);
        if (splitGraph)
            test_support::nemotron3SplitTestModel(dir, "Nemotron3Diarizer_s32_split");
        else
            test_support::nemotron3MonolithicTestModel(dir, {}, "Nemotron3Diarizer_fast");
        test_support::writeNemotron3Assets(dir);
        return Nemotron3Models::load(config, dir, platform::coreml::MLComputeUnits::cpuOnly);
    }
};
Nemotron3Kit &nemotron3Kit() {
    static Nemotron3Kit kit;
    return kit;
}

// --- Nemotron-3 runs: the valid mel frames of a window and its context offsets.
void nemotron3RunRows(std::vector<NumberInput> &rows) {
    HeaderRows models{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"};
    // A compilation time is a measured duration: finite and at least 0.
    models.add("Nemotron3Models(compilationDuration)", "compilationDuration", "finite and at least 0",
               NumberKind::float64, [](const HostileValue &v) {
                   const Nemotron3Models n3(Nemotron3Config::fast(), nemotron3Kit().monolithic.model(),
                                            test_support::nemotron3TestSilenceEmbedding(), std::nullopt,
                                            v.as<double>());
                   return n3.compilationDuration() == v.as<double>() ? sound() : unsound("duration changed");
               });
    // Sound: as many valid encoder frames as the mel frames cover, every prediction finite.
    const auto judged = [](const Nemotron3Models::Output &out, std::int64_t chunkLength,
                           const Nemotron3Config &config) {
        if (out.chunkLength < 0 || out.chunkLength > config.chunkEncFrames() ||
            (chunkLength > 0 && out.chunkLength == 0))
            return unsound("chunk length " + std::to_string(out.chunkLength));
        return finiteResult(out.predictions, "predictions");
    };
    models.add("run(chunkLength)", "chunkLength", "in [0, chunkMelFrames]", NumberKind::int64,
               [judged](const HostileValue &v) {
                   const Nemotron3Config &config = Nemotron3Config::fast();
                   const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128),
                                                  0.1f);
                   const auto out = nemotron3Kit().monolithic.run(chunk, v.as<std::int64_t>(),
                                                                  Nemotron3StreamingState(config), config);
                   return judged(out, v.as<std::int64_t>(), config);
               });
    models.add("runSplit(chunkLength)", "chunkLength", "in [0, chunkMelFrames]", NumberKind::int64,
               [judged](const HostileValue &v) {
                   auto &kit = nemotron3Kit();
                   const std::vector<float> chunk(
                       static_cast<std::size_t>(kit.splitConfig.chunkMelFrames() * 128), 0.1f);
                   const auto out =
                       kit.split.runSplit(chunk, v.as<std::int64_t>(),
                                          Nemotron3StreamingState(kit.splitConfig), kit.splitConfig);
                   return judged(out, v.as<std::int64_t>(), kit.splitConfig);
               });

    HeaderRows diarizer{rows, "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Diarizer.h"};
    struct Window {
        std::int64_t length = 104, left = 0, right = 0;
    };
    const auto stepped = [](const Window &w) {
        const Nemotron3Config &config = Nemotron3Config::fast();
        Nemotron3Diarizer n3(config, nemotron3Kit().monolithic);
        const std::vector<float> chunk(static_cast<std::size_t>(config.chunkMelFrames() * 128), 0.1f);
        const auto result = n3.step(chunk, w.length, w.left, w.right);
        if (result.frameCount < 0 ||
            result.probabilities.size() != static_cast<std::size_t>(result.frameCount * result.numSpeakers))
            return unsound("frameCount " + std::to_string(result.frameCount));
        return result.probabilities.empty() ? sound() : finiteResult(result.probabilities, "probabilities");
    };
    const auto window = [&](const char *input, const char *name, std::int64_t Window::*field) {
        diarizer.add(input, name, "inside the window (mel frames)", NumberKind::int64,
                     [stepped, field](const HostileValue &v) {
                         Window w;
                         w.*field = v.as<std::int64_t>();
                         return stepped(w);
                     });
    };
    window("step(chunkMelLength)", "chunkMelLength", &Window::length);
    window("step(leftOffsetMel)", "leftOffsetMel", &Window::left);
    window("step(rightOffsetMel)", "rightOffsetMel", &Window::right);
}

// The offline diarizer's four generated models and 4 s of one speaker, made once for the whole table.
struct OfflineDiarizerKit {
    test_support::TempFolder folder{"hostile-offline"};
    OfflineDiarizerModels models = load(folder.path());
    std::vector<float> audio = testsupport::makeSpeakerTurns({{1, 4.0}});

    static OfflineDiarizerModels load(const std::filesystem::path &at) {
        testsupport::writeOfflineDiarizerModels(at);
        OfflineDiarizerModels loaded;
        loaded.segmentationModel = platform::coreml::MLModel::load(at / "Segmentation.mlmodelc");
        loaded.fbankModel = platform::coreml::MLModel::load(at / "FBank.mlmodelc");
        loaded.embeddingModel = platform::coreml::MLModel::load(at / "Embedding.mlmodelc");
        loaded.pldaRhoModel = platform::coreml::MLModel::load(at / "PldaRho.mlmodelc");
        loaded.pldaPsi.assign(128, 0.5);
        return loaded;
    }
};
OfflineDiarizerKit &offlineDiarizerKit() {
    static OfflineDiarizerKit kit;
    return kit;
}

// --- The offline diarizer's calls: the loading time a caller measured, the span to embed, the element
// count a shape helper falls back to.
void offlineDiarizerCallRows(std::vector<NumberInput> &rows) {
    HeaderRows manager{rows, "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"};
    // Sound: speech found and every timing and share finite.
    const auto diarized = [](double audioLoadingSeconds, bool prepareOnly) {
        auto &kit = offlineDiarizerKit();
        OfflineDiarizerManager offline(OfflineDiarizerConfig::defaultConfig());
        offline.initialize(kit.models);
        const auto source = std::make_shared<ArrayAudioSampleSource>(kit.audio);
        const auto result = prepareOnly ? offline.cluster(offline.prepare(source, audioLoadingSeconds, {}, {}))
                                        : offline.process(source, audioLoadingSeconds, {}, {});
        if (result.segments.empty())
            return unsound("no segments");
        if (!result.timings)
            return sound();
        // In double precision, as they are kept.
        for (const auto &[stage, share] : result.timings->stagePercentages())
            if (auto r = finiteResult(share, stage + " share"); !isSound(r))
                return r;
        return finiteResult(result.timings->totalProcessingSeconds(), "totalProcessingSeconds");
    };
    for (const bool prepareOnly : {true, false})
        manager.add(
            prepareOnly ? "prepare(audioLoadingSeconds)" : "process(audioLoadingSeconds)",
            "audioLoadingSeconds", "finite and at least 0", NumberKind::float64,
            [diarized, prepareOnly](const HostileValue &v) { return diarized(v.as<double>(), prepareOnly); });

    HeaderRows extractor{rows, "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"};
    // Sound: an empty span refused as such, else 256 finite values.
    const auto embedded = [](double startSeconds, double endSeconds) {
        auto &kit = offlineDiarizerKit();
        const OfflineEmbeddingExtractor embedder(kit.models.fbankModel, kit.models.embeddingModel,
                                                 PLDATransform(kit.models.pldaRhoModel, kit.models.pldaPsi),
                                                 OfflineDiarizerConfig::defaultConfig());
        const ArrayAudioSampleSource source(kit.audio);
        try {
            const auto embedding = embedder.embedSpan(source, startSeconds, endSeconds);
            if (embedding.size() != 256)
                return unsound(std::to_string(embedding.size()) + " values");
            return finiteResult(embedding, "embedding");
        } catch (const OfflineDiarizationError &error) {
            // The span past the recording or reversed: refused as empty, with both bounds.
            if (std::string(error.what()).find("empty span") != std::string::npos)
                return sound();
            throw;
        }
    };
    extractor.add("embedSpan(startSeconds)", "startSeconds", "NaN refused; held inside the recording",
                  NumberKind::float64,
                  [embedded](const HostileValue &v) { return embedded(v.as<double>(), 2.0); });
    extractor.add("embedSpan(endSeconds)", "endSeconds", "NaN refused; held inside the recording",
                  NumberKind::float64,
                  [embedded](const HostileValue &v) { return embedded(1.0, v.as<double>()); });
    extractor.add("resolvedElementCount(fallback)", "fallback", "only when the shape gives no count",
                  NumberKind::int64, [](const HostileValue &v) {
                      platform::coreml::MLMultiArrayConstraint declared, unknown;
                      declared.shape = {1, 80000};
                      const auto fallback = v.as<std::int64_t>();
                      if (OfflineEmbeddingExtractor::resolvedElementCount(declared, fallback) != 80000 ||
                          OfflineEmbeddingExtractor::resolvedElementCount(unknown, fallback) != fallback)
                          return unsound("the declared count not preferred");
                      return sound();
                  });
}

} // namespace

std::vector<NumberInput> diarizerSharedInputs() {
    std::vector<NumberInput> rows;
    for (const auto &list : {melSpectrogramRows,
                             diarizerSegmentRows,
                             speakerRecordRows,
                             speakerManagerRows,
                             shelfRows,
                             saturatingConversionRows,
                             progressRows,
                             windowFrameRows,
                             chunkQueueRows,
                             errorNumberRows,
                             unicodeRows,
                             frontTrimmedRows,
                             audioStreamRows,
                             numberTextRows,
                             asrConstantRows,
                             argmaxRows,
                             downloadNumberRows,
                             timelineReadRows,
                             sortformerUpdaterRows,
                             nemotron3ConfigRows,
                             diarizerHelperRows,
                             sharedHelperRows,
                             modelArrayRows,
                             textNormalizerRows,
                             silenceRows,
                             audioRateRows,
                             offlineClusteringRows,
                             nemotron3PieceRows,
                             onlineDiarizerCallRows,
                             diarizerModelRunRows,
                             lseendWarmupRows,
                             nemotron3RunRows,
                             offlineDiarizerCallRows})
        list(rows);
    return rows;
}

} // namespace duzezoreduzu_hostile_numbers
