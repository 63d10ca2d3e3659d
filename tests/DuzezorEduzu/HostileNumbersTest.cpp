#include "tests/support/HostileNumbers.h"
#include "tests/DuzezorEduzu/HostileNumbersChatterbox.h"
#include "tests/DuzezorEduzu/HostileNumbersDiarizerShared.h"
#include "tests/DuzezorEduzu/HostileNumbersRemaining.h"
#include "tests/DuzezorEduzu/HostileNumbersTts.h"
#include "tests/DuzezorEduzu/HostileNumbersTtsMore.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SaturatingAdd.h"
#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/DiarizationDER.h"
#include "DuzezorEduzu/Diarizer/DiarizerChunkResult.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"
#include "DuzezorEduzu/Diarizer/HungarianAssignment.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "DuzezorEduzu/VAD/VadSegment.h"
#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/ManualClock.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowTestKit.h"
#include "tests/DuzezorEduzu/HostileNumbersAsr.h"
#include "tests/DuzezorEduzu/HostileNumbersAsrMore.h"
#include "tests/DuzezorEduzu/HostileNumbersShared.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/LocalHub.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

// Every public numeric input of the speech library, tried with hostile values. The inputs come one list
// per header; a settings field found in the headers and missing here fails the coverage test until it
// has rows (or is listed, with its reason, as not yet covered).
namespace duzezoreduzu_hostile_numbers {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

constexpr double floatMax = 3.4028234663852886e+38;

Outcome everySegmentFinite(const DiarizationResult &result, bool mustFindSpeech) {
    if (mustFindSpeech && result.segments.empty())
        return unsound("no segments from audio with speech");
    for (const auto &segment : result.segments) {
        if (!std::isfinite(segment.startTimeSeconds()) || !std::isfinite(segment.endTimeSeconds()) ||
            !std::isfinite(segment.qualityScore()))
            return unsound("a segment time or quality is not finite");
        if (auto r = finiteResult(segment.embedding(), "segment embedding"); r.kind != Outcome::Kind::sound)
            return r;
    }
    return sound();
}

// --- DuzezorEduzu/Diarizer/Core/DiarizerConfig.h: through a whole run of the online diarizer.
struct OnlineModels {
    test_support::TempFolder folder{"hostile-online"};
    std::filesystem::path segmentation = testsupport::writeOnlineLevelSegmentationModel(folder.path());
    std::filesystem::path embedding = testsupport::writeOnlineLevelEmbeddingModel(folder.path());
    // Local speaker 0 talks through the middle of each of two 10 s windows.
    std::vector<float> audio =
        testsupport::makeOnlineLevelAudio({{0, 3}, {0.1, 4}, {0, 3}, {0, 3}, {0.1, 4}, {0, 3}});
    DiarizerModels models = DiarizerModels::load(segmentation, embedding);
};

std::vector<NumberInput> diarizerConfigInputs(OnlineModels &models) {
    const std::string header = "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h";
    const std::string check =
        "DiarizerManager constructor (finite) and performCompleteDiarization (chunking)";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, auto member, NumberKind kind, bool mustFindSpeech,
                           std::vector<double> overflowing = {}) {
        inputs.push_back({header, "DiarizerConfig." + name, name, check, kind, std::move(overflowing),
                          [&models, member, mustFindSpeech](const HostileValue &v) {
                              DiarizerConfig config;
                              using T = std::remove_reference_t<decltype(config.*member)>;
                              config.*member = v.as<T>();
                              DiarizerManager manager(config);
                              manager.initialize(models.models);
                              return everySegmentFinite(manager.performCompleteDiarization(models.audio),
                                                        mustFindSpeech);
                          }});
    };
    // Thresholds and minimum lengths may legitimately keep every segment out; chunking must not.
    field("clusteringThreshold", &DiarizerConfig::clusteringThreshold, NumberKind::float32, false);
    field("minSpeechDuration", &DiarizerConfig::minSpeechDuration, NumberKind::float32, false);
    field("minEmbeddingUpdateDuration", &DiarizerConfig::minEmbeddingUpdateDuration, NumberKind::float32,
          false);
    field("minSilenceGap", &DiarizerConfig::minSilenceGap, NumberKind::float32, false);
    field("numClusters", &DiarizerConfig::numClusters, NumberKind::int32, false);
    field("minActiveFramesCount", &DiarizerConfig::minActiveFramesCount, NumberKind::float32, false);
    // A duration whose product with the sample rate passes 32 bits, and overlaps as long as the chunk,
    // longer, or negative.
    field("chunkDuration", &DiarizerConfig::chunkDuration, NumberKind::float32, true, {2e5, 0.4, 1e-30});
    field("chunkOverlap", &DiarizerConfig::chunkOverlap, NumberKind::float32, true, {10, 15, -5, 9.6, 2e5});
    return inputs;
}

// --- DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h: through the speaker operations that read it.
std::vector<NumberInput> assignmentConfigInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Clustering/AssignmentConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, float AssignmentConfig::*member) {
        inputs.push_back({header,
                          "AssignmentConfig." + name,
                          name,
                          "read by comparison only (a NaN compares false)",
                          NumberKind::float32,
                          {},
                          [member](const HostileValue &v) {
                              AssignmentConfig config = AssignmentConfig::current;
                              config.*member = v.as<float>();
                              const auto decision = SpeakerUtilities::shouldAssignSpeaker(0.3f, 5.0f, config);
                              if (!std::isfinite(decision.confidence))
                                  return unsound("confidence is not finite");
                              const auto speaker =
                                  SpeakerUtilities::createSpeaker("s", std::nullopt, 5.0f, {3, 4}, config);
                              if (speaker && !std::isfinite(speaker->duration))
                                  return unsound("created with a duration that is not finite");
                              return sound();
                          }});
    };
    field("maxDistanceForAssignment", &AssignmentConfig::maxDistanceForAssignment);
    field("maxDistanceForUpdate", &AssignmentConfig::maxDistanceForUpdate);
    field("minSpeakerDuration", &AssignmentConfig::minSpeakerDuration);
    field("minSegmentDuration", &AssignmentConfig::minSegmentDuration);
    return inputs;
}

// --- DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h and Speaker.h: every numeric parameter.
std::vector<NumberInput> speakerOperationInputs() {
    const std::string utilities = "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h";
    const std::string speakerHeader = "DuzezorEduzu/Diarizer/Clustering/Speaker.h";
    const std::vector<float> east{1, 0}, west{-1, 0}, north{0, 1};
    // An absent result (the operations never throw) is their refusal: it carries the input's name in
    // the log, and the row reads it as refused.
    const auto refusedWhenAbsent = [](bool present, const std::string &name) {
        return present ? sound() : Outcome{Outcome::Kind::refused, name};
    };
    std::vector<NumberInput> inputs;
    inputs.push_back({utilities,
                      "updateEmbedding(alpha)",
                      "alpha",
                      "SegmentUpdate::blend (alpha and the blend)",
                      NumberKind::float32,
                      {3e38, 2.0, -1.0},
                      [=](const HostileValue &v) {
                          const auto blended = SpeakerUtilities::updateEmbedding(east, west, v.as<float>());
                          if (!blended)
                              return refusedWhenAbsent(false, "alpha");
                          return finiteResult(*blended, "blend");
                      }});
    const auto withSegment = [=](float currentDuration, float segmentDuration, float alpha, float minimum) {
        const auto update = SpeakerUtilities::updateSpeakerWithSegment(
            east, {}, currentDuration, segmentDuration, west, UUID::random(), alpha, minimum);
        if (!update)
            return Outcome{Outcome::Kind::refused, "updateSpeakerWithSegment"};
        if (!std::isfinite(update->updatedDuration))
            return unsound("updatedDuration is not finite");
        if (update->updatedMainEmbedding)
            return finiteResult(*update->updatedMainEmbedding, "updatedMainEmbedding");
        return sound();
    };
    const std::string segmentCheck = "updateSpeakerWithSegment (SegmentUpdate::addedDuration and blend)";
    inputs.push_back({utilities,
                      "updateSpeakerWithSegment(currentDuration)",
                      "updateSpeakerWithSegment",
                      segmentCheck,
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) { return withSegment(v.as<float>(), 2, 0.3f, 1); }});
    inputs.push_back({utilities,
                      "updateSpeakerWithSegment(segmentDuration)",
                      "updateSpeakerWithSegment",
                      segmentCheck,
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) { return withSegment(floatMax, v.as<float>(), 0.3f, 1); }});
    inputs.push_back({utilities,
                      "updateSpeakerWithSegment(alpha)",
                      "updateSpeakerWithSegment",
                      segmentCheck,
                      NumberKind::float32,
                      {3e38},
                      [=](const HostileValue &v) { return withSegment(3, 2, v.as<float>(), 1); }});
    inputs.push_back({utilities,
                      "updateSpeakerWithSegment(minSegmentDuration)",
                      "updateSpeakerWithSegment",
                      "comparison only",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) { return withSegment(3, 2, 0.3f, v.as<float>()); }});
    inputs.push_back({utilities,
                      "createSpeaker(duration)",
                      "createSpeaker",
                      "validateSpeakerCreation (finite)",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) {
                          const auto speaker =
                              SpeakerUtilities::createSpeaker("s", std::nullopt, v.as<float>(), east);
                          if (!speaker)
                              return Outcome{Outcome::Kind::refused, "createSpeaker"};
                          return finiteResult(speaker->duration, "duration");
                      }});
    inputs.push_back({utilities,
                      "shouldAssignSpeaker(distance)",
                      "shouldAssignSpeaker",
                      "comparison only",
                      NumberKind::float32,
                      {},
                      [](const HostileValue &v) {
                          const auto decision = SpeakerUtilities::shouldAssignSpeaker(v.as<float>(), 5);
                          return finiteResult(decision.confidence, "confidence");
                      }});
    inputs.push_back({utilities,
                      "cosineDistance(squaresOfA)",
                      "cosineDistance",
                      "+inf for no usable magnitude",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) {
                          const float d = SpeakerUtilities::cosineDistance(east, v.as<float>(), north);
                          if (!(d == INFINITY || (d >= 0 && d <= 2)))
                              return unsound("distance " + std::to_string(d));
                          return sound();
                      }});
    inputs.push_back({utilities,
                      "shouldAssignSpeaker(duration)",
                      "shouldAssignSpeaker",
                      "comparison only",
                      NumberKind::float32,
                      {},
                      [](const HostileValue &v) {
                          const auto decision = SpeakerUtilities::shouldAssignSpeaker(0.1f, v.as<float>());
                          return finiteResult(decision.confidence, "confidence");
                      }});
    inputs.push_back({utilities,
                      "validateSpeakerCreation(duration)",
                      "Duration",
                      "validateSpeakerCreation (finite)",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) {
                          const auto result = SpeakerUtilities::validateSpeakerCreation("s", std::nullopt,
                                                                                        v.as<float>(), east);
                          if (const auto *reason = result.reason())
                              return Outcome{Outcome::Kind::refused, *reason};
                          return finiteResult(result.params()->duration, "duration");
                      }});
    inputs.push_back({utilities,
                      "mergeSpeakers(maxCapacity)",
                      "mergeSpeakers",
                      "clamped at 0",
                      NumberKind::int32,
                      {},
                      [=](const HostileValue &v) {
                          const RawEmbedding raw(UUID::random(), east, std::chrono::system_clock::now());
                          const auto merged =
                              SpeakerUtilities::mergeSpeakers({raw}, 1, {raw}, 1, v.as<int>());
                          if (merged.mergedRaw.size() > 2)
                              return unsound("more entries than were merged");
                          return sound();
                      }});
    inputs.push_back({utilities,
                      "addRawEmbedding(maxCapacity)",
                      "addRawEmbedding",
                      "clamped at 1",
                      NumberKind::int32,
                      {},
                      [=](const HostileValue &v) {
                          const auto added = SpeakerUtilities::addRawEmbedding(
                              {}, UUID::random(), east, std::chrono::system_clock::now(), v.as<int>());
                          if (!added || added->updated.size() != 1)
                              return unsound("the new entry was not kept");
                          return sound();
                      }});
    inputs.push_back({utilities,
                      "validateEmbedding(minMagnitude)",
                      "validateEmbedding",
                      "comparison only",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) {
                          SpeakerUtilities::validateEmbedding(north, v.as<float>());
                          return sound();
                      }});
    inputs.push_back({speakerHeader,
                      "updateMainEmbedding(duration)",
                      "updateMainEmbedding",
                      "SegmentUpdate::addedDuration",
                      NumberKind::float32,
                      {},
                      [=](const HostileValue &v) {
                          Speaker speaker("s", "S", east, floatMax);
                          speaker.updateMainEmbedding(v.as<float>(), north, UUID::random(), 0.5f);
                          if (auto r = finiteResult(speaker.duration, "duration");
                              r.kind != Outcome::Kind::sound)
                              return r;
                          return finiteResult(speaker.currentEmbedding, "currentEmbedding");
                      }});
    inputs.push_back({speakerHeader,
                      "updateMainEmbedding(alpha)",
                      "updateMainEmbedding",
                      "SegmentUpdate::blend",
                      NumberKind::float32,
                      {3e38},
                      [=](const HostileValue &v) {
                          Speaker speaker("s", "S", east, 3);
                          for (int i = 0; i < 5; ++i)
                              speaker.addRawEmbedding(
                                  RawEmbedding(UUID::random(), north, std::chrono::system_clock::now()));
                          speaker.updateMainEmbedding(2, {1, -1}, UUID::random(), v.as<float>());
                          return finiteResult(speaker.currentEmbedding, "currentEmbedding");
                      }});
    return inputs;
}

