#include "tests/DuzezorEduzu/HostileNumbersRemaining.h"

#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/FrameCodedModels.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

// Inputs whose every accepted value is a whole request on a model set: the sets are written and
// loaded once, on the first row that needs them, and each request is the shortest that still uses
// the input.
namespace duzezoreduzu_hostile_remaining {

using namespace DuzezorEduzu;
using test_support::hostile::attempt;
using test_support::hostile::finiteResult;
using test_support::hostile::HeaderRows;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

namespace {

namespace neutts = test_support::neutts_fixture;

// --- NeuTTS: one repository in the default cache root of a private home. Every position's logits are
// 10 on the end token, 5 on the speech token of code 7 and 0 elsewhere; the end token is excluded from
// the first fifty draws, so a request makes the fewest draws the family allows. A request costs a
// prefill and a hand-over of the real-size caches, so requests are shared where the entry treats two
// values alike: a temperature at or below 1e-6 counts as 1e-6, a topK below 1 as 1 and above the
// logits as all of them; each value is first shown to draw exactly what its stand-in draws.
struct RemainingNeuTtsBench {
    test_support::TempFolder home{"hostile-neutts"};
    std::filesystem::path modelsRoot = home.path() / ".cache" / "duzezoreduzu" / "Models";
    std::optional<NeuTtsSynthesizer> synthesizer;
    NeuTtsManager manager; // loads from the home on its first request
    std::vector<float> logits = std::vector<float>(neutts::vocabularySize, 0.0f);

    struct Spoken {
        Outcome outcome;
        std::vector<float> samples;
    };
    // The synthesizer's requests by the (temperature bits, topK, seed) the sampler works with.
    std::map<std::tuple<uint32_t, int, uint64_t>, Spoken> spoken;

