// The finite-extremes rows of the entries that keep, blend or copy what they are given rather than run a
// model on it: the online speaker database and its helpers, speaker segments, the diarizer timeline and
// its chunks, the decision head's outputs, the top-K language filter and the audio stores. A value kept
// as given must come back as given; a computed one (a unit vector, a distance, a choice) must be the
// one taken in double precision.
#include "DuzezorEduzu/Decision/DedA1Ravuz/DedA1RavuzOutput.h"
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerCreationResult.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"
#include "DuzezorEduzu/Diarizer/DiarizerChunkResult.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"
#include "DuzezorEduzu/Shared/Audio/AudioStream.h"
#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace finite_extremes_stored {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;

constexpr auto key = &finite_extremes::parameterKey;

std::string clustering(const std::string &header) {
    return "Diarizer/Clustering/" + header;
}

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

Outcome fault(const std::string &what) {
    return {std::nullopt, 0, what};
}

// The input name of an entry that has no refusal: no text of a fault holds it, so any fault fails.
constexpr const char *neverRefuses = "(an entry that has no refusal)";

// A speaker embedding's worth of values, not all of one sign; `phase` turns it to another direction.
std::vector<float> embedding256(double phase = 0.2) {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.05f * static_cast<float>(std::sin(0.37 * static_cast<double>(i) + phase));
    return values;
}

std::vector<float> cleanEmbedding() {
    return embedding256();
}

std::vector<double> exactUnit(const std::vector<float> &x) {
    double squares = 0;
    for (const float v : x)
        squares += static_cast<double>(v) * v;
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = x[i] / std::sqrt(squares);
    return out;
}

double exactCosineDistance(const std::vector<float> &a, const std::vector<float> &b) {
    const auto ua = exactUnit(a), ub = exactUnit(b);
    double dot = 0;
    for (std::size_t i = 0; i < ua.size(); ++i)
        dot += ua[i] * ub[i];
    return 1 - std::clamp(dot, -1.0, 1.0);
}

// The direction of `given`, or why `got` is not it.
std::optional<std::string> notTheDirectionOf(const std::vector<float> &given, const std::vector<float> &got) {
    if (got.size() != given.size())
        return "holds " + std::to_string(got.size()) + " values for " + std::to_string(given.size());
    const auto exact = exactUnit(given);
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!(std::fabs(got[i] - exact[i]) <= 1e-4))
            return "value " + std::to_string(i) + " is " + std::to_string(got[i]) + " where the unit vector has " +
                   std::to_string(exact[i]);
    return std::nullopt;
}

// A unit vector of the given direction, as the full result.
Outcome unitOf(const std::vector<float> &given, const std::vector<float> &got) {
    if (const auto wrong = notTheDirectionOf(given, got))
        return fault(*wrong);
    return values(got, given.size());
}

// Values kept exactly as given.
Outcome keptAsGiven(const std::vector<float> &given, const std::vector<float> &got) {
    if (got != given)
        return fault("the values kept differ from those given");
    return values(got, given.size());
}

// A distance the entry reports, against the one taken in double precision.
std::optional<std::string> notTheDistance(float got, const std::vector<float> &a, const std::vector<float> &b) {
    const double exact = exactCosineDistance(a, b);
    if (!(std::fabs(got - exact) <= 1e-3))
        return "gave the distance " + std::to_string(got) + " where the exact one is " + std::to_string(exact);
    return std::nullopt;
}

// The sum of squares above 0.01 in exact arithmetic: what "usable" means for a finite embedding.
bool exactlyUsable(const std::vector<float> &embedding) {
    double squares = 0;
    for (const float v : embedding)
        squares += static_cast<double>(v) * v;
    return squares > 0.01;
}

const auto now = std::chrono::system_clock::now;

// A database holding two speakers of known directions, "1" and "2".
SpeakerManager twoSpeakers() {
    SpeakerManager manager(0.65f, 0.45f, 1.0f, 2.0f);
    manager.upsertSpeaker("1", std::nullopt, embedding256(0.2), 5.0f, {}, 1, std::nullopt, std::nullopt);
    manager.upsertSpeaker("2", std::nullopt, embedding256(1.9), 5.0f, {}, 1, std::nullopt, std::nullopt);
    return manager;
}