// --- DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h: validate() names each field.
// The fields change only through their checking setters.
template <typename T>
void timelineSetWith(DiarizerTimelineConfig &config, void (DiarizerTimelineConfig::*set)(T),
                     const HostileValue &v) {
    using Value = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>)
        (config.*set)(v.as<std::int64_t>());
    else
        (config.*set)(v.as<Value>());
}

std::vector<NumberInput> timelineConfigInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, auto setter, NumberKind kind) {
        inputs.push_back({header,
                          "DiarizerTimelineConfig." + name + "_", // the private field behind the setter
                          name,
                          "DiarizerTimelineConfig::validate",
                          kind,
                          {},
                          [setter](const HostileValue &v) {
                              DiarizerTimelineConfig config;
                              timelineSetWith(config, setter, v);
                              config.validate();
                              for (const float seconds : {config.onsetPadSeconds(), config.offsetPadSeconds(),
                                                          config.minDurationOn(), config.minDurationOff()})
                                  if (!std::isfinite(seconds))
                                      return unsound("a length in seconds is not finite");
                              return sound();
                          }});
    };
    field("numSpeakers", &DiarizerTimelineConfig::setNumSpeakers, NumberKind::int32);
    field("frameDurationSeconds", &DiarizerTimelineConfig::setFrameDurationSeconds, NumberKind::float32);
    field("onsetThreshold", &DiarizerTimelineConfig::setOnsetThreshold, NumberKind::float32);
    field("offsetThreshold", &DiarizerTimelineConfig::setOffsetThreshold, NumberKind::float32);
    field("onsetPadFrames", &DiarizerTimelineConfig::setOnsetPadFrames, NumberKind::int64);
    field("offsetPadFrames", &DiarizerTimelineConfig::setOffsetPadFrames, NumberKind::int64);
    field("minFramesOn", &DiarizerTimelineConfig::setMinFramesOn, NumberKind::int64);
    field("minFramesOff", &DiarizerTimelineConfig::setMinFramesOff, NumberKind::int64);
    field("maxStoredFrames", &DiarizerTimelineConfig::setMaxStoredFrames, NumberKind::int64);
    return inputs;
}

// --- DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: validate(), then the window and hop
// in samples the stages cut with.
std::vector<NumberInput> offlineConfigInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string input, std::string name, NumberKind kind,
                           std::function<void(OfflineDiarizerConfig &, const HostileValue &)> set,
                           std::vector<double> overflowing = {}) {
        inputs.push_back({header, "OfflineDiarizerConfig." + input, name, "OfflineDiarizerConfig::validate",
                          kind, std::move(overflowing), [set](const HostileValue &v) {
                              OfflineDiarizerConfig config;
                              set(config, v);
                              config.validate();
                              if (config.samplesPerWindow() < 1 || config.samplesPerStep() < 1)
                                  return unsound("a window or hop of no samples");
                              return sound();
                          }});
    };
    using C = OfflineDiarizerConfig;
    using V = HostileValue;
    field("Segmentation.windowDurationSeconds", "windowDurationSeconds", NumberKind::float64,
          [](C &c, const V &v) { c.segmentation.windowDurationSeconds = v.as<double>(); }, {1e15, 1e-9});
    // A rate whose product with the window passes the sample limit is refused through the window.
    field("Segmentation.sampleRate", "sampleRate|windowDurationSeconds", NumberKind::int32,
          [](C &c, const V &v) { c.segmentation.sampleRate = v.as<int>(); });
    field("Segmentation.minDurationOn", "minDurationOn", NumberKind::float64,
          [](C &c, const V &v) { c.segmentation.minDurationOn = v.as<double>(); });
    field("Segmentation.minDurationOff", "minDurationOff", NumberKind::float64,
          [](C &c, const V &v) { c.segmentation.minDurationOff = v.as<double>(); });
    field("Segmentation.stepRatio", "stepRatio", NumberKind::float64,
          [](C &c, const V &v) { c.segmentation.stepRatio = v.as<double>(); }, {1e-300});
    field("Segmentation.speechOnsetThreshold", "speechOnsetThreshold", NumberKind::float32,
          [](C &c, const V &v) { c.segmentation.speechOnsetThreshold = v.as<float>(); });
    field("Segmentation.speechOffsetThreshold", "speechOffsetThreshold", NumberKind::float32,
          [](C &c, const V &v) { c.segmentation.speechOffsetThreshold = v.as<float>(); });
    field("Embedding.batchSize", "BatchSize", NumberKind::int32,
          [](C &c, const V &v) { c.embedding.batchSize = v.as<int>(); });
    field("Embedding.minSegmentDurationSeconds", "minSegmentDuration", NumberKind::float64,
          [](C &c, const V &v) { c.embedding.minSegmentDurationSeconds = v.as<double>(); });
    field("Clustering.threshold", "threshold", NumberKind::float64,
          [](C &c, const V &v) { c.clustering.threshold = v.as<double>(); });
    field("Clustering.warmStartFa", "Fa", NumberKind::float64,
          [](C &c, const V &v) { c.clustering.warmStartFa = v.as<double>(); });
    field("Clustering.warmStartFb", "Fb", NumberKind::float64,
          [](C &c, const V &v) { c.clustering.warmStartFb = v.as<double>(); });
    field("VBx.maxIterations", "maxVBxIterations", NumberKind::int32,
          [](C &c, const V &v) { c.vbx.maxIterations = v.as<int>(); });
    field("VBx.convergenceTolerance", "convergenceTolerance", NumberKind::float64,
          [](C &c, const V &v) { c.vbx.convergenceTolerance = v.as<double>(); });
    field("PostProcessing.minGapDurationSeconds", "minGapDuration", NumberKind::float64,
          [](C &c, const V &v) { c.postProcessing.minGapDurationSeconds = v.as<double>(); });
    field("ZeroVoteReembed.minDurationSeconds", "minDurationSeconds", NumberKind::float64,
          [](C &c, const V &v) { c.zeroVoteReembed.minDurationSeconds = v.as<double>(); });
    return inputs;
}

// --- DuzezorEduzu/VAD/VadSegmentationConfig.h: the constructor refuses what has no meaning.
std::vector<NumberInput> vadSegmentationInputs() {
    const std::string header = "DuzezorEduzu/VAD/VadSegmentationConfig.h";
    std::vector<NumberInput> inputs;
    struct Fields {
        double minSpeech = 0.15, minSilence = 0.75, maxSpeech = 14.0, padding = 0.1;
        float split = 0.3f;
        std::optional<float> negative;
        float offset = 0.15f;
        double minSilenceAtMax = 0.098;
    };
    const auto field = [&](std::string name, NumberKind kind,
                           std::function<void(Fields &, const HostileValue &)> set) {
        inputs.push_back({header,
                          "VadSegmentationConfig." + name + "_", // the private field behind the getter
                          name,
                          "VadSegmentationConfig constructor",
                          kind,
                          {},
                          [set](const HostileValue &v) {
                              Fields f;
                              set(f, v);
                              const VadSegmentationConfig config(f.minSpeech, f.minSilence, f.maxSpeech,
                                                                 f.padding, f.split, f.negative, f.offset,
                                                                 f.minSilenceAtMax, true);
                              const auto thresholds = config.thresholds(0.5f);
                              if (!std::isfinite(thresholds.speech) || !std::isfinite(thresholds.silence))
                                  return unsound("a threshold is not finite");
                              return sound();
                          }});
    };
    using F = Fields;
    using V = HostileValue;
    field("minSpeechDuration", NumberKind::float64, [](F &f, const V &v) { f.minSpeech = v.as<double>(); });
    field("minSilenceDuration", NumberKind::float64, [](F &f, const V &v) { f.minSilence = v.as<double>(); });
    field("maxSpeechDuration", NumberKind::float64, [](F &f, const V &v) { f.maxSpeech = v.as<double>(); });
    field("speechPadding", NumberKind::float64, [](F &f, const V &v) { f.padding = v.as<double>(); });
    field("silenceThresholdForSplit", NumberKind::float32, [](F &f, const V &v) { f.split = v.as<float>(); });
    field("negativeThreshold", NumberKind::float32, [](F &f, const V &v) { f.negative = v.as<float>(); });
    field("negativeThresholdOffset", NumberKind::float32, [](F &f, const V &v) { f.offset = v.as<float>(); });
    field("minSilenceAtMaxSpeech", NumberKind::float64,
          [](F &f, const V &v) { f.minSilenceAtMax = v.as<double>(); });
    return inputs;
}

