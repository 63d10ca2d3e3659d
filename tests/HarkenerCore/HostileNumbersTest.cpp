#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/CorrectionRule.h"
#include "HarkenerCore/FrameEnergy.h"
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/PauseShortening.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/SampleStore.h"
#include "HarkenerCore/Segmenter.h"
#include "tests/support/HostileNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every numeric parameter of the transcription core's public functions, tried with hostile values. A
// function whose header is not in the table yet is listed below with its parameters, so the list only
// shrinks.
namespace harkener_core_hostile_numbers {

using namespace HarkenerCore;
using test_support::hostile::finiteResult;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

// Two seconds at 16 kHz: speech, a pause, speech.
std::vector<float> twoWords() {
    std::vector<float> samples(32000, 0.0f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (i < 12000 || i >= 20000)
            samples[i] = 0.2f * std::sin(0.3f * static_cast<float>(i));
    return samples;
}
const std::vector<SampleRange> twoRanges = {{0, 12000}, {20000, 32000}};

// The pieces must cover what they were cut from: never empty for audio with speech, every sample finite.
Outcome soundPieces(const std::vector<std::vector<float>> &pieces) {
    if (pieces.empty())
        return unsound("no pieces");
    for (const auto &piece : pieces)
        if (auto r = finiteResult(piece, "piece"); r.kind != Outcome::Kind::sound)
            return r;
    return sound();
}

std::vector<NumberInput> segmenterInputs() {
    const std::string header = "HarkenerCore/Segmenter.h";
    const auto piecesWith = [](int rate, double maxSeconds, double minSeconds) {
        const auto samples = twoWords();
        const auto ranges = Segmenter::pieces(samples, rate, maxSeconds, minSeconds);
        if (ranges.empty() || ranges.front().lower != 0 ||
            ranges.back().upper != static_cast<int64_t>(samples.size()))
            return unsound("the pieces do not cover the samples");
        return sound();
    };
    const std::string check = "Segmenter::requireCutLengths";
    return {
        {header, "pieces(sampleRate)", "sampleRate", check, NumberKind::int32, {},
         [=](const HostileValue &v) { return piecesWith(v.as<int>(), 1.0, 0.5); }},
        {header, "pieces(maxSeconds)", "maxSeconds", check, NumberKind::float64, {1e15},
         [=](const HostileValue &v) { return piecesWith(16000, v.as<double>(), 0.5); }},
        {header, "pieces(minSeconds)", "minSeconds", check, NumberKind::float64, {},
         [=](const HostileValue &v) { return piecesWith(16000, 1.0, v.as<double>()); }},
        {header, "requireCutLengths(sampleRate)", "sampleRate", check, NumberKind::int32, {},
         [](const HostileValue &v) {
             Segmenter::requireCutLengths(v.as<int>(), 1.0, 0.5);
             return sound();
         }},
        {header, "requireCutLengths(maxSeconds)", "maxSeconds", check, NumberKind::float64, {},
         [](const HostileValue &v) {
             Segmenter::requireCutLengths(16000, v.as<double>(), 0.5);
             return sound();
         }},
        {header, "requireCutLengths(minSeconds)", "minSeconds", check, NumberKind::float64, {},
         [](const HostileValue &v) {
             Segmenter::requireCutLengths(16000, 1.0, v.as<double>());
             return sound();
         }},
    };
}

std::vector<NumberInput> audioPrepInputs() {
    const std::string header = "HarkenerCore/AudioPrep.h";
    const auto cut = [](int rate, double maxSeconds, double minSeconds, double maxPause) {
        return soundPieces(AudioPrep::pieces(twoWords(), twoRanges, rate, maxSeconds, minSeconds, maxPause));
    };
    const auto ranges = [](int rate, double maxSeconds, double minSeconds, double maxPause) {
        const auto cuts = AudioPrep::pieceRanges(twoWords(), twoRanges, rate, maxSeconds, minSeconds, maxPause);
        return cuts.empty() ? unsound("no pieces") : sound();
    };
    const std::string check = "AudioPrep::pieces (Segmenter::requireCutLengths, PauseShortening)";
    std::vector<NumberInput> inputs = {
        {header, "levelVolume(sampleRate)", "sampleRate", "FrameEnergy::frameLength", NumberKind::int32, {},
         [](const HostileValue &v) { return finiteResult(AudioPrep::levelVolume(twoWords(), v.as<int>()), "levelled"); }},
    };
    for (const auto &[name, function] :
         std::vector<std::pair<std::string, std::function<Outcome(int, double, double, double)>>>{{"pieces", cut},
                                                                                                 {"pieceRanges", ranges}}) {
        const auto f = function;
        inputs.push_back({header, name + "(sampleRate)", "sampleRate", check, NumberKind::int32, {},
                          [f](const HostileValue &v) { return f(v.as<int>(), 1.0, 0.5, 0.3); }});
        inputs.push_back({header, name + "(maxSeconds)", "maxSeconds", check, NumberKind::float64, {},
                          [f](const HostileValue &v) { return f(16000, v.as<double>(), 0.5, 0.3); }});
        inputs.push_back({header, name + "(minSeconds)", "minSeconds", check, NumberKind::float64, {},
                          [f](const HostileValue &v) { return f(16000, 1.0, v.as<double>(), 0.3); }});
        inputs.push_back({header, name + "(maxPause)", "maxPause", check, NumberKind::float64, {1e15},
                          [f](const HostileValue &v) { return f(16000, 1.0, 0.5, v.as<double>()); }});
    }
    return inputs;
}

std::vector<NumberInput> frameEnergyInputs() {
    const std::string header = "HarkenerCore/FrameEnergy.h";
    return {
        // Its callers measure nothing with a frame of no samples.
        {header, "frameLength(sampleRate)", "sampleRate", "frameLength (callers skip frames below 1)",
         NumberKind::int32, {},
         [](const HostileValue &v) {
             return FrameEnergy::frameLength(v.as<int>()) == v.whole / 50 ? sound() : unsound("not a fiftieth");
         }},
        {header, "meanSquares(frameLength)", "frameLength", "meanSquares (no complete frame, none)", NumberKind::int64,
         {},
         [](const HostileValue &v) {
             const auto means = FrameEnergy::meanSquares(twoWords(), v.as<int64_t>());
             for (const float m : means)
                 if (!std::isfinite(m))
                     return unsound("a mean that is not finite");
             return sound();
         }},
        {header, "orderStatistic(index)", "index", "orderStatistic (inside the values)", NumberKind::size, {},
         [](const HostileValue &v) {
             return finiteResult(FrameEnergy::orderStatistic({3, 1, 2}, v.as<std::size_t>()), "statistic");
         }},
    };
}

std::vector<NumberInput> pieceTimelineInputs() {
    const std::string header = "HarkenerCore/PieceTimeline.h";
    const auto timeline = [] { return PieceTimeline::shortened(twoRanges, 16000, 0.3); };
    return {
        {header, "identity(length)", "length", "identity (0 or less, empty)", NumberKind::int64, {},
         [](const HostileValue &v) {
             const auto t = PieceTimeline::identity(v.as<int64_t>());
             return t.count >= 0 ? sound() : unsound("a negative length");
         }},
        {header, "shortened(sampleRate)", "sampleRate", "PauseShortening::walk", NumberKind::int32, {},
         [](const HostileValue &v) {
             const auto t = PieceTimeline::shortened(twoRanges, v.as<int>(), 0.3);
             return t.count >= 24000 && t.count <= 32000 ? sound() : unsound("a length of " + std::to_string(t.count));
         }},
        {header, "shortened(maxPause)", "maxPause", "PauseShortening::walk", NumberKind::float64, {1e15},
         [](const HostileValue &v) {
             const auto t = PieceTimeline::shortened(twoRanges, 16000, v.as<double>());
             return t.count >= 24000 && t.count <= 32000 ? sound() : unsound("a length of " + std::to_string(t.count));
         }},
        {header, "original(position)", "position", "original (clamped into the audio)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto p = timeline().original(v.as<int64_t>());
             return p >= 0 && p <= 32000 ? sound() : unsound("position " + std::to_string(p));
         }},
        {header, "originalEnd(end)", "end", "originalEnd (clamped into the audio)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto p = timeline().originalEnd(v.as<int64_t>());
             return p >= 0 && p <= 32000 ? sound() : unsound("end " + std::to_string(p));
         }},
        {header, "extract(lo)", "lo", "extract (clamped into the timeline)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto samples = twoWords();
             const auto part = timeline().extract(samples, v.as<int64_t>(), 1000);
             return part.size() <= 1000 ? sound() : unsound("more samples than asked for");
         }},
        {header, "extract(hi)", "hi", "extract (clamped into the timeline)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto samples = twoWords();
             const auto part = timeline().extract(samples, 0, v.as<int64_t>());
             return part.size() <= 32000 ? sound() : unsound("more samples than the audio holds");
         }},
    };
}