Speaker storedSpeaker() {
    Speaker speaker("7", "Ada", embedding256(1.1), 4.0f);
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), embedding256(1.1), now()));
    return speaker;
}

// Every stored speaker's direction and duration, and the distances a clean query finds: all finite,
// and each distance the exact one.
Outcome databaseAfter(const SpeakerManager &manager) {
    std::vector<float> numbers;
    const std::vector<float> query = embedding256(0.7);
    for (const auto &speaker : manager.getSpeakerList()) {
        numbers.insert(numbers.end(), speaker.currentEmbedding.begin(), speaker.currentEmbedding.end());
        numbers.push_back(speaker.duration);
    }
    const std::size_t stored = numbers.size();
    for (const auto &match : manager.findMatchingSpeakers(query, 2.0f)) {
        const auto speaker = manager.getSpeaker(match.id);
        if (const auto wrong = notTheDistance(match.distance, query, speaker->currentEmbedding))
            return fault("speaker " + match.id + ": " + *wrong);
        numbers.push_back(match.distance);
    }
    if (numbers.size() != stored + manager.speakerCount())
        return fault("a clean query matched " + std::to_string(numbers.size() - stored) + " of " +
                     std::to_string(manager.speakerCount()) + " speakers at the largest distance");
    return values(numbers, numbers.size());
}