// --- DuzezorEduzu/VAD/VadConfig.h: through a detector on the probability-echoing model.
std::vector<NumberInput> vadConfigInputs(const std::filesystem::path &sileroModel) {
    return {{"DuzezorEduzu/VAD/VadConfig.h",
             "VadConfig.defaultThreshold",
             "defaultThreshold",
             "VadManager constructor (NaN)",
             NumberKind::float32,
             {},
             [sileroModel](const HostileValue &v) {
                 VadManager vad(VadConfig(v.as<float>(), false, platform::coreml::MLComputeUnits::cpuOnly),
                                platform::coreml::MLModel::load(sileroModel));
                 // Ten chunks at probability 0.9, five at 0.1.
                 const auto audio = vadtest::chunkAudio({0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f,
                                                         0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
                 for (const auto &segment : vad.segmentSpeech(audio, VadSegmentationConfig::defaults()))
                     if (!std::isfinite(segment.startTime) || !std::isfinite(segment.endTime) ||
                         segment.endTime < segment.startTime)
                         return unsound("a segment without finite, ordered times");
                 return sound();
             }}};
}

// --- DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h: Config, through create().
std::vector<NumberInput> rescorerConfigInputs(const std::filesystem::path &tokenizerFolder) {
    const std::string header = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h";
    std::vector<NumberInput> inputs;
    using Config = VocabularyRescorer::Config;
    const auto field = [&](std::string name, auto member, NumberKind kind) {
        inputs.push_back(
            {header,
             "Config." + name,
             name,
             "VocabularyRescorer constructor (checkedConfig)",
             kind,
             {},
             [member, tokenizerFolder](const HostileValue &v) {
                 Config config{true, 3, 4, 2.0f, 0.0f, 0.0f, true};
                 using T = std::remove_reference_t<decltype(config.*member)>;
                 config.*member = v.as<T>();
                 VocabularyRescorer::create(CtcKeywordSpotter(CtcModels{}, 32),
                                            CustomVocabularyContext({}, 0.5f, -12.0f, 0.5f, 0.54f, 3), config,
                                            tokenizerFolder);
                 for (const int tokens : {1, 2, 3, 4, 1000})
                     if (!std::isfinite(config.adaptiveCbw(3.0f, tokens)))
                         return unsound("the boost of " + std::to_string(tokens) + " tokens is not finite");
                 return sound();
             }});
    };
    field("referenceTokenCount", &Config::referenceTokenCount, NumberKind::int32);
    field("shortTermCbwTaperPivot", &Config::shortTermCbwTaperPivot, NumberKind::int64);
    field("shortTermCbwTaperExponent", &Config::shortTermCbwTaperExponent, NumberKind::float32);
    field("spotterRescueMinSimilarity", &Config::spotterRescueMinSimilarity, NumberKind::float32);
    field("spotterRescueMultiWordMinSimilarity", &Config::spotterRescueMultiWordMinSimilarity,
          NumberKind::float32);
    return inputs;
}

// --- DuzezorEduzu/TTS/Shared/AudioPostProcessor.h: the filters cannot fail, so a value without meaning
// leaves the samples as they are; the output must stay finite and bounded.
std::vector<NumberInput> postProcessingInputs() {
    const std::string header = "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h";
    std::vector<NumberInput> inputs;
    const auto row = [&](std::string input, std::function<void(std::vector<float> &, float)> filter,
                         std::vector<double> overflowing = {}) {
        inputs.push_back({header, input, input, "AudioPostProcessor (onePoleUsable / shelfUsable)",
                          NumberKind::float32, std::move(overflowing), [filter](const HostileValue &v) {
                              // A tone at 0.1 for a second at 12 kHz.
                              std::vector<float> samples(12000);
                              for (std::size_t i = 0; i < samples.size(); ++i)
                                  samples[i] = 0.1f * std::sin(0.7f * static_cast<float>(i));
                              filter(samples, v.as<float>());
                              for (const float s : samples)
                                  if (!(std::fabs(s) <= 1.0f))
                                      return unsound("a sample grew to " + std::to_string(s));
                              return sound();
                          }});
    };
    namespace APP = AudioPostProcessor;
    using S = std::vector<float>;
    row("removeRumble(sampleRate)", [](S &s, float v) { APP::removeRumble(s, v, 80); });
    row("removeRumble(cutoffHz)", [](S &s, float v) { APP::removeRumble(s, 24000, v); });
    row("smoothHighFrequencies(sampleRate)", [](S &s, float v) { APP::smoothHighFrequencies(s, v, 10000); });
    row("smoothHighFrequencies(cutoffHz)", [](S &s, float v) { APP::smoothHighFrequencies(s, 24000, v); });
    row("deEss(sampleRate)", [](S &s, float v) { APP::deEss(s, v, 6000, -24); }, {12000, 11999, 12001});
    row("deEss(cutoffHz)", [](S &s, float v) { APP::deEss(s, 24000, v, -24); }, {12000, 11999});
    row("deEss(reductionDb)", [](S &s, float v) { APP::deEss(s, 24000, 6000, v); }, {3000, -3000});
    row("applyTtsPostProcessing(sampleRate)",
        [](S &s, float v) { APP::applyTtsPostProcessing(s, v, -24, true); }, {12000, 11999, 12001});
    row("applyTtsPostProcessing(deEssAmount)",
        [](S &s, float v) { APP::applyTtsPostProcessing(s, 12000, v, true); }, {-24, -3000});
    return inputs;
}

// --- DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h and SpeakerCacheScoring.h: the
// geometry check every Sortformer type makes, then one compression of a cache past its capacity.
Outcome sortformerCacheRuns(const SortformerConfig &config) {
    checkedSortformerConfig(config);
    const SpeakerCacheCompression compression(SpeakerCacheCompression::sortformerSettings(config));
    const int frames = config.spkcacheLen + config.fifoLen + config.chunkLen;
    const auto n = static_cast<std::size_t>(SortformerConfig::numSpeakers);
    const auto dims = static_cast<std::size_t>(SortformerConfig::preEncoderDims);
    std::vector<float> embeddings(static_cast<std::size_t>(frames) * dims), probabilities(frames * n);
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        embeddings[i] = static_cast<float>(i % 7) * 0.25f;
    for (std::size_t i = 0; i < probabilities.size(); ++i)
        probabilities[i] = static_cast<float>((i * 37) % 100) / 100.0f;
    SpeakerCacheCompression::Cache cache;
    compression.compress(embeddings, probabilities, frames, std::vector<float>(dims, 0.5f), cache);
    if (cache.embeddings.size() != static_cast<std::size_t>(config.spkcacheLen) * dims)
        return unsound("a cache of " + std::to_string(cache.embeddings.size()) + " values");
    if (config.spkcacheLen == 0)
        return sound();
    if (auto r = finiteResult(cache.embeddings, "cache"); r.kind != Outcome::Kind::sound)
        return r;
    return finiteResult(cache.probabilities, "cache probabilities");
}

std::vector<NumberInput> sortformerConfigInputs() {
    const std::string header = "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h";
    const std::string check = "checkedSortformerConfig (SpeakerCacheGeometry::check)";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, int SortformerConfig::*member, std::vector<double> overflowing) {
        inputs.push_back({header, "SortformerConfig." + name, name, check, NumberKind::int32,
                          std::move(overflowing), [member](const HostileValue &v) {
                              SortformerConfig config = SortformerConfig::defaultConfig();
                              config.*member = v.as<int>();
                              return sortformerCacheRuns(config);
                          }});
    };
    // Lengths whose sum with the others, times the speakers, reaches the "no frame" index.
    field("chunkLen", &SortformerConfig::chunkLen, {25000, 99999});
    field("chunkLeftContext", &SortformerConfig::chunkLeftContext, {99999, 100000});
    field("chunkRightContext", &SortformerConfig::chunkRightContext, {99999, 100000});
    field("fifoLen", &SortformerConfig::fifoLen, {25000});
    field("spkcacheLen", &SortformerConfig::spkcacheLen, {25000, 15});
    field("spkcacheUpdatePeriod", &SortformerConfig::spkcacheUpdatePeriod, {99999, 100000});
    field("spkcacheSilFramesPerSpk", &SortformerConfig::spkcacheSilFramesPerSpk, {47, 25000});
    inputs.back().name = "spkcacheSilFramesPerSpk|spkcacheLen"; // the cache must hold every silence slot
    const std::string scoring = "DuzezorEduzu/Shared/Catalog/FamilyOptions/SpeakerCacheScoring.h";
    const auto score = [&](std::string name, float SpeakerCacheScoring::*member) {
        inputs.push_back({scoring,
                          "SpeakerCacheScoring." + name,
                          name,
                          check + " (finite)",
                          NumberKind::float32,
                          {3e38},
                          [member](const HostileValue &v) {
                              SortformerConfig config = SortformerConfig::defaultConfig();
                              config.*member = v.as<float>();
                              return sortformerCacheRuns(config);
                          }});
    };
    score("silenceThreshold", &SpeakerCacheScoring::silenceThreshold);
    score("predScoreThreshold", &SpeakerCacheScoring::predScoreThreshold);
    score("scoresBoostLatest", &SpeakerCacheScoring::scoresBoostLatest);
    score("strongBoostRate", &SpeakerCacheScoring::strongBoostRate);
    score("weakBoostRate", &SpeakerCacheScoring::weakBoostRate);
    score("minPosScoresRate", &SpeakerCacheScoring::minPosScoresRate);
    return inputs;
}

// --- DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h: Settings, through the constructor's
// check and one compression of 24 frames into a cache of 16.
std::vector<NumberInput> compressionSettingsInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h";
    const std::string check = "SpeakerCacheCompression constructor (checkedCompressionSettings)";
    using Settings = SpeakerCacheCompression::Settings;
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, auto member, NumberKind kind, std::vector<double> overflowing) {
        inputs.push_back({header, "Settings." + name, name, check, kind, std::move(overflowing),
                          [member](const HostileValue &v) {
                              Settings settings{4, 8, 16, 2, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, 99999};
                              using T = std::remove_reference_t<decltype(settings.*member)>;
                              settings.*member = v.as<T>();
                              const SpeakerCacheCompression compression(settings);
                              const int frames = 24;
                              const auto n = static_cast<std::size_t>(settings.numSpeakers);
                              const auto dims = static_cast<std::size_t>(settings.embeddingDims);
                              std::vector<float> embeddings(frames * dims, 0.5f), probabilities(frames * n);
                              for (std::size_t i = 0; i < probabilities.size(); ++i)
                                  probabilities[i] = static_cast<float>((i * 37) % 100) / 100.0f;
                              SpeakerCacheCompression::Cache cache;
                              compression.compress(embeddings, probabilities, frames, {}, cache);
                              const auto capacity = static_cast<std::size_t>(settings.cacheCapacity);
                              if (cache.embeddings.size() != capacity * dims ||
                                  cache.probabilities.size() != capacity * n)
                                  return unsound("a cache not of cacheCapacity slots");
                              for (const float value : cache.embeddings)
                                  if (!std::isfinite(value))
                                      return unsound("a cache value is not finite");
                              return sound();
                          }});
    };
    // Counts whose products size the cache past 2^28 values, or whose frames pass the sentinel.
    field("numSpeakers", &Settings::numSpeakers, NumberKind::int32, {5000, 99999});
    field("embeddingDims", &Settings::embeddingDims, NumberKind::int32, {1 << 25});
    field("cacheCapacity", &Settings::cacheCapacity, NumberKind::int32, {99999, 100000});
    field("silenceFramesPerSpeaker", &Settings::silenceFramesPerSpeaker, NumberKind::int32, {25000, 99999});
    field("maxIndex", &Settings::maxIndex, NumberKind::int32, {16, 100});
    for (const auto &[name, member] : {std::pair{"predScoreThreshold", &Settings::predScoreThreshold},
                                       std::pair{"scoresBoostLatest", &Settings::scoresBoostLatest},
                                       std::pair{"strongBoostRate", &Settings::strongBoostRate},
                                       std::pair{"weakBoostRate", &Settings::weakBoostRate},
                                       std::pair{"minPosScoresRate", &Settings::minPosScoresRate}})
        field(name, member, NumberKind::float32, {3e38});
    return inputs;
}

// --- DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h: the window plan over 3232 mel
// frames (a full window and 20 output frames), every window answering 0.5.
std::vector<NumberInput> offlineSortformerInputs() {
    return {{"DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerConfig.h",
             "OfflineSortformerConfig.overlapOutputFrames",
             "overlapOutputFrames",
             "OfflineSortformerDiarizer::stitchWindows (clamped into [0, windowOutputFrames - 1])",
             NumberKind::int32,
             {383, 384},
             [](const HostileValue &v) {
                 OfflineSortformerConfig config;
                 config.overlapOutputFrames = v.as<int>();
                 const std::int64_t frames = 3232;
                 const std::vector<float> mel(static_cast<std::size_t>(frames) *
                                              OfflineSortformerConfig::melFeatures);
                 const auto stitched = OfflineSortformerDiarizer::stitchWindows(
                     mel, frames, config, [](std::span<const float>, int count) {
                         const int rows =
                             std::min((count + 7) / 8, OfflineSortformerConfig::windowOutputFrames);
                         return std::vector<float>(static_cast<std::size_t>(rows) * 4, 0.5f);
                     });
                 if (stitched.frames != 404 || stitched.predictions.size() != 404u * 4)
                     return unsound("the plan covers " + std::to_string(stitched.frames) + " of 404 frames");
                 if (stitched.windows > 404)
                     return unsound(std::to_string(stitched.windows) + " windows for 404 frames");
                 for (const float p : stitched.predictions)
                     if (p != 0.5f)
                         return unsound("a frame left without its probability");
                 return sound();
             }}};
}

// A whole stream through the recogniser on a scripted batch recogniser, 25 s of audio; the text must
// come back.
Outcome slidingStreamKeepsText(const SlidingWindowAsrConfig &config) {
    SlidingWindowAsrManager manager(config);
    manager.loadModels(
        std::make_shared<slidingkit::ScriptedBatchRecognizer>([](int, const slidingkit::RecordedWindow &) {
            return slidingkit::tokensAt({1, 2});
        }));
    manager.startStreaming(AudioSource::system);
    slidingkit::streamRamp(manager, 400000, 80000);
    const std::string text = manager.finish();
    if (text.find("alpha") == std::string::npos)
        return unsound("the stream's text is \"" + text + "\"");
    return sound();
}