    RemainingNeuTtsBench() {
        neutts::Options options;
        options.script.assign(2048, static_cast<int32_t>(neutts::generationEnd));
        const NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
        neutts::writeRepo(modelsRoot / "neutts-2e", {{"alpha", neutts::referenceJson({4, 5}, "r")}}, options);
        synthesizer.emplace(NeuTtsModels::load(modelsRoot, {}, {}));
        logits[static_cast<std::size_t>(neutts::generationEnd)] = 10.0f;
        logits[static_cast<std::size_t>(options.fallbackToken)] = 5.0f;
    }
    static RemainingNeuTtsBench &shared() {
        static RemainingNeuTtsBench bench;
        return bench;
    }
};

constexpr int64_t remainingNeuTtsFavouredCode = 7;

// The codes a request with these values speaks, drawn by the sampler the synthesizer hands them to,
// from the fixture's logits: fifty draws without the end token, then draws until it comes.
std::vector<int64_t> remainingNeuTtsReplay(float temperature, int topK, uint64_t seed) {
    const auto &logits = RemainingNeuTtsBench::shared().logits;
    SplitMix64 rng(seed);
    std::vector<int64_t> codes;
    for (int draw = 0; draw < 2000; ++draw) {
        const auto excluded = draw < 50 ? std::optional<int64_t>(neutts::generationEnd) : std::nullopt;
        const int64_t token = NeuTtsSynthesizer::sampleTopK(logits, topK, temperature, excluded, rng);
        if (token == neutts::generationEnd)
            break;
        if (token >= neutts::speechZero && token < neutts::speechZero + 65536)
            codes.push_back(token - neutts::speechZero);
    }
    return codes;
}

// Speech as the documentation has it: the codec's 480 samples for each extracted code (at most 2000),
// every one finite.
Outcome remainingNeuTtsSpeech(const std::vector<float> &samples, int64_t codeCount) {
    if (codeCount < 1)
        return unsound("no codes reported for speech returned");
    if (samples.size() != static_cast<std::size_t>(std::min<int64_t>(codeCount, 2000)) * 480)
        return unsound(std::to_string(samples.size()) + " samples for " + std::to_string(codeCount) + " codes");
    return finiteResult(samples, "samples");
}

// The first request with these sampler values is made through the synthesizer's entry with the values
// given; later ones with the same sampler values share it.
const RemainingNeuTtsBench::Spoken &remainingNeuTtsSpoken(float temperature, int topK, uint64_t seed,
                                                          float samplerTemperature, int samplerTopK) {
    auto &bench = RemainingNeuTtsBench::shared();
    const auto key = std::make_tuple(std::bit_cast<uint32_t>(samplerTemperature), samplerTopK, seed);
    if (const auto found = bench.spoken.find(key); found != bench.spoken.end())
        return found->second;
    RemainingNeuTtsBench::Spoken spoken;
    spoken.outcome = attempt([&] {
        const NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
        auto result = bench.synthesizer->synthesize("t", "alpha", "neutral", temperature, topK, seed);
        spoken.samples = std::move(result.samples);
        return remainingNeuTtsSpeech(spoken.samples, result.codeCount);
    });
    return bench.spoken.emplace(key, std::move(spoken)).first->second;
}

// One value through the synthesizer: refused at the entry (NaN; with more than one slot, a temperature
// whose scale leaves the float's normal range), or speech.
Outcome remainingNeuTtsSpeaks(float temperature, int topK, uint64_t seed, bool favouredWins = false) {
    // Values the entry refuses have no stand-in.
    const bool refusedFirst =
        std::isnan(temperature) || (topK > 1 && !std::isnormal(1.0f / std::max(temperature, 1e-6f)));
    const float samplerTemperature = refusedFirst ? temperature : std::max(temperature, 1e-6f);
    const int samplerTopK = refusedFirst ? topK : std::clamp(topK, 1, neutts::vocabularySize);
    // The value draws what its stand-in draws, the end token excluded as in the first fifty draws.
    const auto &logits = RemainingNeuTtsBench::shared().logits;
    for (uint64_t probe = 0; probe < (refusedFirst ? 0 : 3); ++probe) {
        SplitMix64 given(probe), standIn(probe);
        if (NeuTtsSynthesizer::sampleTopK(logits, topK, temperature, neutts::generationEnd, given) !=
            NeuTtsSynthesizer::sampleTopK(logits, samplerTopK, samplerTemperature, neutts::generationEnd, standIn))
            return unsound("draws other tokens than temperature " + std::to_string(samplerTemperature) +
                           " and topK " + std::to_string(samplerTopK));
    }
    const auto &spoken = remainingNeuTtsSpoken(temperature, topK, seed, samplerTemperature, samplerTopK);
    if (spoken.outcome.kind != Outcome::Kind::sound)
        return spoken.outcome;
    // Among fifty slots the favoured code weighs e^5 times any other (the others are text tokens, which
    // speak no code) at temperature 1, and more below it: it must win most of the fifty draws before the
    // end token. A temperature that flattened the weights draws the other slots as often.
    const auto favoured =
        std::count(spoken.samples.begin(), spoken.samples.end(), static_cast<float>(remainingNeuTtsFavouredCode)) /
        480;
    if (favouredWins && favoured < 25)
        return unsound("the favoured code won " + std::to_string(favoured) +
                       " of the first 50 draws: the weights ignored the logits");
    return sound();
}

// Every seed starts the request's generator and nothing else: each value's draws are replayed through
// the sampler; one request through the entry (the type's largest seed) must speak exactly its replay.
Outcome remainingNeuTtsSeedSpeaks(uint64_t seed) {
    constexpr float warm = 1.0f;
    constexpr int slots = 50;
    const auto codes = remainingNeuTtsReplay(warm, slots, seed);
    if (codes.empty())
        return unsound("the replay drew no speech");
    for (const int64_t code : codes)
        if (code < 0 || code > 65535)
            return unsound("a code outside the codec's range");
    if (seed != std::numeric_limits<uint64_t>::max())
        return sound();
    const auto &spoken = remainingNeuTtsSpoken(warm, slots, seed, warm, slots);
    if (spoken.outcome.kind != Outcome::Kind::sound)
        return spoken.outcome;
    std::vector<float> replayed;
    for (const int64_t code : codes)
        replayed.insert(replayed.end(), 480, static_cast<float>(code));
    return spoken.samples == replayed ? sound() : unsound("the request's speech is not its seed's draws");
}

// The manager hands every value to the synthesizer unchanged and adds no arithmetic of its own: its
// refusals come through its own entry and must name the input; its accepted values share the
// synthesizer's rows, and one warm request with the largest seed through the manager must give the
// synthesizer's samples (a value changed on the way would change them).
Outcome remainingNeuTtsManagerSpeaks(float temperature, int topK, uint64_t seed, const Outcome &direct) {
    auto &bench = RemainingNeuTtsBench::shared();
    const bool comparison = temperature == 1.0f && topK == 50 && seed == std::numeric_limits<uint64_t>::max();
    if (direct.kind == Outcome::Kind::unsound || (direct.kind == Outcome::Kind::sound && !comparison))
        return direct;
    return attempt([&] {
        const NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};
        const test_support::ScopedEnv home("HOME", bench.home.path().c_str());
        // The folder is complete: nothing may be fetched, and nothing can be.
        const test_support::ScopedEnv hub("REGISTRY_URL", "http://127.0.0.1:9");
        const auto audio = bench.manager.synthesize("t", "alpha", "neutral", temperature, topK, seed);
        if (direct.kind == Outcome::Kind::refused)
            return unsound("the manager spoke where the synthesizer refused: " + direct.text);
        const auto &spoken = remainingNeuTtsSpoken(temperature, topK, seed, temperature, topK);
        if (audio.sampleRate != 24000 || audio.samples != spoken.samples)
            return unsound("the manager's audio differs from the synthesizer's for the same values");
        return sound();
    });
}

void remainingNeuTtsRows(std::vector<NumberInput> &inputs) {
    const std::string temperatureCheck = "NaN, and with more than one slot a 1 / temperature outside the normal "
                                         "floats, refused at the entry; weights that all round to 1 refused at a draw";
    const std::string topKCheck = "below 1 one slot; above the logits as many slots as logits";
    const std::string seedCheck = "any value starts the request's SplitMix64";
    constexpr float warm = 1.0f;
    constexpr int slots = 50;
    constexpr uint64_t firstSeed = 1;
    {
        HeaderRows rows(inputs, "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h");
        rows.add("synthesize(temperature)", "temperature", temperatureCheck, NumberKind::float32,
                 [](const HostileValue &v) { return remainingNeuTtsSpeaks(v.as<float>(), slots, firstSeed, true); });
        rows.add("synthesize(topK)", "topK", topKCheck, NumberKind::int32,
                 [](const HostileValue &v) { return remainingNeuTtsSpeaks(warm, v.as<int>(), firstSeed); });
        rows.add("synthesize(seed)", "seed", seedCheck, NumberKind::uint64,
                 [](const HostileValue &v) { return remainingNeuTtsSeedSpeaks(v.as<uint64_t>()); });
    }
    {
        HeaderRows rows(inputs, "DuzezorEduzu/TTS/NeuTts/NeuTtsManager.h");
        const std::string passed = "passed to NeuTtsSynthesizer::synthesize unchanged: ";
        // Each row's outcome through the synthesizer first (the same requests as its rows above).
        rows.add("synthesize(temperature)", "temperature", passed + temperatureCheck, NumberKind::float32,
                 [](const HostileValue &v) {
                     const float temperature = v.as<float>();
                     return remainingNeuTtsManagerSpeaks(
                         temperature, slots, firstSeed, remainingNeuTtsSpeaks(temperature, slots, firstSeed, true));
                 });
        rows.add("synthesize(topK)", "topK", passed + topKCheck, NumberKind::int32, [](const HostileValue &v) {
            const int topK = v.as<int>();
            return remainingNeuTtsManagerSpeaks(warm, topK, firstSeed, remainingNeuTtsSpeaks(warm, topK, firstSeed));
        });
        rows.add("synthesize(seed)", "seed", passed + seedCheck, NumberKind::uint64, [](const HostileValue &v) {
            const uint64_t seed = v.as<uint64_t>();
            return remainingNeuTtsManagerSpeaks(warm, slots, seed, remainingNeuTtsSeedSpeaks(seed));
        });
    }
}

// --- Cohere: two decoders over one encoder. One never chooses the end token (the budget decides how
// many tokens come back); the other says "20 21 22 21 20" and ends.
constexpr int64_t remainingCohereEnd = 3;

// Steps 0-8 are predictions made while the English prompt is fed; the transcript starts at step 9.
std::vector<int64_t> remainingCohereScript(const std::vector<int64_t> &transcript) {
    std::vector<int64_t> steps = {7, 8, remainingCohereEnd, 9, 10, remainingCohereEnd, 11, 12, remainingCohereEnd};
    steps.insert(steps.end(), transcript.begin(), transcript.end());
    return steps;
}

std::vector<float> remainingCohereAudio(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return samples;
}

struct RemainingCohereBench {
    test_support::TempFolder folder{"hostile-cohere"};
    CoherePipeline::LoadedModels endless, spoken;
    const CoherePipeline pipeline{std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f})};
    // A quarter second, and one sample past 35 s: two windows for transcribeLong.
    const std::vector<float> shortAudio = remainingCohereAudio(4000);
    const std::vector<float> longAudio = remainingCohereAudio(560001);

    RemainingCohereBench() {
        std::vector<int64_t> alternating(120, 21);
        for (std::size_t i = 0; i < alternating.size(); i += 2)
            alternating[i] = 20;
        endless = load("endless", remainingCohereScript(alternating));
        spoken = load("spoken", remainingCohereScript({20, 21, 22, 21, 20, remainingCohereEnd}));
    }
    static RemainingCohereBench &shared() {
        static RemainingCohereBench bench;
        return bench;
    }

