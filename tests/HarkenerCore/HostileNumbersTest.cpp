#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/AudioRecorder.h"
#include "HarkenerCore/CorrectionLearning.h"
#include "HarkenerCore/CorrectionRule.h"
#include "HarkenerCore/FileAudioSource.h"
#include "HarkenerCore/FrameEnergy.h"
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/PauseShortening.h"
#include "HarkenerCore/PieceTimeline.h"
#include "HarkenerCore/SampleStore.h"
#include "HarkenerCore/Segmenter.h"
#include "HarkenerCore/WAVFile.h"
#include "HarkenerCore/WordRunIndex.h"
#include "platform/sys/ManualClock.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/KillRounds.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// A capture that delivers what the test hands it, at 16 kHz mono, on the test's thread.
class HostileRowsCapture final : public platform::audio::AudioInput {
public:
    platform::audio::AudioFormat open() override { return {}; }
    void start(BufferHandler handler) override { handler_ = std::move(handler); }
    void stop() override { handler_ = nullptr; }
    std::optional<std::string> failure() const override { return std::nullopt; }
    void setOnEnd(EndHandler) override {}
    void deliver(const std::vector<float> &samples) {
        auto buffer = platform::audio::PCMBuffer::make({}, samples.size());
        std::copy(samples.begin(), samples.end(), buffer->floatChannelData(0));
        buffer->setFrameLength(static_cast<uint32_t>(samples.size()));
        if (handler_)
            handler_(*buffer);
    }

private:
    BufferHandler handler_;
};

// A live source holding part of `twoWords`, its first 1000 samples discarded, and what it holds.
struct HeldSource {
    std::shared_ptr<LiveAudioSource> source;
    int64_t count;
};

// The three calls every live source has, on a source that holds samples: bounds far outside are
// clipped to the kept part, and a discard never goes past the end.
std::vector<NumberInput> liveSourceInputs(const std::string &header, const std::function<HeldSource()> &held) {
    const std::string check = "the store's clipping";
    return {
        {header, "samples(from)", "from", check, NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto h = held();
             return static_cast<int64_t>(h.source->samples(v.as<int64_t>(), h.count).size()) <= h.count - 1000
                        ? sound()
                        : unsound("more samples than are kept");
         }},
        {header, "samples(to)", "to", check, NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto h = held();
             return static_cast<int64_t>(h.source->samples(0, v.as<int64_t>()).size()) <= h.count - 1000
                        ? sound()
                        : unsound("more samples than are kept");
         }},
        {header, "discard(before)", "before", check, NumberKind::int64, {},
         [=](const HostileValue &v) {
             const auto h = held();
             h.source->discard(v.as<int64_t>());
             const auto left = h.source->samples(0, INT64_MAX);
             return h.source->sampleCount() == h.count && static_cast<int64_t>(left.size()) <= h.count - 1000
                        ? sound()
                        : unsound("the count or the kept samples changed wrongly");
         }},
    };
}

std::vector<NumberInput> recorderInputs() {
    const std::string header = "HarkenerCore/AudioRecorder.h";
    // One second of tone at the given rate, converted: nothing for a rate that is no rate, else about
    // a second at 16 kHz.
    const auto converted = [](double rate) {
        const std::vector<float> second = twoWords();
        const std::vector<float> in(second.begin(), second.begin() + 16000);
        const auto out = AudioRecorder::toModelRate(in, rate);
        const double expected = 16000.0 * 16000.0 / rate;
        if (out.empty())
            return !(rate >= 1) || rate > platform::audio::AudioFormat::kMaximumSampleRate ? sound()
                                                                                           : unsound("nothing for a usable rate");
        if (std::fabs(static_cast<double>(out.size()) - expected) > 64 + 0.01 * expected)
            return unsound(std::to_string(out.size()) + " samples, not about " + std::to_string(expected));
        return finiteResult(out, "converted");
    };
    std::vector<NumberInput> inputs = {
        {header, "toModelRate(sampleRate)", "sampleRate", "toModelRate (nothing for an unusable rate)",
         NumberKind::float64, {1e-300, 0.5, 1e15},
         [=](const HostileValue &v) { return converted(v.as<double>()); }},
    };
    for (auto &input : liveSourceInputs(header, [] {
             auto capture = std::make_unique<HostileRowsCapture>();
             HostileRowsCapture *feed = capture.get();
             auto recorder = std::make_shared<AudioRecorder>(std::nullopt, std::move(capture));
             recorder->start();
             feed->deliver(twoWords());
             recorder->stop();
             recorder->discard(1000);
             return HeldSource{recorder, recorder->sampleCount()};
         }))
        inputs.push_back(std::move(input));
    return inputs;
}

// A 16 kHz mono file of `twoWords`, written once per process.
const std::filesystem::path &replayFile() {
    static const test_support::TempFolder folder("hostile-replay");
    static const std::filesystem::path file = [] {
        const auto path = folder.path() / "two-words.wav";
        WAVFile::write(twoWords(), 16000, path);
        return path;
    }();
    return file;
}