// --- DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h: the fields, through a stream.
std::vector<NumberInput> slidingWindowConfigInputs() {
    const std::string header = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h";
    const std::string check = "SlidingWindowAsrManager::startStreaming (validate, chunk and context checks)";
    std::vector<NumberInput> inputs;
    struct Fields {
        double chunk = 11, hypothesis = 2, left = 2, right = 2, minContext = 10, threshold = 0.85;
    };
    const auto field = [&](std::string name, std::string refusal, double Fields::*member,
                           std::vector<double> overflowing) {
        inputs.push_back({header, "SlidingWindowAsrConfig." + name + "_", refusal, check, NumberKind::float64,
                          std::move(overflowing), [member](const HostileValue &v) {
                              Fields f;
                              f.*member = v.as<double>();
                              return slidingStreamKeepsText(
                                  SlidingWindowAsrConfig(f.chunk, f.hypothesis, f.left, f.right, f.minContext,
                                                         f.threshold, std::nullopt, std::nullopt));
                          }});
    };
    // Seconds whose product with the rate passes the window, or the sample range.
    field("chunkSeconds", "chunkSeconds", &Fields::chunk, {1e-5, 11.0001, 1e15});
    field("hypothesisChunkSeconds", "hypothesisChunkSeconds", &Fields::hypothesis, {1e15});
    field("leftContextSeconds", "leftContextSeconds", &Fields::left, {2.0001, 1e15});
    field("rightContextSeconds", "rightContextSeconds", &Fields::right, {2.0001, 1e15});
    field("minContextForConfirmation", "minContextForConfirmation", &Fields::minContext, {1e15});
    field("confirmationThreshold", "confirmationThreshold", &Fields::threshold, {2});
    return inputs;
}

// --- DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: the recognition manager's check, then the
// values the chunking and the decoder take from it.
std::vector<NumberInput> asrConfigInputs() {
    const std::string header = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h";
    const std::string check = "AsrManager constructor (checkedAsrConfig)";
    std::vector<NumberInput> inputs;
    const auto row = [&](std::string input, std::string name, NumberKind kind, std::string how,
                         std::function<void(ASRConfig &, const HostileValue &)> set) {
        inputs.push_back({header, input, name, check + ": " + how, kind, {}, [set](const HostileValue &v) {
                              ASRConfig config = ASRConfig::defaults();
                              set(config, v);
                              const AsrManager manager(config);
                              if (manager.parallelChunkConcurrency() < 1)
                                  return unsound("a worker pool of no workers");
                              if (manager.config().tdtConfig.maxTokensPerChunk < 1)
                                  return unsound("every decoder call ends before its first token");
                              return sound();
                          }});
    };
    using C = ASRConfig;
    using V = HostileValue;
    row("TdtConfig.maxSymbolsPerStep", "maxSymbolsPerStep", NumberKind::int32,
        "1 or less forces an advance; the main loop is capped by maxTokensPerChunk",
        [](C &c, const V &v) { c.tdtConfig.maxSymbolsPerStep = v.as<int>(); });
    row("TdtConfig.blankId", "blankId", NumberKind::int32, "replaced by the model version's blank id",
        [](C &c, const V &v) { c.tdtConfig.blankId = v.as<int>(); });
    row("TdtConfig.boundarySearchFrames", "boundarySearchFrames", NumberKind::int32,
        "start positions tried, bounded by the tokens at hand",
        [](C &c, const V &v) { c.tdtConfig.boundarySearchFrames = v.as<int>(); });
    row("TdtConfig.maxTokensPerChunk", "maxTokensPerChunk", NumberKind::int32, "at least 1",
        [](C &c, const V &v) { c.tdtConfig.maxTokensPerChunk = v.as<int>(); });
    row("TdtConfig.consecutiveBlankLimit", "consecutiveBlankLimit", NumberKind::int32,
        "comparison only; the last-chunk steps are capped by maxSymbolsPerStep",
        [](C &c, const V &v) { c.tdtConfig.consecutiveBlankLimit = v.as<int>(); });
    row("ASRConfig.sampleRate", "sampleRate", NumberKind::int32, "positive",
        [](C &c, const V &v) { c.sampleRate = v.as<int>(); });
    row("ASRConfig.encoderHiddenSize", "encoderHiddenSize", NumberKind::int32,
        "replaced by the model version's width", [](C &c, const V &v) { c.encoderHiddenSize = v.as<int>(); });
    row("ASRConfig.parallelChunkConcurrency", "parallelChunkConcurrency", NumberKind::int32,
        "below 1 reads as 1; workers are made on first use",
        [](C &c, const V &v) { c.parallelChunkConcurrency = v.as<int>(); });
    row("ASRConfig.streamingThreshold", "streamingThreshold", NumberKind::int32, "comparison only",
        [](C &c, const V &v) { c.streamingThreshold = v.as<int>(); });
    row("ASRConfig.seamGapRepairMinGapSeconds", "seamGapRepairMinGapSeconds", NumberKind::float64,
        "NaN refused; comparison only",
        [](C &c, const V &v) { c.seamGapRepairMinGapSeconds = v.as<double>(); });
    return inputs;
}

// --- ContextBiasingConstants.h: VocabSizeConfig is set only by rescorerConfig from a vocabulary size.
std::vector<NumberInput> vocabSizeConfigInputs() {
    const std::string header =
        "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h";
    std::vector<NumberInput> inputs;
    for (const char *field : {"minSimilarity", "cbw"})
        inputs.push_back({header,
                          std::string("VocabSizeConfig.") + field,
                          "forVocabSize",
                          "made by rescorerConfig(forVocabSize): three tiers by comparison",
                          NumberKind::int64,
                          {},
                          [](const HostileValue &v) {
                              const auto tier = ContextBiasingConstants::rescorerConfig(v.as<std::int64_t>());
                              if (!(tier.minSimilarity >= 0 && tier.minSimilarity <= 1) ||
                                  !std::isfinite(tier.cbw))
                                  return unsound("a tier without meaning");
                              return sound();
                          }});
    return inputs;
}

// --- CustomVocabularyContext.h: CustomVocabularyConfig, written as a vocabulary file, loaded, and made
// into a rescorer.
std::vector<NumberInput> customVocabularyInputs(const std::filesystem::path &tokenizerFolder) {
    const std::string header =
        "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, NumberKind kind, std::string check,
                           std::function<void(CustomVocabularyConfig &, const HostileValue &)> set) {
        inputs.push_back(
            {header,
             "CustomVocabularyConfig." + name,
             name,
             std::move(check),
             kind,
             {},
             [set, tokenizerFolder](const HostileValue &v) {
                 CustomVocabularyConfig config;
                 config.terms.emplace_back("alpha");
                 set(config, v);
                 const test_support::TempFolder folder("hostile-vocabulary");
                 std::ofstream(folder.path() / "vocabulary.json") << config.toJson().dump();
                 const auto context = CustomVocabularyContext::load(folder.path() / "vocabulary.json");
                 VocabularyRescorer::create(CtcKeywordSpotter(CtcModels{}, 32), context,
                                            VocabularyRescorer::Config::defaultConfig(), tokenizerFolder);
                 if (context.terms.empty())
                     return unsound("the term was lost");
                 return sound();
             }});
    };
    const std::string unread = "written finite only (JsonFields::writeFloat); read by nothing past the load";
    using Cfg = CustomVocabularyConfig;
    using V = HostileValue;
    field("alpha", NumberKind::float32, unread, [](Cfg &c, const V &v) { c.alpha = v.as<float>(); });
    field("minCtcScore", NumberKind::float32, unread,
          [](Cfg &c, const V &v) { c.minCtcScore = v.as<float>(); });
    field("minSimilarity", NumberKind::float32, "written finite only; compared with similarities in [0, 1]",
          [](Cfg &c, const V &v) { c.minSimilarity = v.as<float>(); });
    field("minCombinedConfidence", NumberKind::float32, unread,
          [](Cfg &c, const V &v) { c.minCombinedConfidence = v.as<float>(); });
    field("minTermLength", NumberKind::int32, "comparison with a term's length",
          [](Cfg &c, const V &v) { c.minTermLength = v.as<int>(); });
    return inputs;
}

// --- DuzezorEduzu/Shared/Download/DownloadConfig.h: the byte floor and the width, through a sub-folder
// download of three files from a local hub (the watchdog's clock does not move).
struct HostileHub {
    test_support::TempFolder folder{"hostile-hub"};
    test_support::LocalHub hub{folder.path() / "hub"};
    test_support::ScopedEnv registryURL{"REGISTRY_URL", hub.baseURL().c_str()};
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    HostileHub() {
        for (int i = 0; i < 3; ++i)
            hub.addFile("VoxtaneInference/silero-vad-coreml", "set/f" + std::to_string(i) + ".bin",
                        std::string(1000, static_cast<char>('a' + i)));
    }
};

std::vector<NumberInput> downloadTransferInputs(HostileHub &hub) {
    const std::string header = "DuzezorEduzu/Shared/Download/DownloadConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, NumberKind kind, std::string check,
                           std::function<void(DownloadConfig &, const HostileValue &)> set) {
        inputs.push_back({header,
                          "DownloadConfig." + name,
                          name,
                          std::move(check),
                          kind,
                          {},
                          [&hub, set](const HostileValue &v) {
                              DownloadConfig config{300, 1 << 20, 120, 2};
                              set(config, v);
                              const test_support::TempFolder out("hostile-download", hub.folder.path());
                              ModelHub::download(Repo::vad, "set", out.path(), config, {}, {}, std::nullopt,
                                                 {{}, {&hub.retryClock, &hub.watchdogClock}});
                              for (int i = 0; i < 3; ++i)
                                  if (std::filesystem::file_size(out.path() / "set" /
                                                                 ("f" + std::to_string(i) + ".bin")) != 1000)
                                      return unsound("a file arrived short");
                              return sound();
                          }});
    };
    field("minStallBytes", NumberKind::int64, "comparison only (below 1: no watchdog)",
          [](DownloadConfig &c, const HostileValue &v) { c.minStallBytes = v.as<std::int64_t>(); });
    field("maxConcurrentFiles", NumberKind::int32, "clamped into [1, files]",
          [](DownloadConfig &c, const HostileValue &v) { c.maxConcurrentFiles = v.as<int>(); });
    return inputs;
}

// --- OfflineDiarizerConfig.Clustering's speaker-count bounds: validate(), then the bounds the
// clustering resolves them to for five embeddings.
std::vector<NumberInput> speakerCountInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, std::optional<int> OfflineDiarizerConfig::Clustering::*member) {
        inputs.push_back(
            {header,
             "OfflineDiarizerConfig.Clustering." + name,
             name,
             "SpeakerCountConstraints::resolve (clamped into [1, embeddings])",
             NumberKind::int32,
             {},
             [member](const HostileValue &v) {
                 OfflineDiarizerConfig config;
                 config.clustering.*member = v.as<int>();
                 config.validate();
                 const auto &c = config.clustering;
                 const auto bounds =
                     SpeakerCountConstraints::resolve(5, c.numSpeakers, c.minSpeakers, c.maxSpeakers);
                 if (!(bounds.minSpeakers >= 1 && bounds.minSpeakers <= bounds.maxSpeakers &&
                       bounds.maxSpeakers <= 5) ||
                     (bounds.numSpeakers && !(*bounds.numSpeakers >= 1 && *bounds.numSpeakers <= 5)))
                     return unsound("bounds outside one to five speakers");
                 return sound();
             }});
    };
    field("minSpeakers", &OfflineDiarizerConfig::Clustering::minSpeakers);
    field("maxSpeakers", &OfflineDiarizerConfig::Clustering::maxSpeakers);
    field("numSpeakers", &OfflineDiarizerConfig::Clustering::numSpeakers);
    return inputs;
}

