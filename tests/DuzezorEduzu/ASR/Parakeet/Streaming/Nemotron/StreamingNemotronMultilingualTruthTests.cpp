// The multilingual recogniser against a known truth: recordings drawn at random, whose words and their
// times are known, heard through every road a streaming caller takes (pieces of any size, changing within
// the stream; a finish and carrying on; a reset and the same manager again) must give back the words in
// order, once each, at their times within one encoder step.
//
// The tone-coded encoder hears a tone in mel band b as code b; the script makes code b one word. Seeds:
// a fixed handful here; HARKENER_TRUTH_SEEDS replaces them, with a comma list of seeds ("17," is one) or
// a bare count of random ones ("200"). A failing seed is printed as the setting that replays it.
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Manager = DuzezorEduzu::StreamingNemotronMultilingualAsrManager;
using DuzezorEduzu::TokenTiming;

constexpr double kStep = 0.08; // one encoder frame
constexpr double kRate = 16000.0;

// The bands that are words: every other band of the kit's codes (10 to 31), so a tone's edge that makes
// a neighbour band the loudest is no word, and only bands whose tone no neighbour shares.
const std::vector<int> &truthBands() {
    static const std::vector<int> bands = [] {
        std::vector<int> found;
        for (int band = 10; band <= 30; band += 2)
            if (streamingkit::bandFrequency(band - 1) < streamingkit::bandFrequency(band) &&
                streamingkit::bandFrequency(band) < streamingkit::bandFrequency(band + 1))
                found.push_back(band);
        return found;
    }();
    return bands;
}

// A band is one word: every second one a single piece, the others a piece and its continuation.
bool truthTwoPieces(int band) {
    const auto &bands = truthBands();
    return (std::find(bands.begin(), bands.end(), band) - bands.begin()) % 2 != 0;
}

std::vector<int> truthTokens(int band) {
    return truthTwoPieces(band) ? std::vector<int>{2 * band, 2 * band + 1} : std::vector<int>{2 * band};
}

std::string truthText(int band) {
    std::string text = "w" + std::to_string(2 * band);
    if (truthTwoPieces(band))
        text += "p" + std::to_string(2 * band + 1);
    return text;
}

scriptkit::Script truthScript() {
    scriptkit::Script script;
    for (const int band : truthBands())
        script[band] = scriptkit::Code{truthTokens(band)};
    return script;
}

struct TruthWord {
    std::string text;
    double start = 0;
};

struct TruthRecording {
    std::vector<float> samples;
    std::vector<TruthWord> words;
};

// A pause: none, short or long, each a third of the time.
int truthPause(std::mt19937_64 &random) {
    switch (std::uniform_int_distribution<int>(0, 2)(random)) {
    case 0:
        return 0;
    case 1:
        return std::uniform_int_distribution<int>(10, 300)(random);
    default:
        return std::uniform_int_distribution<int>(500, 3000)(random);
    }
}

// 1 s to 10 min, most of them short (uniform in the logarithm); words of 160 to 480 ms, never the same
// word twice in a row (the scripted model hears one long tone), pauses of every kind, at the ends too.
TruthRecording drawRecording(std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const double seconds = std::exp(std::uniform_real_distribution<double>(0.0, std::log(600.0))(random));
    std::vector<streamingkit::ToneSegment> script;
    TruthRecording recording;
    int ms = truthPause(random);
    if (ms > 0)
        script.push_back({0, ms});
    int previous = 0;
    while (ms < seconds * 1000.0) {
        const auto &bands = truthBands();
        int band = previous;
        while (band == previous)
            band = bands[std::uniform_int_distribution<std::size_t>(0, bands.size() - 1)(random)];
        previous = band;
        const int length = std::uniform_int_distribution<int>(160, 480)(random);
        recording.words.push_back({truthText(band), ms / 1000.0});
        script.push_back({band, length});
        ms += length;
        if (const int pause = truthPause(random); pause > 0) {
            script.push_back({0, pause});
            ms += pause;
        }
    }
    recording.samples = streamingkit::toneSamples(script, kRate);
    return recording;
}

