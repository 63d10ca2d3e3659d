// The Kokoro manager over a 1,500-symbol phoneme string (three chunks) against the same three chunks
// sent straight to the seven-stage chain with the same warm store, process CPU time on both sides
// (target: at most 1.05 times); and
// the English text front end (normaliser and lexicon phonemizer, no neural fallback) on 1,000 words,
// per word, against the phonemizer alone on the already normalised text. The normaliser's own time per
// word is also set against the 390 microseconds it took before the grammar runner read ahead (quiet
// machine; target: at least 10 times faster).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/LetterWords.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace DuzezorEduzu;

// A cached repository of the variant with stages of realistic width.
void managerBenchCache(const fs::path &repo, const std::string &voiceFile, bool realistic) {
    testsupport::kokorov3::StageOptions options;
    if (realistic) {
        options.width = 256;
        options.hiddenLayers = 2;
    }
    test_support::KokoroHubFixture::writeStageBundles(repo, true, options);
    writeFileReplacing(repo / "vocab.json", test_support::KokoroHubFixture::vocabJson());
    fs::create_directories((repo / voiceFile).parent_path());
    writeFileReplacing(repo / voiceFile, test_support::KokoroV3HubFixture::voiceFile(3));
}

std::string managerBenchPhonemes(std::size_t length) {
    std::string text;
    while (text.size() < length)
        text += text.size() % 10 == 9 ? ' ' : static_cast<char>('a' + text.size() % 10);
    return text;
}

void BM_ManagerThreeChunks(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-manager-bench");
    const fs::path models = folder.path() / "Models";
    managerBenchCache(models / "kokoro-82m-coreml" / "ANE-ja", "voices/jf_alpha.bin", true);
    // Romanised text is taken as phonemes by the Japanese front end: no front-end work is timed.
    KokoroAneManager manager(KokoroAneVariant::japanese, std::nullopt, models,
                             KokoroAneComputeUnits::aneTailGpu());
    const std::string text = managerBenchPhonemes(1500);
    const auto chunks = PhonemeChunker::chunk(text, 510, PhonemeChunker::defaultBoundaryPunctuation(), true);
    if (chunks.size() != 3)
        state.SkipWithError("the text did not make three chunks");
    manager.synthesizeDetailed(text, std::nullopt, 1.0f, {}); // warm: models, vocabulary and voice loaded
    const auto store = manager.store();
    const auto vocab = store->vocabulary();
    const auto pack = store->voicePack("jf_alpha", {});
    struct Prepared {
        std::vector<int32_t> ids;
        KokoroAneVoicePack::StyleSlice style;
    };
    std::vector<Prepared> prepared;
    for (const auto &chunk : chunks)
        prepared.push_back(
            {vocab->encode(chunk), pack->slice(static_cast<int64_t>(KokoroAneVocab::phonemeLength(chunk)))});
    // The whole process's CPU on both sides: the stages' predictions spread over the runtime's threads,
    // so this thread's time alone would leave most of the reference out but count the manager whole.
    test_support::timedAgainstReferenceOn(
        test_support::processCpuSeconds, state, 1.05,
        [&] { return manager.synthesizeDetailed(text, std::nullopt, 1.0f, {}).samples.size(); },
        [&] {
            std::size_t samples = 0;
            for (const auto &p : prepared)
                samples +=
                    KokoroAneSynthesizer::synthesize(p.ids, p.style.styleS, p.style.styleTimbre, 1.0f, *store, {})
                        .samples.size();
            return samples;
        });
}

void BM_EnglishFrontEndPerWord(benchmark::State &state) {
    test_support::TempFolder folder("kokoro-manager-english-bench");
    test_support::ScopedEnv home("HOME", folder.path().string());
    test_support::ScopedEnv noHub("REGISTRY_URL", "http://127.0.0.1:9");
    const fs::path models = folder.path() / ".cache" / "duzezoreduzu" / "Models";
    managerBenchCache(models / "kokoro-82m-coreml" / "ANE", "af_heart.bin", false);
    nlohmann::json lower = nlohmann::json::object();
    std::string text;
    // Words the normaliser leaves as they are ("vs" would become "versus").
    for (std::size_t i = 0, words = 0; words < 1000; ++i) {
        const std::string word = test_support::letterWord(i);
        if (EnglishTextNormalizer::normalizeForFrontend(word) != word)
            continue;
        nlohmann::json symbols = nlohmann::json::array();
        for (char c : word)
            symbols.push_back(std::string(1, c));
        lower[word] = symbols;
        text += (words++ ? " " : "") + word;
    }
    fs::create_directories(models / "kokoro");
    writeFileReplacing(models / "kokoro" / "us_lexicon_cache.json",
                       nlohmann::json{{"lower", lower}, {"caseSensitive", nlohmann::json::object()}}.dump());
    KokoroAneManager manager(KokoroAneVariant::english, std::nullopt, models,
                             KokoroAneComputeUnits::aneTailGpu());
    manager.resolveFrontend("aa", {}); // builds and keeps the phonemizer
    // The same phonemizer, built by hand from the same lexicon.
    KokoroAneEnglishPhonemizer alone;
    for (const auto &[word, symbols] : lower.items())
        alone.wordToPhonemes.insertOrAssign(word, symbols.get<std::vector<std::string>>());
    // The fixture vocabulary's symbols that are neither letters, numbers nor blanks.
    alone.allowedPunctuation.insert(".");
    alone.allowedPunctuation.insert(",");
    const std::string normalized = EnglishTextNormalizer::normalizeForFrontend(text);
    const KokoroAneEnglishPhonemizer::Fallback noFallback = [](const std::string &) {
        return std::optional<std::vector<std::string>>();
    };
    double managerSeconds = 0;
    double aloneSeconds = 0;
    double normaliserSeconds = 0;
    for (auto _ : state) {
        const double t0 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(alone.phonemize(normalized, noFallback));
        const double t1 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(manager.resolveFrontend(text, {}));
        const double t2 = test_support::threadCpuSeconds();
        benchmark::DoNotOptimize(EnglishTextNormalizer::normalizeForFrontend(text));
        const double t3 = test_support::threadCpuSeconds();
        aloneSeconds += t1 - t0;
        managerSeconds += t2 - t1;
        normaliserSeconds += t3 - t2;
    }
    const double perWord = 1e6 / static_cast<double>(state.iterations()) / 1000.0;
    state.counters["managerUsPerWord"] = managerSeconds * perWord;
    state.counters["phonemizerUsPerWord"] = aloneSeconds * perWord;
    // The normaliser alone, so the figure shows where the front end's time goes.
    constexpr double kNormaliserBeforeUsPerWord = 390;
    constexpr double kNormaliserSpeedupTarget = 10;
    const double normaliserUsPerWord = normaliserSeconds * perWord;
    state.counters["normaliserUsPerWord"] = normaliserUsPerWord;
    state.counters["normaliserBeforeUsPerWord"] = kNormaliserBeforeUsPerWord;
    state.counters["normaliserSpeedup"] = kNormaliserBeforeUsPerWord / normaliserUsPerWord;
    state.counters["normaliserSpeedupTarget"] = kNormaliserSpeedupTarget;
    state.counters["ratio"] = managerSeconds / aloneSeconds;
}

} // namespace

BENCHMARK(BM_ManagerThreeChunks)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EnglishFrontEndPerWord)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