// --- DuzezorEduzu/Shared/Download/DownloadConfig.h: the times, checked before anything is fetched.
std::vector<NumberInput> downloadConfigInputs() {
    const std::string header = "DuzezorEduzu/Shared/Download/DownloadConfig.h";
    std::vector<NumberInput> inputs;
    const auto field = [&](std::string name, double DownloadConfig::*member) {
        inputs.push_back({header,
                          "DownloadConfig." + name,
                          name,
                          "checkDownloadConfig (durationOrForever / NaN)",
                          NumberKind::float64,
                          {},
                          [member](const HostileValue &v) {
                              DownloadConfig config = DownloadConfig::defaultConfig();
                              config.*member = v.as<double>();
                              checkDownloadConfig(config, "repo");
                              return sound();
                          }});
    };
    field("timeout", &DownloadConfig::timeout);
    field("stallWindow", &DownloadConfig::stallWindow);
    field("listingTimeout", &DownloadConfig::listingTimeout);
    return inputs;
}

// ===== Function parameters, one list per header family.

// A copy of `input` under another key of the same header: a constructor parameter whose rows are the
// field's own (the field rows build through that constructor).
NumberInput sameRowsAs(const NumberInput &input, std::string key) {
    NumberInput copy = input;
    copy.input = std::move(key);
    return copy;
}

// --- SpeakerCacheCompression.h: each step of a compression on 24 frames of a 16-slot cache.
struct CompressionBench {
    SpeakerCacheCompression compression{{4, 8, 16, 2, 0.25f, 0.05f, 0.75f, 1.5f, 0.5f, 99999}};
    std::vector<float> embeddings = std::vector<float>(24 * 8, 0.5f);
    std::vector<float> probabilities = [] {
        std::vector<float> p(24 * 4);
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<float>((i * 37) % 100) / 100.0f;
        return p;
    }();
    std::vector<float> scores() const { return compression.logPredScores(probabilities, 24); }
};

Outcome noNaN(const std::vector<float> &values, const std::string &what) {
    for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isnan(values[i]))
            return unsound(what + "[" + std::to_string(i) + "] is NaN");
    return sound();
}

std::vector<NumberInput> compressionStepInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Sortformer/SpeakerCacheCompression.h";
    std::vector<NumberInput> inputs;
    const auto row = [&](std::string input, std::string name, NumberKind kind,
                         std::vector<double> overflowing,
                         std::function<Outcome(const CompressionBench &, const HostileValue &)> probe) {
        inputs.push_back({header, std::move(input), std::move(name),
                          "checkCompressionFrames (the frames given)", kind, std::move(overflowing),
                          [probe](const HostileValue &v) {
                              const CompressionBench bench;
                              return probe(bench, v);
                          }});
    };
    using B = CompressionBench;
    using V = HostileValue;
    // One frame past the buffers, and a count whose product with the speakers passes the sentinel.
    const std::vector<double> frames = {25, 24000};
    row("compress(frameCount)", "frameCount", NumberKind::int32, frames, [](const B &b, const V &v) {
        SpeakerCacheCompression::Cache cache;
        b.compression.compress(b.embeddings, b.probabilities, v.as<int>(), {}, cache);
        if (cache.embeddings.size() != 16u * 8)
            return unsound("a cache not of 16 slots");
        return noNaN(cache.embeddings, "cache");
    });
    row("logPredScores(frameCount)", "frameCount", NumberKind::int32, frames, [](const B &b, const V &v) {
        const auto scores = b.compression.logPredScores(b.probabilities, v.as<int>());
        if (scores.size() != static_cast<std::size_t>(v.as<int>()) * 4)
            return unsound("scores for another number of frames");
        return finiteResult(scores.empty() ? std::vector<float>{0} : scores, "scores");
    });
    row("disableLowScores(frameCount)", "frameCount", NumberKind::int32, frames, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.disableLowScores(b.probabilities, scores, v.as<int>(), 2);
        return noNaN(scores, "scores");
    });
    row("disableLowScores(minPos)", "minPos", NumberKind::int32, {}, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.disableLowScores(b.probabilities, scores, 24, v.as<int>());
        return noNaN(scores, "scores");
    });
    row("addRecencyBonus(frameCount)", "frameCount", NumberKind::int32, frames, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.addRecencyBonus(scores, v.as<int>());
        return noNaN(scores, "scores");
    });
    row("boostTopKScores(frameCount)", "frameCount", NumberKind::int32, frames, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.boostTopKScores(scores, v.as<int>(), 3, 1.0f);
        return noNaN(scores, "scores");
    });
    row("boostTopKScores(k)", "k", NumberKind::int32, {}, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.boostTopKScores(scores, 24, v.as<int>(), 1.0f);
        return noNaN(scores, "scores");
    });
    row("boostTopKScores(boost)", "boost", NumberKind::float32, {3e38}, [](const B &b, const V &v) {
        auto scores = b.scores();
        b.compression.boostTopKScores(scores, 24, 3, v.as<float>());
        return noNaN(scores, "scores");
    });
    const auto topK = [](const B &b, int frameCount, int k) {
        const auto scores = b.scores();
        const auto top = b.compression.topKIndices(scores, frameCount, k);
        if (top.indices.size() != static_cast<std::size_t>(std::max(k, 0)))
            return unsound("not one slot per k");
        for (const int index : top.indices)
            if (index < 0 || index >= std::max(frameCount, 1))
                return unsound("a slot names frame " + std::to_string(index));
        return sound();
    };
    row("topKIndices(frameCount)", "frameCount", NumberKind::int32, frames,
        [topK](const B &b, const V &v) { return topK(b, v.as<int>(), 5); });
    row("topKIndices(k)", "k", NumberKind::int32, {99999, 100000},
        [topK](const B &b, const V &v) { return topK(b, 24, v.as<int>()); });
    return inputs;
}

// --- SortformerConfig.h: the clamping constructor, then the check and a compression.
std::vector<NumberInput> sortformerConstructorInputs() {
    const std::string header = "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h";
    std::vector<NumberInput> inputs;
    struct Arguments {
        int chunkLen = 6, left = 1, right = 7, fifo = 40, cache = 188, period = 31;
        float silence = 0.2f;
        int silenceFrames = 3;
        float pred = 0.25f, latest = 0.05f, strong = 0.75f, weak = 1.5f, minPos = 0.5f;
    };
    const auto parameter = [&](std::string name, std::string refusal, NumberKind kind,
                               std::vector<double> overflowing,
                               std::function<void(Arguments &, const HostileValue &)> set) {
        inputs.push_back({header, "SortformerConfig(" + name + ")", std::move(refusal),
                          "the clamping constructor (sums in 64 bits), then checkedSortformerConfig", kind,
                          std::move(overflowing), [set](const HostileValue &v) {
                              Arguments a;
                              set(a, v);
                              const SortformerConfig config(
                                  std::nullopt, ModelNames::Sortformer::ModelPrecision::fp16, a.chunkLen,
                                  a.left, a.right, a.fifo, a.cache, a.period, a.silence, a.silenceFrames,
                                  a.pred, a.latest, a.strong, a.weak, a.minPos, false);
                              return sortformerCacheRuns(config);
                          }});
    };
    using A = Arguments;
    using V = HostileValue;
    const auto whole = NumberKind::int32;
    parameter("chunkLen", "chunkLen", whole, {25000}, [](A &a, const V &v) { a.chunkLen = v.as<int>(); });
    parameter("chunkLeftContext", "chunkLeftContext", whole, {100000},
              [](A &a, const V &v) { a.left = v.as<int>(); });
    parameter("chunkRightContext", "chunkRightContext", whole, {100000},
              [](A &a, const V &v) { a.right = v.as<int>(); });
    // The update period is clamped to fifoLen + chunkLen: a FIFO near the int range made that sum overflow.
    parameter("fifoLen", "fifoLen", whole, {25000, 2147483645},
              [](A &a, const V &v) { a.fifo = v.as<int>(); });
    parameter("spkcacheLen", "spkcacheLen", whole, {25000}, [](A &a, const V &v) { a.cache = v.as<int>(); });
    parameter("spkcacheUpdatePeriod", "spkcacheUpdatePeriod", whole, {100000},
              [](A &a, const V &v) { a.period = v.as<int>(); });
    // The cache is raised to (silence slots + 1) x speakers: past the int range for the largest counts.
    parameter("spkcacheSilFramesPerSpk", "spkcacheSilFramesPerSpk|spkcacheLen", whole, {536870912, 25000},
              [](A &a, const V &v) { a.silenceFrames = v.as<int>(); });
    const auto real = NumberKind::float32;
    parameter("silenceThreshold", "silenceThreshold", real, {},
              [](A &a, const V &v) { a.silence = v.as<float>(); });
    parameter("predScoreThreshold", "predScoreThreshold", real, {},
              [](A &a, const V &v) { a.pred = v.as<float>(); });
    parameter("scoresBoostLatest", "scoresBoostLatest", real, {},
              [](A &a, const V &v) { a.latest = v.as<float>(); });
    parameter("strongBoostRate", "strongBoostRate", real, {},
              [](A &a, const V &v) { a.strong = v.as<float>(); });
    parameter("weakBoostRate", "weakBoostRate", real, {}, [](A &a, const V &v) { a.weak = v.as<float>(); });
    parameter("minPosScoresRate", "minPosScoresRate", real, {},
              [](A &a, const V &v) { a.minPos = v.as<float>(); });
    return inputs;
}

// --- OfflineSortformerDiarizer.h: stitchWindows(frameCount) over 3232 mel frames.
std::vector<NumberInput> stitchFrameCountInputs() {
    return {
        {"DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h",
         "stitchWindows(frameCount)",
         "frameCount",
         "stitchWindows (the mel frames given)",
         NumberKind::int64,
         {3232, 3233},
         [](const HostileValue &v) {
             const std::vector<float> mel(3232 * OfflineSortformerConfig::melFeatures);
             const auto stitched = OfflineSortformerDiarizer::stitchWindows(
                 mel, v.as<std::int64_t>(), OfflineSortformerConfig{}, [](std::span<const float>, int count) {
                     const int rows = std::min((count + 7) / 8, OfflineSortformerConfig::windowOutputFrames);
                     return std::vector<float>(static_cast<std::size_t>(rows) * 4, 0.5f);
                 });
             if (stitched.frames != (v.as<std::int64_t>() + 7) / 8)
                 return unsound("a plan of " + std::to_string(stitched.frames) + " frames");
             return sound();
         }}};
}

// --- SlidingWindowAsrConfig.h: the constructors and custom(), through the same stream.
std::vector<NumberInput> slidingWindowConstructorInputs(const std::vector<NumberInput> &fieldRows) {
    std::vector<NumberInput> inputs;
    for (const auto &row : fieldRows) {
        // "SlidingWindowAsrConfig.chunkSeconds_" -> "SlidingWindowAsrConfig(chunkSeconds)"
        const std::string field = row.input.substr(row.input.find('.') + 1);
        inputs.push_back(
            sameRowsAs(row, "SlidingWindowAsrConfig(" + field.substr(0, field.size() - 1) + ")"));
    }
    const std::string header = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h";
    const std::string check = "SlidingWindowAsrManager::startStreaming";
    inputs.push_back({header,
                      "SlidingWindowAsrConfig(chunkDuration)",
                      "chunkSeconds",
                      check,
                      NumberKind::float64,
                      {11.0001, 1e-5},
                      [](const HostileValue &v) {
                          return slidingStreamKeepsText(SlidingWindowAsrConfig(0.85, v.as<double>()));
                      }});
    inputs.push_back({header,
                      "custom(chunkDuration)",
                      "chunkSeconds",
                      check,
                      NumberKind::float64,
                      {11.0001, 1e-5},
                      [](const HostileValue &v) {
                          return slidingStreamKeepsText(SlidingWindowAsrConfig::custom(v.as<double>(), 0.85));
                      }});
    inputs.push_back({header,
                      "custom(confirmationThreshold)",
                      "confirmationThreshold",
                      check,
                      NumberKind::float64,
                      {2},
                      [](const HostileValue &v) {
                          return slidingStreamKeepsText(SlidingWindowAsrConfig::custom(11, v.as<double>()));
                      }});
    return inputs;
}