private:
    CoherePipeline::LoadedModels load(const std::string &name, std::vector<int64_t> steps) const {
        const auto at = folder.path() / name;
        test_support::cohereTestEncoder(at);
        test_support::cohereTestDecoder(at, {.steps = std::move(steps)});
        test_support::cohereTestVocabulary(at, R"({"20": "\u2581one", "21": "\u2581two", "22": "\u2581three"})");
        return CoherePipeline::loadModels(at, at, at, CoherePipeline::DecoderVariant::v2,
                                          platform::coreml::MLComputeUnits::cpuOnly);
    }
};

struct RemainingCohereCall {
    bool longForm = false;
    int64_t maxNewTokens = 20;
    float repetitionPenalty = 1.0f;
    int64_t noRepeatNgram = 0;
};

CoherePipeline::TranscriptionResult remainingCohereTranscribe(const CoherePipeline::LoadedModels &models,
                                                              const RemainingCohereCall &call) {
    const auto &bench = RemainingCohereBench::shared();
    const auto english = CohereAsrConfig::Language::english;
    return call.longForm ? bench.pipeline.transcribeLong(bench.longAudio, models, english, call.maxNewTokens,
                                                         call.repetitionPenalty, call.noRepeatNgram)
                         : bench.pipeline.transcribe(bench.shortAudio, models, english, call.maxNewTokens,
                                                     call.repetitionPenalty, call.noRepeatNgram);
}