std::vector<NumberInput> pauseShorteningInputs() {
    const std::string header = "HarkenerCore/PauseShortening.h";
    const auto walked = [](int rate, double maxPause) {
        int64_t total = 0;
        PauseShortening::walk(twoRanges, rate, maxPause, [&](int64_t, int64_t count) { total += count; },
                              [](int64_t, int64_t) {});
        return total >= 24000 && total <= 32000 ? sound() : unsound("walked " + std::to_string(total));
    };
    return {
        {header, "walk(sampleRate)", "sampleRate", "walk", NumberKind::int32, {},
         [=](const HostileValue &v) { return walked(v.as<int>(), 0.3); }},
        {header, "walk(maxPause)", "maxPause", "walk", NumberKind::float64, {1e15},
         [=](const HostileValue &v) { return walked(16000, v.as<double>()); }},
    };
}

std::vector<NumberInput> smallerInputs() {
    const auto stored = [] {
        auto store = std::make_unique<SampleStore>();
        store->append(twoWords());
        store->discard(1000);
        return store;
    };
    return {
        {"HarkenerCore/CorrectionRule.h", "addedCount(count)", "count", "addedCount (saturating)", NumberKind::int64, {},
         [](const HostileValue &v) {
             const auto sum = CorrectionRule::addedCount(v.as<int64_t>(), 1);
             return sum >= v.whole || sum == INT64_MAX ? sound() : unsound("the count went down");
         }},
        {"HarkenerCore/CorrectionRule.h", "addedCount(more)", "more", "addedCount (saturating)", NumberKind::int64, {},
         [](const HostileValue &v) {
             const auto sum = CorrectionRule::addedCount(INT64_MAX - 1, v.as<int64_t>());
             return (v.whole >= 0) == (sum >= INT64_MAX - 1) ? sound() : unsound("the sum wrapped");
         }},
        {"HarkenerCore/HarkenerEngine.h", "livePauseIn(windowCount)", "windowCount", "livePauseIn (cut inside the input)",
         NumberKind::int64, {},
         [](const HostileValue &v) {
             const auto cut = HarkenerEngine::livePauseIn(twoRanges, v.as<int64_t>(), 32000);
             return !cut || (*cut > 0 && *cut < 32000) ? sound() : unsound("a cut at " + std::to_string(*cut));
         }},
        {"HarkenerCore/HarkenerEngine.h", "livePauseIn(inputCount)", "inputCount", "livePauseIn (cut inside the input)",
         NumberKind::int64, {},
         [](const HostileValue &v) {
             const auto cut = HarkenerEngine::livePauseIn(twoRanges, 32000, v.as<int64_t>());
             return !cut || (*cut > 0 && *cut < std::max<int64_t>(v.whole, 1)) ? sound()
                                                                                : unsound("a cut at " + std::to_string(*cut));
         }},
        {"HarkenerCore/SampleStore.h", "samples(from)", "from", "samples (clipped to the kept part)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             return stored()->samples(v.as<int64_t>(), 32000).size() <= 31000 ? sound() : unsound("too many samples");
         }},
        {"HarkenerCore/SampleStore.h", "samples(to)", "to", "samples (clipped to the kept part)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             return stored()->samples(0, v.as<int64_t>()).size() <= 31000 ? sound() : unsound("too many samples");
         }},
        {"HarkenerCore/SampleStore.h", "discard(before)", "before", "discard (never beyond the end)", NumberKind::int64, {},
         [=](const HostileValue &v) {
             auto store = stored();
             store->discard(v.as<int64_t>());
             return store->base() >= 1000 && store->base() <= 32000 ? sound()
                                                                     : unsound("base " + std::to_string(store->base()));
         }},
    };
}