// --- ASRConfig.h: the constructors, then the recognition manager as for the fields.
std::vector<NumberInput> asrConstructorInputs() {
    const std::string header = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h";
    const std::string check =
        "the constructors (concurrency below 1 is 1, a gap below 0.5 s is 0.5), then checkedAsrConfig";
    std::vector<NumberInput> inputs;
    struct Arguments {
        int maxSymbols = 10, blank = 8192, boundary = 20, maxTokens = 150, blanks = 5;
        int rate = 16000, hidden = 1024, concurrency = 4, threshold = 480000;
        double gap = 1.5;
    };
    const auto parameter = [&](std::string input, std::string name, NumberKind kind,
                               std::function<void(Arguments &, const HostileValue &)> set) {
        inputs.push_back(
            {header, std::move(input), std::move(name), check, kind, {}, [set](const HostileValue &v) {
                 Arguments a;
                 set(a, v);
                 const TdtConfig tdt(true, a.maxSymbols, {0, 1, 2, 3, 4}, a.blank, a.boundary, a.maxTokens,
                                     a.blanks);
                 const ASRConfig config(a.rate, tdt, a.hidden, a.concurrency, true, a.threshold, std::nullopt,
                                        false, true, a.gap);
                 const AsrManager manager(config);
                 if (manager.parallelChunkConcurrency() < 1)
                     return unsound("a worker pool of no workers");
                 if (!(manager.config().seamGapRepairMinGapSeconds >= 0.5))
                     return unsound("a seam gap below half a second");
                 return sound();
             }});
    };
    using A = Arguments;
    using V = HostileValue;
    const auto whole = NumberKind::int32;
    parameter("TdtConfig(maxSymbolsPerStep)", "maxSymbolsPerStep", whole,
              [](A &a, const V &v) { a.maxSymbols = v.as<int>(); });
    parameter("TdtConfig(blankId)", "blankId", whole, [](A &a, const V &v) { a.blank = v.as<int>(); });
    parameter("TdtConfig(boundarySearchFrames)", "boundarySearchFrames", whole,
              [](A &a, const V &v) { a.boundary = v.as<int>(); });
    parameter("TdtConfig(maxTokensPerChunk)", "maxTokensPerChunk", whole,
              [](A &a, const V &v) { a.maxTokens = v.as<int>(); });
    parameter("TdtConfig(consecutiveBlankLimit)", "consecutiveBlankLimit", whole,
              [](A &a, const V &v) { a.blanks = v.as<int>(); });
    parameter("ASRConfig(sampleRate)", "sampleRate", whole, [](A &a, const V &v) { a.rate = v.as<int>(); });
    parameter("ASRConfig(encoderHiddenSize)", "encoderHiddenSize", whole,
              [](A &a, const V &v) { a.hidden = v.as<int>(); });
    parameter("ASRConfig(parallelChunkConcurrency)", "parallelChunkConcurrency", whole,
              [](A &a, const V &v) { a.concurrency = v.as<int>(); });
    parameter("ASRConfig(streamingThreshold)", "streamingThreshold", whole,
              [](A &a, const V &v) { a.threshold = v.as<int>(); });
    parameter("ASRConfig(seamGapRepairMinGapSeconds)", "seamGapRepairMinGapSeconds", NumberKind::float64,
              [](A &a, const V &v) { a.gap = v.as<double>(); });
    return inputs;
}

// --- OfflineDiarizerConfig.h: the long constructor, withSpeakers, and the bounds' resolution.
std::vector<NumberInput> offlineConstructorInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h";
    std::vector<NumberInput> inputs;
    struct Arguments {
        double threshold = 0.6, fa = 0.07, fb = 0.8, window = 10;
        int rate = 16000;
        double step = 0.2;
        int batch = 32;
        double minSegment = 1, minGap = 0.1;
        float onset = 0.5f, offset = 0.5f;
        double on = 0, off = 0;
        int iterations = 20;
        double tolerance = 1e-4;
    };
    const auto parameter = [&](std::string name, std::string refusal, NumberKind kind,
                               std::function<void(Arguments &, const HostileValue &)> set,
                               std::vector<double> overflowing = {}) {
        inputs.push_back(
            {header, "OfflineDiarizerConfig(" + name + ")", std::move(refusal),
             "OfflineDiarizerConfig::validate", kind, std::move(overflowing), [set](const HostileValue &v) {
                 Arguments a;
                 set(a, v);
                 const OfflineDiarizerConfig config(a.threshold, a.fa, a.fb, a.window, a.rate, a.step,
                                                    a.batch, false, EmbeddingSkipStrategy::none(),
                                                    a.minSegment, a.minGap, true, a.onset, a.offset, a.on,
                                                    a.off, a.iterations, a.tolerance, std::nullopt);
                 config.validate();
                 if (config.samplesPerWindow() < 1 || config.samplesPerStep() < 1)
                     return unsound("a window or hop of no samples");
                 return sound();
             }});
    };
    using A = Arguments;
    using V = HostileValue;
    const auto real = NumberKind::float64;
    parameter("clusteringThreshold", "threshold", real,
              [](A &a, const V &v) { a.threshold = v.as<double>(); });
    parameter("Fa", "Fa", real, [](A &a, const V &v) { a.fa = v.as<double>(); });
    parameter("Fb", "Fb", real, [](A &a, const V &v) { a.fb = v.as<double>(); });
    parameter("windowDuration", "windowDurationSeconds", real,
              [](A &a, const V &v) { a.window = v.as<double>(); }, {1e15, 1e-9});
    parameter("sampleRate", "sampleRate|windowDurationSeconds", NumberKind::int32,
              [](A &a, const V &v) { a.rate = v.as<int>(); });
    parameter("segmentationStepRatio", "stepRatio", real, [](A &a, const V &v) { a.step = v.as<double>(); },
              {1e-300});
    parameter("embeddingBatchSize", "BatchSize", NumberKind::int32,
              [](A &a, const V &v) { a.batch = v.as<int>(); });
    parameter("minSegmentDuration", "minSegmentDuration", real,
              [](A &a, const V &v) { a.minSegment = v.as<double>(); });
    parameter("minGapDuration", "minGapDuration", real, [](A &a, const V &v) { a.minGap = v.as<double>(); });
    parameter("speechOnsetThreshold", "speechOnsetThreshold|speechOffsetThreshold", NumberKind::float32,
              [](A &a, const V &v) { a.onset = v.as<float>(); });
    parameter("speechOffsetThreshold", "speechOffsetThreshold", NumberKind::float32,
              [](A &a, const V &v) { a.offset = v.as<float>(); });
    parameter("segmentationMinDurationOn", "minDurationOn", real,
              [](A &a, const V &v) { a.on = v.as<double>(); });
    parameter("segmentationMinDurationOff", "minDurationOff", real,
              [](A &a, const V &v) { a.off = v.as<double>(); });
    parameter("maxVBxIterations", "maxVBxIterations", NumberKind::int32,
              [](A &a, const V &v) { a.iterations = v.as<int>(); });
    parameter("convergenceTolerance", "convergenceTolerance", real,
              [](A &a, const V &v) { a.tolerance = v.as<double>(); });
    const auto boundsSound = [](const OfflineDiarizerConfig &config, int embeddings) {
        const auto &c = config.clustering;
        const auto bounds =
            SpeakerCountConstraints::resolve(embeddings, c.numSpeakers, c.minSpeakers, c.maxSpeakers);
        const int most = std::max(embeddings, 1);
        if (!(bounds.minSpeakers >= 1 && bounds.minSpeakers <= bounds.maxSpeakers &&
              bounds.maxSpeakers <= most) ||
            (bounds.numSpeakers && !(*bounds.numSpeakers >= 1 && *bounds.numSpeakers <= most)))
            return unsound("bounds outside one to " + std::to_string(most) + " speakers");
        return sound();
    };
    inputs.push_back({header,
                      "withSpeakers(exactly)",
                      "exactly",
                      "SpeakerCountConstraints::resolve (clamped)",
                      NumberKind::int32,
                      {},
                      [boundsSound](const HostileValue &v) {
                          const auto config = OfflineDiarizerConfig().withSpeakers(v.as<int>());
                          config.validate();
                          return boundsSound(config, 5);
                      }});
    inputs.push_back({"DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h",
                      "resolve(numEmbeddings)",
                      "numEmbeddings",
                      "clamped into [1, numEmbeddings], at least 1",
                      NumberKind::int32,
                      {},
                      [boundsSound](const HostileValue &v) {
                          return boundsSound(OfflineDiarizerConfig().withSpeakers(2, 4), v.as<int>());
                      }});
    return inputs;
}

// --- DiarizerTimelineConfig.h: the constructor, the seconds setters and withSeconds, each followed by
// validate() and the lengths in seconds read back.
Outcome timelineLengthsFinite(const DiarizerTimelineConfig &config) {
    config.validate();
    for (const float seconds : {config.onsetPadSeconds(), config.offsetPadSeconds(), config.minDurationOn(),
                                config.minDurationOff()})
        if (!std::isfinite(seconds))
            return unsound("a length in seconds is not finite");
    return sound();
}

std::vector<NumberInput> timelineParameterInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h";
    const std::string check = "DiarizerTimelineConfig::validate / framesFromSeconds";
    std::vector<NumberInput> inputs;
    const auto row = [&](std::string input, std::string name, NumberKind kind,
                         std::function<DiarizerTimelineConfig(const HostileValue &)> make) {
        inputs.push_back(
            {header, std::move(input), std::move(name), check, kind, {}, [make](const HostileValue &v) {
                 return timelineLengthsFinite(make(v));
             }});
    };
    using C = DiarizerTimelineConfig;
    using V = HostileValue;
    const auto real = NumberKind::float32;
    const auto frames = NumberKind::int64;
    row("DiarizerTimelineConfig(onsetThreshold)", "onsetThreshold", real,
        [](const V &v) { return C(std::nullopt, std::nullopt, v.as<float>()); });
    row("DiarizerTimelineConfig(offsetThreshold)", "offsetThreshold", real,
        [](const V &v) { return C(std::nullopt, std::nullopt, 0.5f, v.as<float>()); });
    row("DiarizerTimelineConfig(onsetPadFrames)", "onsetPadFrames", frames,
        [](const V &v) { return C(std::nullopt, std::nullopt, 0.5f, 0.5f, v.as<std::int64_t>()); });
    row("DiarizerTimelineConfig(offsetPadFrames)", "offsetPadFrames", frames,
        [](const V &v) { return C(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, v.as<std::int64_t>()); });
    row("DiarizerTimelineConfig(minFramesOn)", "minFramesOn", frames,
        [](const V &v) { return C(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, v.as<std::int64_t>()); });
    row("DiarizerTimelineConfig(minFramesOff)", "minFramesOff", frames,
        [](const V &v) { return C(std::nullopt, std::nullopt, 0.5f, 0.5f, 0, 0, 0, v.as<std::int64_t>()); });
    const auto setter = [&](std::string function, std::string name, void (C::*set)(float)) {
        row(function + "(seconds)", name, real, [set](const V &v) {
            C config;
            (config.*set)(v.as<float>());
            return config;
        });
    };
    setter("setOnsetPadSeconds", "onsetPadSeconds", &C::setOnsetPadSeconds);
    setter("setOffsetPadSeconds", "offsetPadSeconds", &C::setOffsetPadSeconds);
    setter("setMinDurationOn", "minDurationOn", &C::setMinDurationOn);
    setter("setMinDurationOff", "minDurationOff", &C::setMinDurationOff);
    const auto seconds = [&](std::string parameter, int position) {
        row("withSeconds(" + parameter + ")", parameter, real, [position](const V &v) {
            float values[6] = {0.5f, 0.5f, 0, 0, 0, 0};
            values[position] = v.as<float>();
            return C::withSeconds(std::nullopt, std::nullopt, values[0], values[1], values[2], values[3],
                                  values[4], values[5]);
        });
    };
    seconds("onsetThreshold", 0);
    seconds("offsetThreshold", 1);
    seconds("onsetPadSeconds", 2);
    seconds("offsetPadSeconds", 3);
    seconds("minDurationOn", 4);
    seconds("minDurationOff", 5);
    inputs.push_back(
        {header, "framesFromSeconds(seconds)", "probeField", check, real, {1e30}, [](const V &v) {
             C::framesFromSeconds(v.as<float>(), 0.08f, "probeField");
             return sound();
         }});
    inputs.push_back({header,
                      "framesFromSeconds(frameDurationSeconds)",
                      "frameDurationSeconds|probeField",
                      check,
                      real,
                      {1e-30},
                      [](const V &v) {
                          C::framesFromSeconds(2.0f, v.as<float>(), "probeField");
                          return sound();
                      }});
    return inputs;
}