std::vector<NumberInput> fileReplayInputs() {
    const std::string header = "HarkenerCore/FileAudioSource.h";
    // Two seconds after start at the given speed and loops: at most the total, and the file's length
    // (or the total, when smaller) for any speed of at least 1.
    const auto replayed = [](double speed, int loops) {
        platform::sys::ManualClock clock;
        FileAudioSource source(replayFile(), speed, loops, std::nullopt, clock);
        source.start();
        clock.advance(std::chrono::seconds(2));
        const int64_t count = source.sampleCount();
        const int64_t total = std::max(loops, 0) * int64_t{32000};
        if (source.total() != total)
            return unsound("a total of " + std::to_string(source.total()));
        if (!(speed > 0) && total > 0 && count == 0)
            return unsound("a replay that never feeds, so it is never done");
        if (count > total || (speed >= 1 && count < std::min<int64_t>(total, 32000)))
            return unsound(std::to_string(count) + " samples fed of " + std::to_string(total));
        return sound();
    };
    std::vector<NumberInput> inputs = {
        {header, "FileAudioSource(speed)", "speed", "the constructor (a positive finite number)",
         NumberKind::float64, {1e-300},
         [=](const HostileValue &v) { return replayed(v.as<double>(), 1); }},
        // Negative loops replay nothing, as 0 does: done at once.
        {header, "FileAudioSource(loops)", "loops", "the constructor (none below 0), the total saturates",
         NumberKind::int32, {},
         [=](const HostileValue &v) { return replayed(20, v.as<int>()); }},
    };
    for (auto &input : liveSourceInputs(header, [] {
             // The clock outlives the source it drives.
             struct Replay {
                 platform::sys::ManualClock clock;
                 std::unique_ptr<FileAudioSource> source;
             };
             auto replay = std::make_shared<Replay>();
             replay->source = std::make_unique<FileAudioSource>(replayFile(), 1, 1, std::nullopt, replay->clock);
             replay->source->start();
             replay->clock.advance(std::chrono::seconds(5));
             replay->source->sampleCount();
             replay->source->discard(1000);
             return HeldSource{std::shared_ptr<LiveAudioSource>(replay, replay->source.get()),
                               replay->source->sampleCount()};
         }))
        inputs.push_back(std::move(input));
    return inputs;
}

std::vector<NumberInput> writerAndTextInputs() {
    const auto words = [](const char *text) {
        std::vector<std::string> out;
        for (const auto &token : CorrectionLearning::tokens(text))
            out.push_back(token.key);
        return out;
    };
    const std::vector<std::string> before = words("the quick brown fox jumps");
    const std::vector<std::string> after = words("the quick red fox jumped");
    // "alpha beta alpha gamma": alpha (word 0) at 0 and 11; "beta" (6..10) is then replaced.
    const auto indexed = [] {
        static const WordRunIndex::Vocabulary vocabulary = [] {
            WordRunIndex::Vocabulary v;
            v.add(u"alpha");
            return v;
        }();
        return WordRunIndex(vocabulary, icu::UnicodeString(u"alpha beta alpha gamma"));
    };
    const std::string words_ = "HarkenerCore/WordRunIndex.h";
    return {
        {"HarkenerCore/WAVFile.h", "write(sampleRate)", "sample rate|sampleRate",
         "write (0 to 2^31-1, the byte rate fits the header)", NumberKind::int32, {},
         [](const HostileValue &v) {
             const test_support::TempFolder folder("hostile-wav");
             WAVFile::write({0.5f, -0.5f}, v.as<int>(), folder.path() / "a.wav");
             return std::filesystem::file_size(folder.path() / "a.wav") == 48 ? sound() : unsound("not 48 bytes");
         }},
        // Two words changed: an alignment for a budget of 2 and more, none below.
        {"HarkenerCore/CorrectionLearning.h", "alignWithin(maxEdits)", "maxEdits", "alignWithin (a budget, never a size)",
         NumberKind::size, {},
         [=](const HostileValue &v) {
             const auto aligned = CorrectionLearning::alignWithin(before, after, v.as<std::size_t>());
             if (v.unsignedWhole < 2)
                 return aligned ? unsound("an alignment within fewer edits than it needs") : sound();
             return aligned && *aligned == CorrectionLearning::align(before, after) ? sound()
                                                                                      : unsound("not align's alignment");
         }},
        {words_, "replaced(insertedLength)", "insertedLength", "replaced (0 or more, the insertions fit a text)",
         NumberKind::int32, {},
         [=](const HostileValue &v) {
             auto index = indexed();
             const int32_t length = v.as<int32_t>();
             index.replaced({{6, 10}}, length, {});
             const auto starts = index.starts(0);
             // The second alpha moves by the insertion less the 4 units replaced, if the text can hold it.
             std::vector<int32_t> expected = {0};
             if (int64_t{11} - 4 + length <= INT32_MAX)
                 expected.push_back(11 - 4 + length);
             return starts == expected ? sound() : unsound("starts that are not where the words are");
         }},
        {words_, "mayHold(word)", "word", "a word number it does not know is not held", NumberKind::uint32, {},
         [=](const HostileValue &v) {
             return indexed().mayHold(v.as<uint32_t>()) == (v.unsignedWhole == 0) ? sound() : unsound("wrong");
         }},
        {words_, "starts(word)", "word", "a word number it does not know has no starts", NumberKind::uint32, {},
         [=](const HostileValue &v) {
             const auto starts = indexed().starts(v.as<uint32_t>());
             return starts == (v.unsignedWhole == 0 ? std::vector<int32_t>{0, 11} : std::vector<int32_t>{})
                        ? sound()
                        : unsound("wrong starts");
         }},
        {words_, "startsCost(word)", "word", "a word number it does not know costs nothing", NumberKind::uint32, {},
         [=](const HostileValue &v) {
             return indexed().startsCost(v.as<uint32_t>()) == (v.unsignedWhole == 0 ? 2u : 0u) ? sound()
                                                                                                : unsound("wrong cost");
         }},
    };
}