std::vector<Entry> clusteringEntries() {
    return {
        {"RawEmbedding (normalised)",
         {key(clustering("RawEmbedding.h"), "RawEmbedding(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) { return unitOf(given, RawEmbedding(UUID::random(), given, now()).embedding()); }},
        {"RawEmbedding::stored",
         {key(clustering("RawEmbedding.h"), "stored(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             return keptAsGiven(given, RawEmbedding::stored(UUID::random(), given, now()).embedding());
         }},
        {"SendableSpeaker (as given)",
         {key(clustering("SendableSpeaker.h"), "SendableSpeaker(mainEmbedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             return keptAsGiven(given, SendableSpeaker(7, "Ada", 3.0f, given, now(), now()).mainEmbedding());
         }},
        {"Speaker (normalised)",
         {key(clustering("Speaker.h"), "Speaker(currentEmbedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) { return unitOf(given, Speaker("7", "Ada", given, 3.0f).currentEmbedding); }},
        {"Speaker::isUsableEmbedding",
         {key(clustering("Speaker.h"), "isUsableEmbedding(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             if (Speaker::isUsableEmbedding(given) != exactlyUsable(given))
                 return fault(std::string("called ") + (exactlyUsable(given) ? "unusable" : "usable") +
                              " an embedding whose sum of squares says otherwise");
             return values({1.0f}, 1);
         }},
        {"Speaker::updateMainEmbedding",
         {key(clustering("Speaker.h"), "updateMainEmbedding(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             // A usable segment is folded in: the record's duration grows by the segment's, and its
             // embedding stays a unit vector.
             Speaker speaker = storedSpeaker();
             speaker.updateMainEmbedding(2.0f, given, UUID::random(), 0.9f);
             if (speaker.duration != 6.0f || speaker.rawEmbeddings.size() != 2)
                 return fault("a usable segment was dropped: duration " + std::to_string(speaker.duration) +
                              ", " + std::to_string(speaker.rawEmbeddings.size()) + " history entries");
             std::vector<float> numbers = speaker.currentEmbedding;
             const auto &added = speaker.rawEmbeddings.back().embedding();
             if (const auto wrong = notTheDirectionOf(given, added))
                 return fault("the history entry " + *wrong);
             numbers.insert(numbers.end(), added.begin(), added.end());
             return values(numbers, 2 * given.size());
         }},
        {"SpeakerCreationParams (as given)",
         {key(clustering("SpeakerCreationResult.h"), "SpeakerCreationParams(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             return keptAsGiven(given, SpeakerCreationParams("7", std::nullopt, 3.0f, given, now(), now()).embedding);
         }},
        {"SpeakerManager::assignSpeaker",
         {key(clustering("SpeakerManager.h"), "assignSpeaker(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             // Near speaker 1 (the clean case) or far from both: joined or created, never dropped.
             SpeakerManager manager = twoSpeakers();
             const auto assigned = manager.assignSpeaker(given, 3.0f);
             if (!assigned)
                 return fault("a finite embedding of a long segment was assigned to no speaker");
             // The record's embedding is a unit vector (its own direction).
             if (const auto wrong = notTheDirectionOf(assigned->currentEmbedding, assigned->currentEmbedding))
                 return fault(*wrong);
             return databaseAfter(manager);
         }},
        {"SpeakerManager::findSpeaker",
         {key(clustering("SpeakerManager.h"), "findSpeaker(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const SpeakerManager manager = twoSpeakers();
             const auto match = manager.findSpeaker(given, 2.0f);
             if (!match.id)
                 return fault("no speaker within the largest distance");
             if (const auto wrong = notTheDistance(match.distance, given, manager.getSpeaker(*match.id)->currentEmbedding))
                 return fault(*wrong);
             for (const auto &id : {"1", "2"})
                 if (exactCosineDistance(given, manager.getSpeaker(id)->currentEmbedding) <
                     exactCosineDistance(given, manager.getSpeaker(*match.id)->currentEmbedding) - 1e-4)
                     return fault(std::string("speaker ") + id + " is closer than the one found");
             return values({match.distance}, 1);
         }},
        {"SpeakerManager::findMatchingSpeakers",
         {key(clustering("SpeakerManager.h"), "findMatchingSpeakers(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const SpeakerManager manager = twoSpeakers();
             std::vector<float> numbers;
             for (const auto &match : manager.findMatchingSpeakers(given, 2.0f)) {
                 if (const auto wrong =
                         notTheDistance(match.distance, given, manager.getSpeaker(match.id)->currentEmbedding))
                     return fault("speaker " + match.id + ": " + *wrong);
                 numbers.push_back(match.distance);
             }
             return values(numbers, 2);
         }},
        {"SpeakerManager::upsertSpeaker",
         {key(clustering("SpeakerManager.h"), "upsertSpeaker(currentEmbedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             // Over a stored speaker (kept as given) and as a new one (normalised): the database still
             // answers a clean query with exact distances.
             SpeakerManager manager = twoSpeakers();
             manager.upsertSpeaker("1", std::nullopt, given, 5.0f, {}, 2, std::nullopt, std::nullopt);
             manager.upsertSpeaker("9", std::nullopt, given, 5.0f, {}, 1, std::nullopt, std::nullopt);
             if (manager.speakerCount() != 3)
                 return fault("the upserted speaker is missing");
             return databaseAfter(manager);
         }},
        {"SpeakerUtilities::addRawEmbedding",
         {key(clustering("SpeakerUtilities.h"), "addRawEmbedding(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const std::vector<RawEmbedding> history{RawEmbedding(UUID::random(), embedding256(1.1), now())};
             const auto added = SpeakerUtilities::addRawEmbedding(history, UUID::random(), given, now());
             if (!added)
                 return fault("a finite embedding of full magnitude was refused");
             return unitOf(given, added->updated.back().embedding());
         }},
        {"SpeakerUtilities::createSpeaker, validateSpeakerCreation",
         {key(clustering("SpeakerUtilities.h"), "createSpeaker(embedding)"),
          key(clustering("SpeakerUtilities.h"), "validateSpeakerCreation(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             // Long enough for a speaker of its own.
             const auto validated = SpeakerUtilities::validateSpeakerCreation("7", std::nullopt, 5.0f, given);
             const auto created = SpeakerUtilities::createSpeaker("7", std::nullopt, 5.0f, given);
             if (!validated.isSuccess() || !created)
                 return fault("a finite embedding of full magnitude was refused: " +
                              (validated.reason() ? *validated.reason() : std::string("createSpeaker")));
             if (const auto wrong = notTheDirectionOf(given, validated.params()->embedding))
                 return fault("validated: " + *wrong);
             return unitOf(given, created->currentEmbedding);
         }},
        {"SpeakerUtilities::findClosestSpeaker",
         {key(clustering("SpeakerUtilities.h"), "findClosestSpeaker(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const std::vector<Speaker> candidates{Speaker("1", std::nullopt, embedding256(0.2)),
                                                   Speaker("2", std::nullopt, embedding256(1.9))};
             const auto closest = SpeakerUtilities::findClosestSpeaker(given, candidates);
             if (!closest.speaker)
                 return fault("no closest speaker");
             double best = 3;
             for (const auto &candidate : candidates)
                 best = std::min(best, exactCosineDistance(given, candidate.currentEmbedding));
             if (!(std::fabs(closest.distance - best) <= 1e-3))
                 return fault("gave the distance " + std::to_string(closest.distance) + " where the closest is " +
                              std::to_string(best));
             return values({closest.distance}, 1);
         }},
        {"SpeakerUtilities::updateSpeakerWithSegment (segment)",
         {key(clustering("SpeakerUtilities.h"), "updateSpeakerWithSegment(segmentEmbedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const auto updated = SpeakerUtilities::updateSpeakerWithSegment(
                 embedding256(1.1), {}, 4.0f, 2.0f, given, UUID::random(), 0.9f, 1.0f);
             if (!updated || !updated->updatedMainEmbedding)
                 return fault("a finite segment embedding of full magnitude was dropped");
             if (const auto wrong = notTheDirectionOf(given, updated->updatedRawEmbeddings.back().embedding()))
                 return fault("the history entry " + *wrong);
             return values(*updated->updatedMainEmbedding, given.size());
         }},
        {"SpeakerUtilities::updateSpeakerWithSegment (current)",
         {key(clustering("SpeakerUtilities.h"), "updateSpeakerWithSegment(currentMainEmbedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             const auto updated = SpeakerUtilities::updateSpeakerWithSegment(
                 given, {}, 4.0f, 2.0f, embedding256(1.1), UUID::random(), 0.9f, 1.0f);
             if (!updated || !updated->updatedMainEmbedding)
                 return fault("a segment was dropped for a finite current embedding");
             return values(*updated->updatedMainEmbedding, given.size());
         }},
        {"TimedSpeakerSegment (as given)",
         {key("Diarizer/Core/TimedSpeakerSegment.h", "TimedSpeakerSegment(embedding)")},
         neverRefuses,
         cleanEmbedding,
         [](std::vector<float> given) {
             return refusedOr([&] { return keptAsGiven(given, TimedSpeakerSegment("1", given, 1.0f, 2.5f, 0.9f).embedding()); });
         }},
    };
}

// --- Predictions: four slots of 80 ms frames, speaker 0 speaking in the middle.
constexpr int slots = 4;

std::vector<float> predictions() {
    std::vector<float> rows(slots * 60, 0.05f);
    for (std::size_t frame = 20; frame < 40; ++frame)
        rows[frame * slots] = 0.9f;
    return rows;
}

// Every segment's times and activity: finite, and a segment per run above the onset.
void appendSegments(const std::vector<DiarizerSegment> &segments, std::vector<float> &numbers) {
    for (const auto &segment : segments)
        numbers.insert(numbers.end(), {segment.startTime(), segment.endTime(), segment.activity});
}

Outcome timelineAfter(const DiarizerTimeline &timeline, const std::vector<float> &given) {
    std::vector<float> numbers;
    for (const auto &[slot, speaker] : timeline.speakers()) {
        appendSegments(speaker->finalizedSegments(), numbers);
        appendSegments(speaker->tentativeSegments(), numbers);
    }
    const bool speech = std::any_of(given.begin(), given.end(), [](float p) { return p > 0.5f; });
    if (numbers.empty() == speech)
        return fault(speech ? "no segment for a run of speech" : "a segment where nothing passes the onset");
    auto kept = timeline.finalizedPredictions();
    const auto tentative = timeline.tentativePredictions();
    kept.insert(kept.end(), tentative.begin(), tentative.end());
    if (kept != given)
        return fault("the rows kept differ from those given");
    numbers.insert(numbers.end(), kept.begin(), kept.end());
    return values(numbers, numbers.size());
}

// One row per way a timeline takes predictions, under both ways of reading activity.
Entry timelineEntry(const std::string &name, const std::vector<std::string> &covers,
                    Outcome (*run)(const std::vector<float> &, const DiarizerTimelineConfig &)) {
    return {name, covers, "predictions", predictions, [run](std::vector<float> given) {
                std::vector<float> numbers;
                for (const auto type : {DiarizerActivityType::sigmoids, DiarizerActivityType::logits}) {
                    const DiarizerTimelineConfig config(slots, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, type);
                    const Outcome outcome = refusedOr([&] { return run(given, config); });
                    if (!outcome.values)
                        return outcome;
                    numbers.insert(numbers.end(), outcome.values->begin(), outcome.values->end());
                }
                return values(numbers, numbers.size());
            }};
}

std::vector<float> firstRows(const std::vector<float> &all, std::size_t rows) {
    return {all.begin(), all.begin() + static_cast<std::ptrdiff_t>(rows * slots)};
}

std::vector<float> laterRows(const std::vector<float> &all, std::size_t rows) {
    return {all.begin() + static_cast<std::ptrdiff_t>(rows * slots), all.end()};
}

std::vector<Entry> predictionEntries() {
    const std::string timeline = "Diarizer/DiarizerTimeline.h";
    return {
        {"DiarizerChunkResult (as given)",
         {key("Diarizer/DiarizerChunkResult.h", "DiarizerChunkResult(finalizedPredictions)"),
          key("Diarizer/DiarizerChunkResult.h", "DiarizerChunkResult(tentativePredictions)")},
         "predictions",
         predictions,
         [](std::vector<float> given) {
             const DiarizerChunkResult chunk(0, given, 60, given, 60);
             std::vector<float> read;
             for (std::int64_t frame = 0; frame < 60; ++frame)
                 for (int slot = 0; slot < slots; ++slot)
                     read.push_back(chunk.probability(slot, frame, slots));
             std::vector<float> tentative;
             for (std::int64_t frame = 0; frame < 60; ++frame)
                 for (int slot = 0; slot < slots; ++slot)
                     tentative.push_back(chunk.tentativeProbability(slot, frame, slots));
             if (tentative != read)
                 return fault("the tentative rows read back differ from the finalized ones");
             return keptAsGiven(given, read);
         }},
        timelineEntry("DiarizerTimeline (all predictions)", {key(timeline, "DiarizerTimeline(allPredictions)")},
                      [](const std::vector<float> &given, const DiarizerTimelineConfig &config) {
                          const DiarizerTimeline built(given, config, false);
                          return timelineAfter(built, given);
                      }),
        timelineEntry("DiarizerTimeline (finalized and tentative)",
                      {key(timeline, "DiarizerTimeline(finalizedPredictions)"),
                       key(timeline, "DiarizerTimeline(tentativePredictions)")},
                      [](const std::vector<float> &given, const DiarizerTimelineConfig &config) {
                          const DiarizerTimeline built(firstRows(given, 30), laterRows(given, 30), config, false);
                          return timelineAfter(built, given);
                      }),
        timelineEntry("DiarizerTimeline::addPredictions",
                      {key(timeline, "addPredictions(finalizedPredictions)"),
                       key(timeline, "addPredictions(tentativePredictions)")},
                      [](const std::vector<float> &given, const DiarizerTimelineConfig &config) {
                          DiarizerTimeline built(config);
                          built.addPredictions(firstRows(given, 30), laterRows(given, 30));
                          return timelineAfter(built, given);
                      }),
        timelineEntry("DiarizerTimeline::rebuild",
                      {key(timeline, "rebuild(finalizedPredictions)"), key(timeline, "rebuild(tentativePredictions)")},
                      [](const std::vector<float> &given, const DiarizerTimelineConfig &config) {
                          DiarizerTimeline built(predictions(), config, false);
                          built.rebuild(firstRows(given, 30), laterRows(given, 30), true, false);
                          return timelineAfter(built, given);
                      }),
    };
}

// --- The decision head: 32 slots of which the first 20 are live, so the middle values are live ones.
constexpr int liveOptions = 20;

std::vector<float> decisionLogits() {
    std::vector<float> logits(32, 0.0f);
    for (int i = 0; i < liveOptions; ++i)
        logits[static_cast<std::size_t>(i)] = 0.1f * static_cast<float>(i % 7) - 0.2f;
    return logits;
}

std::vector<float> decisionProbabilities() {
    std::vector<float> probabilities(32, 0.0f);
    std::fill_n(probabilities.begin(), liveOptions, 1.0f / liveOptions);
    return probabilities;
}

// The live probabilities: a softmax that sums to 1, its choice the first largest logit.
Outcome decision(const DedA1RavuzOutput &output) {
    const auto best = std::max_element(output.logits.begin(), output.logits.end()) - output.logits.begin();
    if (output.selectedIndex != best)
        return fault("chose " + std::to_string(output.selectedIndex) + " where the largest logit is " +
                     std::to_string(best));
    double sum = 0;
    for (const float p : output.probabilities)
        sum += p;
    if (!(std::fabs(sum - 1) <= 1e-4))
        return fault("the probabilities sum to " + std::to_string(sum));
    return values(output.probabilities, liveOptions);
}

// --- Top-K candidates of two scripts: the Latin ones are the preferred.
const Vocabulary &topKVocabulary() {
    static const Vocabulary vocabulary = [] {
        Vocabulary pieces;
        for (int id = 0; id < 16; ++id)
            pieces[id] = id % 2 == 0 ? "\xE2\x96\x81word" + std::to_string(id) : "\xD0\xB4\xD0\xB0";
        return pieces;
    }();
    return vocabulary;
}

Outcome topKChoice(const std::vector<float> &logits) {
    std::vector<int> ids(logits.size());
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<int>(i);
    const auto choice = TokenLanguageFilter::filterTopK(ids, logits, topKVocabulary(), Script::latin);
    if (!choice)
        return fault("no Latin candidate chosen");
    std::size_t best = 0;
    for (std::size_t i = 0; i < logits.size(); i += 2)
        if (logits[i] > logits[best])
            best = i;
    if (choice->tokenId != static_cast<int>(best))
        return fault("chose " + std::to_string(choice->tokenId) + " where the best Latin one is " +
                     std::to_string(best));
    double largest = logits[0], sum = 0;
    for (const float v : logits)
        largest = std::max<double>(largest, v);
    for (const float v : logits)
        sum += std::exp(static_cast<double>(v) - largest);
    const double exact = std::exp(static_cast<double>(logits[best]) - largest) / sum;
    if (!(std::fabs(choice->probability - exact) <= 1e-4))
        return fault("gave the probability " + std::to_string(choice->probability) + " where the exact one is " +
                     std::to_string(exact));
    return values({static_cast<float>(choice->tokenId), choice->probability}, 2);
}

// --- Audio stores.
std::vector<float> tone(std::size_t count) {
    return testsupport::makeTone(440.0, 16000.0, static_cast<int>(count), 0.3f);
}

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"finite-extremes-stored"};
    return shared;
}

// A stream of half-second chunks given the samples and then a clean block: every sample comes out as
// given, or the block is refused by name and the stream goes on with the next.
Outcome streamed(const std::vector<float> &given) {
    AudioStream stream(0.5, std::nullopt, 0.0, AudioStreamChunkingStrategy::useFixedSkip,
                       AudioStreamStartupStrategy::waitForFullChunk, 16000.0);
    std::vector<float> out;
    stream.bind([&out](const std::vector<float> &chunk, double) { out.insert(out.end(), chunk.begin(), chunk.end()); });
    const std::vector<float> clean = tone(given.size());
    std::optional<std::string> refusal;
    try {
        stream.write(given);
    } catch (const std::exception &error) {
        refusal = error.what();
    }
    stream.write(clean);
    std::vector<float> expected = refusal ? clean : given;
    if (!refusal)
        expected.insert(expected.end(), clean.begin(), clean.end());
    if (out != expected)
        return fault(std::string("the chunks differ from the samples written") + (refusal ? " after a refusal" : ""));
    if (refusal)
        return fault(*refusal);
    return values(out, expected.size());
}

Outcome diskCopied(const std::vector<float> &given) {
    const auto file = folder().path() / "samples.raw";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(given.data()),
                  static_cast<std::streamsize>(given.size() * sizeof(float)));
    }
    const auto source = DiskBackedAudioSampleSource::map(file);
    const auto n = static_cast<std::int64_t>(given.size());
    std::vector<float> whole(given.size()), pieces(given.size());
    source.copySamples(whole.data(), 0, n);
    source.copySamples(pieces.data(), 0, n / 2 + 1);
    source.copySamples(pieces.data() + n / 2 + 1, n / 2 + 1, n - n / 2 - 1);
    if (pieces != whole)
        return fault("the samples read in two pieces differ from those read whole");
    return keptAsGiven(given, whole);
}

Outcome aneCopied(const std::vector<float> &given) {
    ANEMemoryOptimizer memory;
    platform::coreml::MLMultiArray destination({1, static_cast<std::int64_t>(given.size()) + 8},
                                               platform::coreml::MLMultiArrayDataType::Float32);
    std::fill_n(destination.dataPointer<float>(), destination.count(), 7.0f);
    memory.optimizedCopy(given, destination, 4, true);
    const float *data = destination.dataPointer<float>();
    if (!std::all_of(data, data + 4, [](float v) { return v == 7.0f; }) ||
        !std::all_of(data + 4 + given.size(), data + destination.count(), [](float v) { return v == 0.0f; }))
        return fault("the copy reached outside its place");
    return keptAsGiven(given, std::vector<float>(data + 4, data + 4 + given.size()));
}

std::vector<Entry> otherEntries() {
    return {
        {"DedA1RavuzOutput (logits)",
         {key("Decision/DedA1Ravuz/DedA1RavuzOutput.h", "DedA1RavuzOutput(allLogits)")},
         "logits",
         decisionLogits,
         [](std::vector<float> given) {
             return refusedOr([&] { return decision(DedA1RavuzOutput(given, decisionProbabilities(), liveOptions)); });
         }},
        {"DedA1RavuzOutput (probabilities)",
         {key("Decision/DedA1Ravuz/DedA1RavuzOutput.h", "DedA1RavuzOutput(allRawProbabilities)")},
         // The text of this refusal is fixed: "Probabilities must be between zero and one".
         "Probabilities",
         decisionProbabilities,
         [](std::vector<float> given) {
             return refusedOr([&] {
                 const DedA1RavuzOutput output(decisionLogits(), given, liveOptions);
                 if (output.rawProbabilities != std::vector<float>(given.begin(), given.begin() + liveOptions))
                     return fault("the model's probabilities reported differ from those given");
                 return decision(output);
             });
         }},
        {"TokenLanguageFilter::filterTopK",
         {key("Shared/ASR/TokenLanguageFilter.h", "filterTopK(topKLogits)")},
         "topKLogits",
         [] {
             std::vector<float> logits(16);
             for (std::size_t i = 0; i < logits.size(); ++i)
                 logits[i] = 2.0f - 0.25f * static_cast<float>(i);
             return logits;
         },
         topKChoice},
        {"AudioStream::write",
         {key("Shared/Audio/AudioStream.h", "write(samples)")},
         "Audio sample",
         [] { return tone(8000); },
         streamed},
        {"DiskBackedAudioSampleSource::copySamples",
         {key("Shared/Audio/DiskBackedAudioSampleSource.h", "copySamples(destination)")},
         "Audio sample",
         [] { return tone(4000); },
         [](std::vector<float> given) { return refusedOr([&] { return diskCopied(given); }); }},
        {"ANEMemoryOptimizer::optimizedCopy",
         {key("Shared/ModelIO/ANEMemoryOptimizer.h", "optimizedCopy(source)")},
         "source",
         [] { return tone(1000); },
         [](std::vector<float> given) { return refusedOr([&] { return aneCopied(given); }); }},
    };
}

} // namespace finite_extremes_stored

std::vector<finite_extremes::Entry> finite_extremes::storedValueEntries() {
    using namespace finite_extremes_stored;
    std::vector<Entry> entries = clusteringEntries();
    for (auto more : {predictionEntries(), otherEntries()})
        entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}

namespace finite_extremes_stored {

TEST(FiniteExtremeStoredValueRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::storedValueEntries());
}

} // namespace finite_extremes_stored