// --- VadSegment.h, VadSegmentationConfig.h: samples of a segment, and the thresholds of a config.
std::vector<NumberInput> vadParameterInputs() {
    const std::string segmentHeader = "DuzezorEduzu/VAD/VadSegment.h";
    const std::string check = "VadSegment (a rate of at least 1 whose product fits 64 bits)";
    std::vector<NumberInput> inputs;
    const auto sampleRow = [&](std::string function,
                               std::function<std::int64_t(const VadSegment &, int)> call) {
        inputs.push_back({segmentHeader,
                          function + "(sampleRate)",
                          "sampleRate",
                          check,
                          NumberKind::int32,
                          {},
                          [call](const HostileValue &v) {
                              // A segment of some 292 years: its end times the largest rate passes 64 bits.
                              for (const VadSegment &segment : {VadSegment(1.5, 2.5), VadSegment(0, 9.2e9)}) {
                                  const std::int64_t samples = call(segment, v.as<int>());
                                  if (samples < 0)
                                      return unsound("a negative sample index");
                              }
                              return sound();
                          }});
    };
    sampleRow("startSample", [](const VadSegment &s, int rate) { return s.startSample(rate); });
    sampleRow("endSample", [](const VadSegment &s, int rate) { return s.endSample(rate); });
    sampleRow("sampleCount", [](const VadSegment &s, int rate) { return s.sampleCount(rate); });
    const std::string configHeader = "DuzezorEduzu/VAD/VadSegmentationConfig.h";
    // The infinities mean "never speech" and "always speech"; only a NaN has no meaning.
    const auto thresholdsNumbers = [](const VadThresholds &t) {
        if (std::isnan(t.speech) || std::isnan(t.silence))
            return unsound("a threshold is NaN");
        return sound();
    };
    inputs.push_back({configHeader,
                      "thresholds(defaultThreshold)",
                      "defaultThreshold",
                      "NaN refused",
                      NumberKind::float32,
                      {},
                      [thresholdsNumbers](const HostileValue &v) {
                          return thresholdsNumbers(
                              VadSegmentationConfig::defaults().thresholds(v.as<float>()));
                      }});
    inputs.push_back({configHeader,
                      "effectiveNegativeThreshold(baseThreshold)",
                      "baseThreshold",
                      "NaN refused",
                      NumberKind::float32,
                      {},
                      [](const HostileValue &v) {
                          const float threshold =
                              VadSegmentationConfig::defaults().effectiveNegativeThreshold(v.as<float>());
                          return std::isnan(threshold) ? unsound("the threshold is NaN") : sound();
                      }});
    return inputs;
}

// --- HungarianAssignment.h and DiarizerChunkResult.h: indices and sizes into caller arrays.
std::vector<NumberInput> diarizerIndexInputs() {
    std::vector<NumberInput> inputs;
    inputs.push_back({"DuzezorEduzu/Diarizer/HungarianAssignment.h",
                      "solve(n)",
                      "n",
                      "solve (the matrix must hold n x n costs)",
                      NumberKind::int32,
                      {3, 4, 65536},
                      [](const HostileValue &v) {
                          const std::vector<std::int64_t> costs = {4, 1, 3, 2, 0, 5, 3, 2, 2};
                          const auto columns = HungarianAssignment::solve(costs, v.as<int>());
                          if (columns.size() != static_cast<std::size_t>(std::max(v.as<int>(), 0)))
                              return unsound("not one column per row");
                          for (const int column : columns)
                              if (column < 0 || column >= v.as<int>())
                                  return unsound("column " + std::to_string(column));
                          return sound();
                      }});
    const std::string header = "DuzezorEduzu/Diarizer/DiarizerChunkResult.h";
    const std::string check = "read as outside (0) unless inside the rows the array holds";
    // Two finalized and one tentative frame of two speakers; hostile counts claim more.
    const auto chunk = [](std::int64_t start, std::int64_t finalized, std::int64_t tentative) {
        return DiarizerChunkResult(start, {0.1f, 0.2f, 0.3f, 0.4f}, finalized, {0.5f, 0.6f}, tentative);
    };
    const auto inRange = [](float p) {
        return p >= 0 && p <= 0.6f ? sound() : unsound("probability " + std::to_string(p));
    };
    const auto row = [&](std::string input, NumberKind kind,
                         std::function<Outcome(const HostileValue &)> probe) {
        inputs.push_back({header, input, input, check, kind, {4611686018427387904.0}, std::move(probe)});
    };
    row("DiarizerChunkResult(startFrame)", NumberKind::int64, [=](const HostileValue &v) {
        return inRange(chunk(v.as<std::int64_t>(), 2, 1).probability(1, 1, 2));
    });
    row("DiarizerChunkResult(finalizedFrameCount)", NumberKind::int64, [=](const HostileValue &v) {
        const auto result = chunk(0, v.as<std::int64_t>(), 1);
        for (const std::int64_t frame : {std::int64_t{1}, std::int64_t{4611686018427387904}})
            if (const auto r = inRange(result.probability(1, frame, 2)); r.kind != Outcome::Kind::sound)
                return r;
        return sound();
    });
    row("DiarizerChunkResult(tentativeFrameCount)", NumberKind::int64, [=](const HostileValue &v) {
        const auto result = chunk(0, 2, v.as<std::int64_t>());
        for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{4611686018427387904}})
            if (const auto r = inRange(result.tentativeProbability(1, frame, 2));
                r.kind != Outcome::Kind::sound)
                return r;
        return sound();
    });
    for (const bool tentative : {false, true}) {
        const std::string function = tentative ? "tentativeProbability" : "probability";
        const auto read = [=](int speaker, std::int64_t frame, int speakers) {
            const auto result = chunk(0, std::numeric_limits<std::int64_t>::max(), 1);
            return tentative ? result.tentativeProbability(speaker, frame, speakers)
                             : result.probability(speaker, frame, speakers);
        };
        row(function + "(speaker)", NumberKind::int32,
            [=](const HostileValue &v) { return inRange(read(v.as<int>(), 0, 2)); });
        // As one frame of four speakers: a far frame times four wraps to the first row.
        row(function + "(frame)", NumberKind::int64, [=](const HostileValue &v) {
            const float p = read(1, v.as<std::int64_t>(), 4);
            const float expected =
                v.as<std::int64_t>() == 0 && !tentative ? 0.2f : 0.0f; // 2 values: no row of 4
            return p == expected ? sound() : unsound("probability " + std::to_string(p));
        });
        row(function + "(numSpeakers)", NumberKind::int32,
            [=](const HostileValue &v) { return inRange(read(0, 1, v.as<int>())); });
    }
    return inputs;
}