// The transcript the spoken decoder says, in each window (the long form's join keeps one copy).
Outcome remainingCohereSaysItAll(const RemainingCohereCall &call) {
    return attempt([&] {
        const auto result = remainingCohereTranscribe(RemainingCohereBench::shared().spoken, call);
        if (result.tokenIds != std::vector<int64_t>{20, 21, 22, 21, 20} || result.text != "one two three two one")
            return unsound("the transcript became \"" + result.text + "\"");
        return finiteResult(result.totalSeconds, "totalSeconds");
    });
}

// The endless decoder runs until the budget: maxNewTokens + 1 tokens, never more than 99 in a window.
Outcome remainingCohereStopsAtTheBudget(const RemainingCohereCall &call) {
    return attempt([&] {
        const auto result = remainingCohereTranscribe(RemainingCohereBench::shared().endless, call);
        const std::size_t window = call.maxNewTokens >= 98 ? 99 : static_cast<std::size_t>(call.maxNewTokens) + 1;
        const std::size_t count = result.tokenIds.size();
        if (call.longForm ? count < window || count > 2 * window : count != window)
            return unsound(std::to_string(count) + " tokens for a budget of " + std::to_string(window) +
                           " in each window");
        return finiteResult(result.totalSeconds, "totalSeconds");
    });
}

void remainingCohereRows(std::vector<NumberInput> &inputs) {
    HeaderRows rows(inputs, "DuzezorEduzu/ASR/Cohere/CoherePipeline.h");
    for (const bool longForm : {false, true}) {
        const std::string function = longForm ? "transcribeLong" : "transcribe";
        const std::string where = longForm ? " (each of two windows)" : "";
        rows.add(function + "(maxNewTokens)", "maxNewTokens",
                 "negative refused at the entry; the budget compared with the 108 positions, not added" + where,
                 NumberKind::int64, [longForm](const HostileValue &v) {
                     return remainingCohereStopsAtTheBudget({.longForm = longForm, .maxNewTokens = v.as<int64_t>()});
                 });
        rows.add(function + "(noRepeatNgram)", "noRepeatNgram",
                 "below 1 off; longer than the history bans nothing" + where, NumberKind::int64,
                 [longForm](const HostileValue &v) {
                     return remainingCohereSaysItAll({.longForm = longForm, .noRepeatNgram = v.as<int64_t>()});
                 });
        rows.add(function + "(repetitionPenalty)", "repetitionPenalty",
                 "finite and above 0 at the entry; a logit it takes past the float range refused by name" + where,
                 NumberKind::float32, [longForm](const HostileValue &v) {
                     return remainingCohereSaysItAll({.longForm = longForm, .repetitionPenalty = v.as<float>()});
                 });
    }
}