// Piece sizes of 1 sample to 30 s: runs of a few pieces, each run in its own range, so tiny and huge
// pieces meet within one stream.
std::vector<std::size_t> drawPieces(std::mt19937_64 &random, std::size_t total) {
    std::vector<std::size_t> pieces;
    std::size_t given = 0;
    while (given < total) {
        const double top =
            std::exp(std::uniform_real_distribution<double>(0.0, std::log(30.0 * kRate))(random));
        const int run = std::uniform_int_distribution<int>(1, 12)(random);
        for (int i = 0; i < run && given < total; ++i) {
            const auto size = static_cast<std::size_t>(
                std::max(1.0, std::floor(std::uniform_real_distribution<double>(1.0, top + 1.0)(random))));
            pieces.push_back(std::min(size, total - given));
            given += pieces.back();
        }
    }
    return pieces;
}

// The words of a finish, each at its first piece's start.
std::vector<TruthWord> heardWords(const std::vector<TokenTiming> &timings) {
    std::vector<TruthWord> words;
    for (const auto &timing : timings) {
        const bool starts = timing.token.rfind(streamingkit::kMarker, 0) == 0;
        if (starts || words.empty())
            words.push_back(
                {timing.token.substr(starts ? streamingkit::kMarker.size() : 0), timing.startTime});
        else
            words.back().text += timing.token;
    }
    return words;
}

std::string wordList(const std::vector<TruthWord> &words) {
    std::ostringstream out;
    for (const auto &word : words)
        out << word.text << "@" << word.start << " ";
    return out.str();
}

std::vector<std::uint64_t> truthSeeds() {
    const char *raw = std::getenv("HARKENER_TRUTH_SEEDS");
    if (!raw || !*raw)
        return {1, 2, 3, 5, 8, 13};
    const std::string text(raw);
    std::vector<std::uint64_t> seeds;
    if (text.find(',') == std::string::npos) {
        std::random_device device;
        const unsigned long count = std::stoul(text);
        for (unsigned long i = 0; i < count; ++i)
            seeds.push_back((static_cast<std::uint64_t>(device()) << 32) | device());
        return seeds;
    }
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            seeds.push_back(std::stoull(item));
    return seeds;
}

class MultilingualTruthTest : public pipelinefixture::MultilingualPipelineTest {
protected:
    std::unique_ptr<Manager> manager = load({{.toneCoded = true}, truthScript(), {"decoder_joint"}});

    // Gives `samples` in random pieces; returns the finish's words.
    std::vector<TruthWord> stream(std::span<const float> samples, std::mt19937_64 &random) {
        std::size_t at = 0;
        for (const std::size_t size : drawPieces(random, samples.size())) {
            manager->process(samples.subspan(at, size));
            at += size;
        }
        return heardWords(manager->finishWithTokenTimings().timings);
    }

    // The words in order, once each, within one step of their times.
    static bool matches(const std::vector<TruthWord> &heard, const std::vector<TruthWord> &truth) {
        if (heard.size() != truth.size())
            return false;
        for (std::size_t i = 0; i < heard.size(); ++i)
            if (heard[i].text != truth[i].text || std::abs(heard[i].start - truth[i].start) > kStep + 1e-6)
                return false;
        return true;
    }
};

TEST_F(MultilingualTruthTest, EveryRoadGivesTheWordsInOrderAtTheirTimes) {
    ASSERT_GE(truthBands().size(), 4u);
    for (const std::uint64_t seed : truthSeeds()) {
        const TruthRecording recording = drawRecording(seed);
        const std::span<const float> samples(recording.samples);
        std::mt19937_64 random(seed ^ 0x9e3779b97f4a7c15ull);
        const auto check = [&](const char *road, const std::vector<TruthWord> &heard) {
            if (!matches(heard, recording.words))
                ADD_FAILURE() << "road " << road << " (" << samples.size() / kRate << " s), replay with "
                              << "HARKENER_TRUTH_SEEDS=" << seed
                              << ",\n  truth: " << wordList(recording.words)
                              << "\n  heard: " << wordList(heard);
        };
        manager->reset();
        check("pieces", stream(samples, random));
        // The same manager after a reset, other pieces.
        manager->reset();
        check("reset and reuse", stream(samples, random));
        // A finish anywhere, then the rest without a reset: one timeline.
        manager->reset();
        const auto cut = std::uniform_int_distribution<std::size_t>(0, samples.size())(random);
        std::vector<TruthWord> heard = stream(samples.first(cut), random);
        const std::vector<TruthWord> rest = stream(samples.subspan(cut), random);
        heard.insert(heard.end(), rest.begin(), rest.end());
        check("finish and carry on", heard);
    }
}

} // namespace