// --- Diarizer/Clustering/SegmentUpdate.h and SaturatingAdd.h: the shared arithmetic of speaker updates.
std::vector<NumberInput> speakerArithmeticInputs() {
    const std::string update = "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h";
    std::vector<NumberInput> inputs;
    const auto absentOrFinite = [](const auto &result, const std::string &name) {
        return result ? finiteResult(*result, name) : Outcome{Outcome::Kind::refused, name};
    };
    inputs.push_back(
        {update,
         "blend(alpha)",
         "alpha",
         "the weight and every blended value finite",
         NumberKind::float32,
         {3e38, 2, -1},
         [absentOrFinite](const HostileValue &v) {
             return absentOrFinite(SegmentUpdate::blend({1, -2}, {-3, 4}, v.as<float>()), "alpha");
         }});
    inputs.push_back({update,
                      "addedDuration(current)",
                      "current",
                      "each and the sum finite",
                      NumberKind::float32,
                      {},
                      [absentOrFinite](const HostileValue &v) {
                          return absentOrFinite(SegmentUpdate::addedDuration(v.as<float>(), 3.0e38f),
                                                "current");
                      }});
    inputs.push_back({update,
                      "addedDuration(segment)",
                      "segment",
                      "each and the sum finite",
                      NumberKind::float32,
                      {},
                      [absentOrFinite](const HostileValue &v) {
                          return absentOrFinite(SegmentUpdate::addedDuration(3.0e38f, v.as<float>()),
                                                "segment");
                      }});
    // A merged duration is the sum held inside the float range; a duration that is no number adds nothing.
    const auto mergedIsSound = [](float result, float first, float second) {
        const double a = std::isfinite(first) ? first : 0.0;
        const double b = std::isfinite(second) ? second : 0.0;
        const double held = std::clamp(a + b, -static_cast<double>(std::numeric_limits<float>::max()),
                                       static_cast<double>(std::numeric_limits<float>::max()));
        if (!std::isfinite(result))
            return unsound("a merged duration that is not finite");
        return result == static_cast<float>(held) ? sound() : unsound("a merged duration that is not the held sum");
    };
    for (const bool firstVaries : {true, false}) {
        const std::string name = firstVaries ? "first" : "second";
        inputs.push_back({update,
                          "mergedDuration(" + name + ")",
                          name,
                          "the sum held at the float range; a non-number adds nothing",
                          NumberKind::float32,
                          {3.0e38},
                          [=](const HostileValue &v) {
                              const float first = firstVaries ? v.as<float>() : 3.0e38f;
                              const float second = firstVaries ? 3.0e38f : v.as<float>();
                              return mergedIsSound(SegmentUpdate::mergedDuration(first, second), first, second);
                          }});
        const std::string utilities = "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h";
        const std::string durationName = firstVaries ? "speaker1Duration" : "speaker2Duration";
        inputs.push_back({utilities,
                          "mergeSpeakers(" + durationName + ")",
                          durationName,
                          "the merged duration held at the float range",
                          NumberKind::float32,
                          {3.0e38},
                          [=](const HostileValue &v) {
                              const std::vector<float> east{1, 0};
                              const RawEmbedding raw(UUID::random(), east, std::chrono::system_clock::now());
                              const float first = firstVaries ? v.as<float>() : 3.0e38f;
                              const float second = firstVaries ? 3.0e38f : v.as<float>();
                              const auto merged = SpeakerUtilities::mergeSpeakers({raw}, first, {raw}, second);
                              return mergedIsSound(merged.mergedDuration, first, second);
                          }});
    }
    const std::string saturating = "DuzezorEduzu/Diarizer/Clustering/SaturatingAdd.h";
    // The exact sum, held at the 64-bit ends.
    const auto saturates = [](std::int64_t a, std::int64_t b) {
        const __int128 exact = static_cast<__int128>(a) + b;
        const __int128 held = std::clamp<__int128>(exact, std::numeric_limits<std::int64_t>::min(),
                                                   std::numeric_limits<std::int64_t>::max());
        return saturatingAdd(a, b) == static_cast<std::int64_t>(held) ? sound() : unsound("a wrong sum");
    };
    for (const std::int64_t other :
         {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        inputs.push_back(
            {saturating,
             "saturatingAdd(a)",
             "a",
             "saturates",
             NumberKind::int64,
             {},
             [saturates, other](const HostileValue &v) { return saturates(v.as<std::int64_t>(), other); }});
        inputs.push_back(
            {saturating,
             "saturatingAdd(b)",
             "b",
             "saturates",
             NumberKind::int64,
             {},
             [saturates, other](const HostileValue &v) { return saturates(other, v.as<std::int64_t>()); }});
    }
    return inputs;
}

// --- Shared/Audio sample sources: copies at hostile offsets and counts from four samples into eight
// slots; what is copied must be the samples at the offset, the rest left as it was.
struct CopyRangeProbe : AudioSampleSource {
    int64_t sampleCount() const override { return 0; }
    void copySamples(float *, int64_t, int64_t) const override {}
    static CopyRange range(int64_t sampleCount, int64_t offset, int64_t count) {
        return copyRange(sampleCount, offset, count);
    }
};

Outcome copiedFromOffset(const AudioSampleSource &source, int64_t offset, int64_t count) {
    const std::vector<float> samples = {1, 2, 3, 4};
    std::vector<float> destination(8, -1.0f);
    source.copySamples(destination.data(), offset, count);
    const int64_t from = std::max<int64_t>(offset, 0);
    const int64_t copied = count <= 0 || from >= 4 ? 0 : std::min<int64_t>(4 - from, count);
    for (int64_t i = 0; i < 8; ++i) {
        const float expected = i < copied ? samples[static_cast<std::size_t>(from + i)] : -1.0f;
        if (destination[static_cast<std::size_t>(i)] != expected)
            return unsound("slot " + std::to_string(i) + " holds " +
                           std::to_string(destination[static_cast<std::size_t>(i)]));
    }
    return sound();
}

std::vector<NumberInput> sampleSourceInputs() {
    std::vector<NumberInput> inputs;
    const std::string check = "copyRange (clipped to the samples held)";
    const std::vector<float> samples = {1, 2, 3, 4};
    const auto copies = [&](std::string header, std::function<std::unique_ptr<AudioSampleSource>()> make) {
        inputs.push_back(
            {header,
             "copySamples(offset)",
             "offset",
             check,
             NumberKind::int64,
             {3, 4},
             [make](const HostileValue &v) { return copiedFromOffset(*make(), v.as<int64_t>(), 3); }});
        inputs.push_back(
            {header,
             "copySamples(count)",
             "count",
             check,
             NumberKind::int64,
             {3, 4, 5},
             [make](const HostileValue &v) { return copiedFromOffset(*make(), 1, v.as<int64_t>()); }});
    };
    copies("DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h",
           [samples] { return std::make_unique<ArrayAudioSampleSource>(samples); });
    static const std::vector<float> held = {1, 2, 3, 4};
    copies("DuzezorEduzu/Shared/Audio/SpanAudioSampleSource.h",
           [] { return std::make_unique<SpanAudioSampleSource>(std::span<const float>(held)); });
    // The interface's own contract, through the array source.
    copies("DuzezorEduzu/Shared/Audio/AudioSampleSource.h",
           [samples] { return std::make_unique<ArrayAudioSampleSource>(samples); });
    const std::string header = "DuzezorEduzu/Shared/Audio/AudioSampleSource.h";
    const auto rangeInside = [](int64_t sampleCount, int64_t offset, int64_t count) {
        const auto r = CopyRangeProbe::range(sampleCount, offset, count);
        if (r.count == 0)
            return sound();
        if (r.offset < 0 || r.count < 0 || r.count > count || r.offset > sampleCount - r.count)
            return unsound("a range past the samples");
        return sound();
    };
    inputs.push_back({header,
                      "copyRange(sampleCount)",
                      "sampleCount",
                      check,
                      NumberKind::int64,
                      {},
                      [rangeInside](const HostileValue &v) { return rangeInside(v.as<int64_t>(), 2, 3); }});
    inputs.push_back({header,
                      "copyRange(offset)",
                      "offset",
                      check,
                      NumberKind::int64,
                      {},
                      [rangeInside](const HostileValue &v) { return rangeInside(4, v.as<int64_t>(), 3); }});
    inputs.push_back({header,
                      "copyRange(count)",
                      "count",
                      check,
                      NumberKind::int64,
                      {},
                      [rangeInside](const HostileValue &v) { return rangeInside(4, 1, v.as<int64_t>()); }});
    return inputs;
}

// --- Diarizer/DiarizationDER.h: the frame step and the collar of the error measure.
std::vector<NumberInput> errorMeasureInputs() {
    const std::string header = "DuzezorEduzu/Diarizer/DiarizationDER.h";
    const std::string check =
        "compute (a finite step above 0, a collar not negative or NaN, under 2^28 frames)";
    const auto measured = [](double frameStep, double collar) {
        const DERResult result =
            DiarizationDER::compute({{"A", 0, 2}, {"B", 2, 4}}, {{"x", 0, 3}}, frameStep, collar);
        if (!std::isfinite(result.der) || result.der < 0)
            return unsound("an error rate of " + std::to_string(result.der));
        return sound();
    };
    // A step whose frame count for 4 s passes what the grid can hold (1e-9: 4e9 frames).
    return {{header,
             "compute(frameStep)",
             "frameStep",
             check,
             NumberKind::float64,
             {1e-9, 1e-300},
             [measured](const HostileValue &v) { return measured(v.as<double>(), 0); }},
            {header,
             "compute(collar)",
             "collar",
             check,
             NumberKind::float64,
             {},
             [measured](const HostileValue &v) { return measured(0.5, v.as<double>()); }}};
}

// Inputs found in the headers that have no rows yet, each with why.
const std::vector<std::string> notYetCovered = {
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.sampleRate -- read from a model folder, not "
    "passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.winLength -- read from a model folder, not "
    "passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.hopLength -- read from a model folder, not "
    "passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.nMels -- read from a model folder, not passed by "
    "a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.fMin -- read from a model folder, not passed by "
    "a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.fMax -- read from a model folder, not passed by "
    "a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.preemph -- read from a model folder, not passed "
    "by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.magPower -- read from a model folder, not passed "
    "by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.logZeroGuard -- read from a model folder, not "
    "passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.cmvnEpsilon -- read from a model folder, not "
    "passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.sampleRate -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.melFeatures -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.chunkMelFrames -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.chunkMs -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.preEncodeCache -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.totalMelFrames -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.vocabSize -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.blankIdx -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.encoderDim -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.decoderHidden -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.decoderLayers -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.numPrompts -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h: "
    "NemotronMultilingualStreamingConfig.defaultPromptId -- read from a model folder, not passed by a caller "
    "(the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.sampleRate -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.melFeatures -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.chunkMelFrames -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: NemotronStreamingConfig.chunkMs "
    "-- read from a model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.preEncodeCache -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.totalMelFrames -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.vocabSize -- read from a model folder, not passed by a caller (the model-folder "
    "sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.blankIdx -- read from a model folder, not passed by a caller (the model-folder "
    "sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.encoderDim -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.decoderHidden -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h: "
    "NemotronStreamingConfig.decoderLayers -- read from a model folder, not passed by a caller (the "
    "model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.leftFrames_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.chunkFrames_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.rightFrames_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.sampleRate_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.frameSamples_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.melFeatures_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.decoderLayers_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.decoderHidden_ -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.blankIdx_ -- read from a model folder, "
    "not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.maxSymbolsPerFrame_ -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.numSpeakers -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.preEncoderDims -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.subsamplingFactor -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.melFeatures -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.sampleRate -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.upsampleFactor -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.chunkLen -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.chunkLeftContext -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.chunkRightContext -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.fifoLen -- read from a model folder, "
    "not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.spkcacheLen -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.spkcacheUpdatePeriod -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.spkcacheSilFramesPerSpk -- read from "
    "a model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h: Nemotron3Config.maxIndex -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h: EmbeddedConfig.chunkLen -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h: EmbeddedConfig.chunkLeftContext -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h: EmbeddedConfig.chunkRightContext -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h: EmbeddedConfig.fifoLen -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h: EmbeddedConfig.spkcacheLen -- read from a model "
    "folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h: Supertonic3Config.AEConfig.sampleRate -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h: Supertonic3Config.AEConfig.baseChunkSize -- read from "
    "a model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h: Supertonic3Config.TTLConfig.chunkCompressFactor -- "
    "read from a model folder, not passed by a caller (the model-folder sweep)",
    "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h: Supertonic3Config.TTLConfig.latentDim -- read from a "
    "model folder, not passed by a caller (the model-folder sweep)",
};

std::vector<NumberInput> everyInput(OnlineModels &online, const std::filesystem::path &tokenizerFolder,
                                    const std::filesystem::path &silero, HostileHub &hub) {
    std::vector<NumberInput> all;
    for (auto list : {diarizerConfigInputs(online),
                      assignmentConfigInputs(),
                      speakerOperationInputs(),
                      timelineConfigInputs(),
                      offlineConfigInputs(),
                      vadSegmentationInputs(),
                      rescorerConfigInputs(tokenizerFolder),
                      postProcessingInputs(),
                      downloadConfigInputs(),
                      vadConfigInputs(silero),
                      sortformerConfigInputs(),
                      compressionSettingsInputs(),
                      offlineSortformerInputs(),
                      slidingWindowConfigInputs(),
                      asrConfigInputs(),
                      vocabSizeConfigInputs(),
                      customVocabularyInputs(tokenizerFolder),
                      downloadTransferInputs(hub),
                      speakerCountInputs(),
                      compressionStepInputs(),
                      sortformerConstructorInputs(),
                      stitchFrameCountInputs(),
                      slidingWindowConstructorInputs(slidingWindowConfigInputs()),
                      asrConstructorInputs(),
                      offlineConstructorInputs(),
                      timelineParameterInputs(),
                      vadParameterInputs(),
                      diarizerIndexInputs(),
                      speakerArithmeticInputs(),
                      sampleSourceInputs(),
                      errorMeasureInputs(),
                      duzezoreduzu_hostile_tts::ttsHostileInputs(),
                      duzezoreduzu_hostile_chatterbox::chatterboxSamplingInputs(),
                      duzezoreduzu_hostile_tts_more::ttsMoreHostileInputs(),
                      duzezoreduzu_hostile_remaining::remainingHostileInputs(),
                      diarizerSharedInputs(),
                      asrParameterInputs(),
                      duzezoreduzu_hostile_shared::sharedHostileInputs(hub.hub, hub.folder.path(), silero),
                      asrInstanceInputs()})
        all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    // Constructor parameters whose rows are the fields' own.
    for (const auto &row : vadSegmentationInputs())
        if (row.input != "VadSegmentationConfig.negativeThreshold_")
            all.push_back(sameRowsAs(row, "VadSegmentationConfig(" + row.name + ")"));
    // The timeline configuration's constructor parameters and checking setters take the fields' own rows.
    for (const auto &row : timelineConfigInputs()) {
        all.push_back(sameRowsAs(row, "DiarizerTimelineConfig." + row.name));
        all.push_back(sameRowsAs(row, "set" + std::string(1, static_cast<char>(std::toupper(row.name[0]))) +
                                          row.name.substr(1) + "(value)"));
    }
    all.push_back(sameRowsAs(vocabSizeConfigInputs().front(), "rescorerConfig(forVocabSize)"));
    return all;
}

class HostileNumbersTest : public ::testing::Test {
protected:
    OnlineModels online;
    HostileHub hub;
    test_support::TempFolder tokenizer{"hostile-tokenizer"};
    std::filesystem::path silero = vadtest::writeSileroModel(tokenizer.path());
    void SetUp() override {
        test_support::writeBpeTokenizerJson(tokenizer.path(), test_support::letterBpeTokenizer());
    }
};

TEST_F(HostileNumbersTest, EveryInputRefusesByNameOrGivesASoundResult) {
    const auto failures =
        test_support::hostile::failedRows(everyInput(online, tokenizer.path(), silero, hub));
    for (const auto &failure : failures)
        ADD_FAILURE() << failure;
}

TEST_F(HostileNumbersTest, EverySettingsFieldOfThePublicHeadersHasRows) {
    const auto root = test_support::hostile::sourceRoot();
    auto found = test_support::hostile::settingsFields(root, {"DuzezorEduzu"});
    ASSERT_GT(found.size(), 100u) << "the headers were not found under " << root;
    // Every numeric parameter of every function the library's headers declare, by value or by reference.
    const auto headers = test_support::hostile::headersUnder(root, "DuzezorEduzu");
    for (const auto &parameters : {test_support::hostile::functionParameters(root, headers),
                                   test_support::hostile::referenceParameters(root, headers)})
        for (const auto &parameter : parameters)
            if (std::find(found.begin(), found.end(), parameter) == found.end())
                found.push_back(parameter);
    auto waiting = notYetCovered;
    const auto listed =
        test_support::hostile::listedLines(root / "tests/DuzezorEduzu/HostileNumbersNotYetCovered.txt");
    waiting.insert(waiting.end(), listed.begin(), listed.end());
    for (const auto &failure : test_support::hostile::coverageFailures(
             found, everyInput(online, tokenizer.path(), silero, hub), waiting))
        ADD_FAILURE() << failure;
}

} // namespace duzezoreduzu_hostile_numbers