std::vector<NumberInput> everyInput() {
    std::vector<NumberInput> all;
    for (auto list : {segmenterInputs(), audioPrepInputs(), frameEnergyInputs(), pieceTimelineInputs(),
                      pauseShorteningInputs(), smallerInputs()})
        all.insert(all.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    return all;
}

// Every header of the core, found in its folder.
std::vector<std::string> coreHeaders() {
    std::vector<std::string> headers;
    const auto root = test_support::hostile::sourceRoot();
    for (const auto &entry : std::filesystem::recursive_directory_iterator(root / "HarkenerCore"))
        if (entry.path().extension() == ".h")
            headers.push_back(std::filesystem::relative(entry.path(), root).generic_string());
    return headers;
}

const std::vector<std::string> notYetCovered = {
    "HarkenerCore/AudioRecorder.h: toModelRate(sampleRate) -- rows need the capture stand-in; not written yet",
    "HarkenerCore/AudioRecorder.h: samples(from) -- rows need the capture stand-in; not written yet",
    "HarkenerCore/AudioRecorder.h: samples(to) -- rows need the capture stand-in; not written yet",
    "HarkenerCore/AudioRecorder.h: discard(before) -- rows need the capture stand-in; not written yet",
    "HarkenerCore/FileAudioSource.h: FileAudioSource(speed) -- rows need an audio file; not written yet",
    "HarkenerCore/FileAudioSource.h: FileAudioSource(loops) -- rows need an audio file; not written yet",
    "HarkenerCore/FileAudioSource.h: samples(from) -- rows need an audio file; not written yet",
    "HarkenerCore/FileAudioSource.h: samples(to) -- rows need an audio file; not written yet",
    "HarkenerCore/FileAudioSource.h: discard(before) -- rows need an audio file; not written yet",
    "HarkenerCore/FileAudioSource.h: learnLength(frames) -- private member",
    "HarkenerCore/CorrectionLearning.h: alignWithin(maxEdits) -- rows not written yet",
    "HarkenerCore/WAVFile.h: write(sampleRate) -- rows need a file; not written yet",
    "HarkenerCore/WordRunIndex.h: forEachWord(n) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: mapFrom(firstEdit) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: mapFrom(position) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: mapThrough(position) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: mayHold(word) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: replaced(insertedLength) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: starts(word) -- rows not written yet",
    "HarkenerCore/WordRunIndex.h: startsCost(word) -- rows not written yet",
    "HarkenerCore/LiveAudioSource.h: samples(from) -- an interface: its implementations have the rows",
    "HarkenerCore/LiveAudioSource.h: samples(to) -- an interface: its implementations have the rows",
    "HarkenerCore/LiveAudioSource.h: discard(before) -- an interface: its implementations have the rows",
    "HarkenerCore/PieceTimeline.h: add(from) -- private member",
    "HarkenerCore/PieceTimeline.h: add(length) -- private member",
    "HarkenerCore/SampleStore.h: reserve(total) -- a huge total allocates at once: rows need a child under an "
    "address-space limit; not written yet",
    "HarkenerCore/SoundKeyBuilder.h: feed(stage) -- private member",
    "HarkenerCore/TermDictionary.h: bestMatch(i) -- private member",
    "HarkenerCore/TermDictionary.h: addSpokenCandidates(n) -- private member",
    "HarkenerCore/TermDictionary.h: addExactCandidates(n) -- private member",
    "HarkenerCore/TermDictionary.h: addExactCandidates(seen) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByPart(n) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByPart(keyLength) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByPart(seen) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByPart(pooled) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByEnds(n) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByEnds(keyLength) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByEnds(seen) -- private member",
    "HarkenerCore/TermDictionary.h: addNearCandidatesByEnds(pooled) -- private member",
    "HarkenerCore/TermDictionary.h: takeIntoPool(term) -- private member",
    "HarkenerCore/TermDictionary.h: takeIntoPool(seen) -- private member",
    "HarkenerCore/TermDictionary.h: takeIntoPool(pooled) -- private member",
    "HarkenerCore/TermDictionary.h: termPlain(t) -- private member",
    "HarkenerCore/TermDictionary.h: nearBit(partHash) -- private member",
    "HarkenerCore/TermDictionary.h: nearBit(length) -- private member",
    "HarkenerCore/TermDictionary.h: mayBeNear(partHash) -- private member",
    "HarkenerCore/TermDictionary.h: mayBeNear(length) -- private member",
};

TEST(HarkenerCoreHostileNumbersTest, EveryInputRefusesByNameOrGivesASoundResult) {
    for (const auto &failure : test_support::hostile::failedRows(everyInput()))
        ADD_FAILURE() << failure;
}

TEST(HarkenerCoreHostileNumbersTest, EveryNumericParameterOfThePublicHeadersHasRows) {
    const auto found = test_support::hostile::functionParameters(test_support::hostile::sourceRoot(), coreHeaders());
    ASSERT_FALSE(found.empty());
    for (const auto &failure : test_support::hostile::coverageFailures(found, everyInput(), notYetCovered))
        ADD_FAILURE() << failure;
}

} // namespace harkener_core_hostile_numbers