// Making room allocates at once, so each value runs in a child whose address space may grow by
// 256 MB: room for gigabytes must be refused by name, not taken.
NumberInput sampleStoreReserveInput() {
    return {"HarkenerCore/SampleStore.h", "reserve(total)", "total", "reserve (room that cannot be made)",
            NumberKind::int64, {double(int64_t{1} << 33)},
            [](const HostileValue &v) {
                const int64_t total = v.as<int64_t>();
                const auto outcome = test_support::runLimited(
                    [total] {
                        SampleStore store;
                        store.append(twoWords());
                        store.discard(1000);
                        store.reserve(total);
                        store.append(twoWords());
                        return std::to_string(store.count()) + " " + std::to_string(store.samples(0, INT64_MAX).size());
                    },
                    std::size_t{256} << 20, std::chrono::seconds(20));
                using Kind = test_support::LimitedOutcome::Kind;
                if (outcome.kind == Kind::refused)
                    return Outcome{Outcome::Kind::refused, outcome.text};
                if (outcome.kind != Kind::result)
                    return unsound(outcome.describe());
                return outcome.text == "64000 63000" ? sound() : unsound("holds " + outcome.text);
            }};
}

std::vector<NumberInput> everyInput() {
    std::vector<NumberInput> all;
    for (auto list : {segmenterInputs(), audioPrepInputs(), frameEnergyInputs(), pieceTimelineInputs(),
                      pauseShorteningInputs(), smallerInputs(), recorderInputs(), fileReplayInputs(),
                      writerAndTextInputs()})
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
    "HarkenerCore/FileAudioSource.h: learnLength(frames) -- private member",
    "HarkenerCore/LiveHarkener.h: enqueue(first) -- private member",
    "HarkenerCore/WordRunIndex.h: forEachWord(n) -- the length of the buffer it is given, as memcpy's: a length "
    "past the buffer cannot be checked, and its callers pass a string's own length",
    "HarkenerCore/WordRunIndex.h: mapFrom(firstEdit) -- private member",
    "HarkenerCore/WordRunIndex.h: mapFrom(position) -- private member",
    "HarkenerCore/WordRunIndex.h: mapThrough(position) -- private member",
    "HarkenerCore/LiveAudioSource.h: samples(from) -- an interface: its implementations have the rows",
    "HarkenerCore/LiveAudioSource.h: samples(to) -- an interface: its implementations have the rows",
    "HarkenerCore/LiveAudioSource.h: discard(before) -- an interface: its implementations have the rows",
    "HarkenerCore/PieceTimeline.h: add(from) -- private member",
    "HarkenerCore/PieceTimeline.h: add(length) -- private member",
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

TEST(HarkenerCoreHostileNumbersTest, RoomTheStoreCannotMakeIsRefusedByName) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    // The children are forked: this process must not run threads of its own.
    if (test_support::rerunKillTestInFreshProcess())
        return;
    for (const auto &failure : test_support::hostile::failedRows({sampleStoreReserveInput()}))
        ADD_FAILURE() << failure;
}

TEST(HarkenerCoreHostileNumbersTest, EveryNumericParameterOfThePublicHeadersHasRows) {
    const auto root = test_support::hostile::sourceRoot();
    auto found = test_support::hostile::functionParameters(root, coreHeaders());
    for (auto &byReference : test_support::hostile::referenceParameters(root, coreHeaders()))
        found.push_back(std::move(byReference));
    ASSERT_FALSE(found.empty());
    auto inputs = everyInput();
    inputs.push_back(sampleStoreReserveInput());
    // Every input with rows is one the headers show: the enumeration misses none the table knows of.
    for (const auto &input : inputs)
        EXPECT_NE(std::find(found.begin(), found.end(), input.header + ": " + input.input), found.end())
            << input.header << ": " << input.input << " is not found in its header";
    for (const auto &failure : test_support::hostile::coverageFailures(found, inputs, notYetCovered))
        ADD_FAILURE() << failure;
}

} // namespace harkener_core_hostile_numbers