// --- SenseVoice: an encoder whose first two query positions score best at "language" + 100 and
// "textnorm" + 100, and two frames that say "hi".
struct RemainingSenseVoiceBench {
    test_support::TempFolder folder{"hostile-sensevoice"};
    std::optional<SenseVoiceModels> models;
    std::vector<float> audio;

    RemainingSenseVoiceBench() {
        namespace fc = testsupport::framecoded;
        fc::writePreprocessor(folder.path(), {"SenseVoicePreprocessor"});
        fc::writeSenseVoiceEncoder(folder.path(),
                                   {.vocabularySize = 200, .channelToId = {{0, 0}, {1, 4}}, .reportQueries = true});
        std::vector<std::string> tokens(200);
        tokens[4] = "\xE2\x96\x81hi";
        for (int k = 0; k < 100; ++k)
            tokens[static_cast<std::size_t>(100 + k)] = "<|q" + std::to_string(k) + "|>";
        fc::writeVocabulary(folder.path(), tokens);
        models.emplace(SenseVoiceModels::load(folder.path()));
        std::vector<std::vector<float>> frames(2, std::vector<float>(fc::kFeatureWidth, 0.0f));
        frames[0][0] = 1.0f; // blank
        frames[1][1] = 1.0f; // "hi"
        audio = fc::audioFromFrames(frames);
    }
    static RemainingSenseVoiceBench &shared() {
        static RemainingSenseVoiceBench bench;
        return bench;
    }
};

// The ids are the model's own and pass through unchanged; whatever they are, the speech is read.
Outcome remainingSenseVoiceReads(int32_t language, int32_t textNorm) {
    return attempt([&] {
        const auto &bench = RemainingSenseVoiceBench::shared();
        SenseVoiceManager manager(*bench.models, language, textNorm);
        const auto result = manager.transcribeDetailed(bench.audio);
        if (result.text != "hi")
            return unsound("the speech became \"" + result.text + "\"");
        return sound();
    });
}

void remainingSenseVoiceRows(std::vector<NumberInput> &inputs) {
    HeaderRows rows(inputs, "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h");
    const std::string check = "the model's own query id, passed through (the runtime reads no index out of bounds)";
    rows.add("SenseVoiceManager(language)", "language", check, NumberKind::int32,
             [](const HostileValue &v) { return remainingSenseVoiceReads(v.as<int32_t>(), 15); });
    rows.add("SenseVoiceManager(textNorm)", "textNorm", check, NumberKind::int32,
             [](const HostileValue &v) { return remainingSenseVoiceReads(0, v.as<int32_t>()); });
}

} // namespace

std::vector<NumberInput> remainingHostileInputs() {
    std::vector<NumberInput> inputs;
    remainingCohereRows(inputs);
    remainingSenseVoiceRows(inputs);
    return inputs;
}

std::vector<NumberInput> remainingNeuTtsSynthesisInputs() {
    std::vector<NumberInput> inputs;
    remainingNeuTtsRows(inputs);
    return inputs;
}

// Real-size NeuTTS requests for the accepted values: the plain build runs them; under the sanitizers each
// would only repeat the synthesizer suites' requests, many times slower.
TEST(HostileNumbersNeuTtsTest, EverySamplingSettingRefusesByNameOrSpeaks) {
    const auto inputs = remainingNeuTtsSynthesisInputs();
    // The not-yet-covered file lists exactly these inputs with this test's reason, so the main table's
    // coverage walk counts them.
    std::set<std::string> rows;
    for (const auto &input : inputs)
        rows.insert(input.header + ": " + input.input);
    EXPECT_EQ(test_support::hostile::listedWithReason(
                  test_support::hostile::sourceRoot() / "tests/DuzezorEduzu/HostileNumbersNotYetCovered.txt",
                  neuTtsSynthesisReason),
              rows);
#ifdef HARKENER_SANITIZED_BUILD
    GTEST_SKIP() << "whole real-size requests: run in the plain build";
#endif
    for (const auto &failure : test_support::hostile::failedRows(inputs))
        ADD_FAILURE() << failure;
}

} // namespace duzezoreduzu_hostile_remaining
