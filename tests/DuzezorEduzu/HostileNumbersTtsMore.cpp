#include "tests/DuzezorEduzu/HostileNumbersTtsMore.h"
#include "tests/DuzezorEduzu/HostileNumbersTts.h"

#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAnePhonemeLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinReadingIndex.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneManager.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneModelStore.h"
#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Pipeline.h"
#include "platform/coreml/MLModel.h"
#include "DuzezorEduzu/TTS/Inflect/InflectManager.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeManager.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Assets/StyleTTS2ResourceDownloader.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Manager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "tests/DuzezorEduzu/TTS/KokoroAne/Japanese/JapaneseDictionaryFolder.h"
#include "tests/support/G2PModelFixture.h"
#include "tests/support/InflectModelFixture.h"
#include "tests/support/KokoroHubFixture.h"
#include "tests/support/KokoroV3HubFixture.h"
#include "tests/support/KokoroV3ModelFixture.h"
#include "tests/support/LuxTtsModelFixture.h"
#include "tests/support/ParadeeModelFixture.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/StyleTTS2ModelFixture.h"
#include "tests/support/Supertonic3ModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Tone.h"
#include "tests/support/WavFixture.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The synthesis front ends' lookups (a scalar, a position in a text, a number read back from a table)
// and the families' managers, driven as a caller drives them.
namespace duzezoreduzu_hostile_tts_more {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

namespace {

using TtsMoreProbe = std::function<Outcome(const HostileValue &)>;

using TtsMoreRows = duzezoreduzu_hostile_tts::TtsHeaderRows;

// None of the hostile scalars (0, 1, a surrogate, the last scalar, past it, the type's top) is a letter
// or a phoneme of any table.
Outcome ttsMoreNotAMember(bool member) {
    return member ? unsound("a scalar that is no letter taken as one") : sound();
}

// --- Character classes: pure predicates over fixed tables.
void ttsMoreCharacterRows(std::vector<NumberInput> &inputs) {
    {
        TtsMoreRows rows(inputs, "KokoroAne/G2P/French/FrenchPhonology.h");
        const std::string check = "table lookup: false outside the table";
        rows.add("isVowel(c)", "c", check, NumberKind::codePoint, [](const HostileValue &v) {
            return ttsMoreNotAMember(FrenchPhonology::isVowel(v.as<char32_t>()));
        });
        rows.add("isConsonant(c)", "c", check, NumberKind::codePoint, [](const HostileValue &v) {
            return ttsMoreNotAMember(FrenchPhonology::isConsonant(v.as<char32_t>()));
        });
        rows.add("isStressMark(c)", "c", check, NumberKind::codePoint, [](const HostileValue &v) {
            return ttsMoreNotAMember(FrenchPhonology::isStressMark(v.as<char32_t>()));
        });
    }
    {
        TtsMoreRows rows(inputs, "KokoroAne/G2P/Spanish/SpanishG2PTables.h");
        const std::string check = "table lookup: false outside the table";
        rows.add("isSpanishLetter(c)", "c", check, NumberKind::codePoint, [](const HostileValue &v) {
            return ttsMoreNotAMember(SpanishG2P::Tables::isSpanishLetter(v.as<char32_t>()));
        });
        rows.add("inScalars(c)", "c", check, NumberKind::codePoint, [](const HostileValue &v) {
            return ttsMoreNotAMember(SpanishG2P::Tables::inScalars(SpanishG2P::Tables::vowelLetters, v.as<char32_t>()));
        });
    }
}

// --- The Japanese dictionary, written once from the family's test words.
struct TtsMoreJapaneseBench {
    test_support::TempFolder folder{"hostile-japanese"};
    std::unique_ptr<JapaneseMecabDictionary> dictionary;
    TtsMoreJapaneseBench() {
        japanese_test::writeJapaneseAssetFolder(folder.path(), "");
        dictionary = std::make_unique<JapaneseMecabDictionary>(folder.path());
    }
    static TtsMoreJapaneseBench &shared() {
        static TtsMoreJapaneseBench bench;
        return bench;
    }
};

// Every match of a search from `from` lies inside the text past it; from the start, "今日" is found.
Outcome ttsMoreMatchesInside(const std::vector<std::size_t> &lengths, std::size_t textBytes, std::size_t from) {
    if (from == 0 && lengths.empty())
        return unsound("no match from the start of a text that begins with a word");
    for (const std::size_t length : lengths)
        if (from > textBytes || length > textBytes - from)
            return unsound("a match of " + std::to_string(length) + " bytes past the text");
    return sound();
}

void ttsMoreJapaneseRows(std::vector<NumberInput> &inputs) {
    TtsMoreRows rows(inputs, "KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h");
    static const std::string text = "今日は";
    const std::string check = "the search starts only inside the text; offsets checked against the section";
    const auto lengthsOf = [](const std::vector<JapaneseMecabDictionary::PrefixMatch> &matches) {
        std::vector<std::size_t> lengths;
        for (const auto &match : matches)
            lengths.push_back(match.length);
        return lengths;
    };
    rows.add("commonPrefixSearch(from)", "from", check, NumberKind::size, [lengthsOf](const HostileValue &v) {
        const auto &lexicon = TtsMoreJapaneseBench::shared().dictionary->system();
        const std::size_t from = v.as<std::size_t>();
        return ttsMoreMatchesInside(lengthsOf(lexicon.commonPrefixSearch(text, from)), text.size(), from);
    });
    rows.add("appendPrefixMatches(from)", "from", check, NumberKind::size, [lengthsOf](const HostileValue &v) {
        const auto &lexicon = TtsMoreJapaneseBench::shared().dictionary->system();
        std::vector<JapaneseMecabDictionary::PrefixMatch> matches;
        const std::size_t from = v.as<std::size_t>();
        lexicon.appendPrefixMatches(text, from, matches);
        return ttsMoreMatchesInside(lengthsOf(matches), text.size(), from);
    });
    rows.add("entries(from)", "from", check, NumberKind::size, [](const HostileValue &v) {
        const auto &lexicon = TtsMoreJapaneseBench::shared().dictionary->system();
        const std::size_t from = v.as<std::size_t>();
        std::vector<std::size_t> lengths;
        for (const auto &entry : lexicon.entries(text, from)) {
            if (entry.byteLength < 0)
                return unsound("an entry of negative length");
            lengths.push_back(static_cast<std::size_t>(entry.byteLength));
        }
        return ttsMoreMatchesInside(lengths, text.size(), from);
    });
    rows.add("feature(offset)", "offset", check + " (outside: no fields)", NumberKind::int64, [](const HostileValue &v) {
        const auto feature = TtsMoreJapaneseBench::shared().dictionary->system().feature(v.as<int64_t>());
        for (const std::string *field : {&feature.first, &feature.second, &feature.third})
            if (field->find(',') != std::string::npos || field->size() > 64)
                return unsound("a field runs past its comma: " + *field);
        return sound();
    });
    rows.add("charInfo(scalar)", "scalar", "U+FFFF and above read the entry of U+0000", NumberKind::codePoint,
             [](const HostileValue &v) {
                 const auto &dictionary = *TtsMoreJapaneseBench::shared().dictionary;
                 const char32_t scalar = v.as<char32_t>();
                 if (scalar >= 0xFFFF && dictionary.charInfo(scalar).word != dictionary.charInfo(0).word)
                     return unsound("a scalar past the map read another entry than U+0000's");
                 return sound();
             });
}

// --- Mandarin: the reading index, the jieba HMM and a custom lexicon, built from a few entries.
struct TtsMoreMandarinBench {
    std::unique_ptr<MandarinReadingIndex> index;
    std::unique_ptr<MandarinJiebaHmm> hmm;
    MandarinCustomLexicon custom = MandarinCustomLexicon::parse("银行 yin2 hang2\n");
    TtsMoreMandarinBench() {
        MandarinPinyinDict::Phrases phrases;
        phrases.insertOrAssign("你好", {"nǐ", "hǎo"});
        MandarinPinyinDict::Singles singles{{U'你', {"nǐ", "nì"}}, {U'好', {"hǎo"}}};
        index = std::make_unique<MandarinReadingIndex>(MandarinPinyinDict(std::move(phrases), std::move(singles)));
        hmm = std::make_unique<MandarinJiebaHmm>(MandarinJiebaHmmTables(
            {-1, -9, -9, -9}, std::vector<std::vector<double>>(4, {-1, -1, -1, -1}),
            {{U'你', {-1, -9, -9, -9}}, {U'好', {-9, -9, -1, -9}}}));
    }
    static TtsMoreMandarinBench &shared() {
        static TtsMoreMandarinBench bench;
        return bench;
    }
    // The readings the index was built with, so a reading read back is one of them.
    static bool isBuiltReading(const std::string &reading) {
        return reading == "nǐ" || reading == "nì" || reading == "hǎo";
    }
};

void ttsMoreMandarinIndexRows(std::vector<NumberInput> &inputs) {
    TtsMoreRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinReadingIndex.h");
    const auto index = []() -> const MandarinReadingIndex & { return *TtsMoreMandarinBench::shared().index; };
    const std::string idCheck = "a reading number past the readings refused by name";
    rows.add("reading(id)", "id", idCheck, NumberKind::uint32, [index](const HostileValue &v) {
        return TtsMoreMandarinBench::isBuiltReading(index().reading(v.as<uint32_t>())) ? sound()
                                                                                      : unsound("not a reading");
    });
    rows.add("syllable(id)", "id", idCheck, NumberKind::uint32, [index](const HostileValue &v) {
        const auto &syllable = index().syllable(v.as<uint32_t>());
        return syllable.base == "ni" || syllable.base == "hao" ? sound() : unsound("not a syllable: " + syllable.base);
    });
    rows.add("baseId(id)", "id", idCheck, NumberKind::uint32, [index](const HostileValue &v) {
        return index().baseId(v.as<uint32_t>()) < 2 ? sound() : unsound("a base past the two built");
    });
    rows.add("token(baseId)", "baseId", "a base past the bases refused by name", NumberKind::uint32,
             [index](const HostileValue &v) {
                 const auto *token = index().token(v.as<uint32_t>(), 3, false);
                 return token && *token && !(*token)->empty() ? sound() : unsound("no token for a built base");
             });
    rows.add("token(tone)", "tone", "tones 1 to 5, else none", NumberKind::int32, [index](const HostileValue &v) {
        const int tone = v.as<int>();
        const auto *token = index().token(0, tone, false);
        return (tone >= 1 && tone <= 5) == (token != nullptr) ? sound() : unsound("a token for no tone, or none for one");
    });
    // Only the two built characters have entries; every other scalar, the empty slot's marker among
    // them, has none.
    rows.add("findSingle(codePoint)", "codePoint", "none for a scalar without readings", NumberKind::uint32,
             [index](const HostileValue &v) {
                 return index().findSingle(v.as<uint32_t>()) == nullptr ? sound() : unsound("an entry for no character");
             });
    rows.add("prefetchSingle(codePoint)", "codePoint", "a hint: any scalar", NumberKind::uint32,
             [index](const HostileValue &v) {
                 index().prefetchSingle(v.as<uint32_t>());
                 return index().findSingle(U'你') ? sound() : unsound("the entry lost");
             });
    // The filter may pass a key it does not hold, never drop one it does: "你好" (2 characters) passes.
    const auto mayHave = [index](char32_t first, char32_t second, std::size_t count) {
        index().prefetchFilter(first, second);
        const bool passes = index().mayHavePhrase(first, second, count);
        const bool held = first == U'你' && second == U'好' && count == 2;
        return held && !passes ? unsound("the held phrase filtered out") : sound();
    };
    const std::string filterCheck = "a hash of any scalars and count: the word and bit stay in the filter";
    for (const std::string function : {"mayHavePhrase", "phraseFilterBit"}) {
        rows.add(function + "(first)", "first", filterCheck, NumberKind::codePoint,
                 [mayHave](const HostileValue &v) { return mayHave(v.as<char32_t>(), U'好', 2); }, {0x4F60});
        rows.add(function + "(second)", "second", filterCheck, NumberKind::codePoint,
                 [mayHave](const HostileValue &v) { return mayHave(U'你', v.as<char32_t>(), 2); }, {0x597D});
        rows.add(function + "(charCount)", "charCount", filterCheck, NumberKind::size,
                 [mayHave](const HostileValue &v) { return mayHave(U'你', U'好', v.as<std::size_t>()); }, {2});
    }
    for (const std::string function : {"phrasePairHash", "prefetchFilter"}) {
        rows.add(function + "(first)", "first", filterCheck, NumberKind::codePoint,
                 [mayHave](const HostileValue &v) { return mayHave(v.as<char32_t>(), U'好', 2); });
        rows.add(function + "(second)", "second", filterCheck, NumberKind::codePoint,
                 [mayHave](const HostileValue &v) { return mayHave(U'你', v.as<char32_t>(), 2); });
    }
}

void ttsMoreMandarinRows(std::vector<NumberInput> &inputs) {
    ttsMoreMandarinIndexRows(inputs);
    {
        TtsMoreRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h");
        // A scalar the tables lack scores as unknown: the run is still cut, every character in a word.
        const auto cut = [](char32_t scalar) {
            const auto &hmm = *TtsMoreMandarinBench::shared().hmm;
            hmm.prefetchEmission(scalar);
            const std::vector<char32_t> scalars{U'你', scalar, U'好'};
            std::vector<std::size_t> lengths;
            hmm.wordLengths(scalars, lengths);
            std::size_t total = 0;
            for (const std::size_t length : lengths)
                total += length;
            return total == 3 ? sound() : unsound("the cut covers " + std::to_string(total) + " of 3 characters");
        };
        const std::string check = "any scalar: one it lacks scores as unknown";
        rows.add("emission(scalar)", "scalar", check, NumberKind::codePoint,
                 [cut](const HostileValue &v) { return cut(v.as<char32_t>()); });
        rows.add("prefetchEmission(scalar)", "scalar", check, NumberKind::codePoint,
                 [cut](const HostileValue &v) { return cut(v.as<char32_t>()); });
    }
    {
        TtsMoreRows rows(inputs, "KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h");
        rows.add("longestMatch(start)", "start", "past the characters: no match", NumberKind::size,
                 [](const HostileValue &v) {
                     const std::vector<std::string_view> characters{"银", "行", "好"};
                     const std::size_t start = v.as<std::size_t>();
                     const auto match = TtsMoreMandarinBench::shared().custom.longestMatch(characters, start);
                     if (start == 0 && !match)
                         return unsound("the word at the start not found");
                     if (match && (start >= characters.size() || match->length > characters.size() - start))
                         return unsound("a match past the characters");
                     return sound();
                 });
    }
}

void ttsMoreStyleDownloadRows(std::vector<NumberInput> &inputs) {
    TtsMoreRows rows(inputs, "StyleTTS2/Assets/StyleTTS2ResourceDownloader.h");
    // Only 64, 128 and 256 name a bucket: every hostile count is refused before any transfer.
    rows.add("ensureBucket(forT)", "tokens|bucket", "refused unless 64, 128 or 256", NumberKind::int32,
             [](const HostileValue &v) {
                 const test_support::TempFolder folder("hostile-styletts2-bucket");
                 StyleTTS2ResourceDownloader::ensureBucket(v.as<int>(), folder.path() / "styletts2", {});
                 return unsound("a bucket of " + std::to_string(v.as<int>()) + " tokens accepted");
             });
}

void ttsMoreEnglishRows(std::vector<NumberInput> &inputs) {
    TtsMoreRows rows(inputs, "KokoroAne/G2P/English/KokoroAnePhonemeLexicon.h");
    rows.add("reserve(count)", "count", "at most 2^26 entries; the lexicon works after", NumberKind::size,
             [](const HostileValue &v) {
                 KokoroAnePhonemeLexicon lexicon;
                 lexicon.reserve(v.as<std::size_t>());
                 lexicon.insertOrAssign("sky", {"s", "k", "a", "ɪ"});
                 const auto *entry = lexicon.find("sky");
                 return entry && entry->hasSymbols ? sound() : unsound("the word inserted after it is lost");
             },
             {1e9});
}


// --- The managers, over one home folder written once: each family's generated models under its cache,
// the English front end (G2P models and a small lexicon) beside them. HOME points there only while a
// manager is made or called, so no row touches the user's own cache.
struct TtsMoreManagersBench {
    test_support::TempFolder home{"hostile-tts-managers"};
    std::filesystem::path models = home.path() / ".cache" / "duzezoreduzu" / "Models";
    std::unique_ptr<Supertonic3Manager> supertonic;
    std::unique_ptr<StyleTTS2Manager> style;
    std::unique_ptr<ParadeeManager> paradee;
    std::unique_ptr<InflectManager> inflect;

    TtsMoreManagersBench() {
        const auto atHome = inHome();
        const std::filesystem::path kokoro = models / "kokoro";
        test_support::g2pmodels::writeEnglishEveryWordAs(kokoro, "a");
        std::ofstream(kokoro / "us_lexicon_cache.json")
            << nlohmann::json{{"lower", {{"hello", {"h", "\u025b", "l", "o"}}}},
                              {"caseSensitive", nlohmann::json::object()}}
                   .dump();

        test_support::Supertonic3FixtureOptions supertonicOptions;
        supertonicOptions.seconds = 0.1;
        test_support::writeSupertonic3Repo(models / "supertonic-3", "ane-int4", supertonicOptions, 256);
        supertonic = std::make_unique<Supertonic3Manager>(models, platform::coreml::MLComputeUnits::cpuOnly);
        supertonic->initialize({});

        test_support::styletts2::writeDefaultStages(models / "styletts2");
        style = std::make_unique<StyleTTS2Manager>(std::nullopt, platform::coreml::MLComputeUnits::cpuOnly);
        style->initialize({});

        const std::filesystem::path paradeeFolder = models / "paradee-8m-coreml" / "int8";
        test_support::paradee::writeTextModel(paradeeFolder);
        test_support::paradee::writeAcousticModel(paradeeFolder);
        test_support::paradee::writeVocabulary(paradeeFolder, {{"a", 1}, {"h", 3}, {"l", 4}, {"o", 5}, {"\u025b", 6}, {" ", 13}});
        paradee = std::make_unique<ParadeeManager>(ParadeeVariant::int8);
        paradee->initialize({});

        test_support::inflect::EncoderOptions encoder;
        encoder.logw.assign(512, std::log(0.5f)); // one frame per token
        test_support::inflect::writeAll(models / "inflect-v2-coreml" / "nano", encoder, {});
        inflect = inflectWith(InflectConstants::defaultNoiseScale, InflectConstants::defaultSpeed);
    }
    std::unique_ptr<test_support::ScopedEnv> inHome() const {
        return std::make_unique<test_support::ScopedEnv>("HOME", home.path().c_str());
    }
    std::unique_ptr<InflectManager> inflectWith(float noiseScale, float speed) const {
        auto manager = std::make_unique<InflectManager>(InflectVariant::nano, std::nullopt,
                                                        platform::coreml::MLComputeUnits::cpuOnly, noiseScale, speed);
        manager->initialize({});
        return manager;
    }
    static TtsMoreManagersBench &shared() {
        static TtsMoreManagersBench bench;
        return bench;
    }
};

// Audio that is there and finite, of a size a short phrase can have.
Outcome ttsMoreSpoken(const std::vector<float> &samples) {
    if (samples.size() > (std::size_t{1} << 24))
        return unsound("audio of " + std::to_string(samples.size()) + " samples for a short phrase");
    return finiteResult(samples, "audio");
}

void ttsMoreManagerRows(std::vector<NumberInput> &inputs) {
    {
        TtsMoreRows rows(inputs, "Supertonic3/Supertonic3Manager.h");
        const auto spoken = [](int steps, float speed, float silence) {
            auto &bench = TtsMoreManagersBench::shared();
            const auto atHome = bench.inHome();
            const auto result = bench.supertonic->synthesize("First.\n\nSecond.", "en",
                                                             test_support::supertonic3FlatStyle(), steps, speed, silence);
            if (!std::isfinite(result.duration))
                return unsound("duration " + std::to_string(result.duration));
            return ttsMoreSpoken(result.samples);
        };
        const std::string check = "synthesize: speed and silence finite, the silence's samples counted in range; "
                                  "the synthesizer's steps and speed";
        rows.add("synthesize(totalSteps)", "totalSteps", check, NumberKind::int32,
                 [spoken](const HostileValue &v) { return spoken(v.as<int>(), 1.0f, 0.05f); });
        rows.add("synthesize(speed)", "speed", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(1, v.as<float>(), 0.05f); });
        // An hour between two chunks is 159 million samples, eleven hours gigabytes: refused by name.
        rows.add("synthesize(silenceDuration)", "silenceDuration", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(1, 1.0f, v.as<float>()); }, {3600, 4e4});
    }
    {
        TtsMoreRows rows(inputs, "StyleTTS2/StyleTTS2Manager.h");
        const auto spoken = [](int melFrames, float alpha, float beta, uint64_t seed) {
            auto &bench = TtsMoreManagersBench::shared();
            const auto atHome = bench.inHome();
            const std::vector<int32_t> ids{0, 43, 0};
            const std::vector<float> mel(80 * 3, 0.0f);
            return ttsMoreSpoken(bench.style->synthesize(ids, mel, melFrames, alpha, beta, seed));
        };
        const std::string check = "handed to the synthesizer: weights and their blend finite, the mel's frames";
        rows.add("synthesize(alpha)", "alpha", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(3, v.as<float>(), 0.7f, 9); }, {3e38});
        rows.add("synthesize(beta)", "beta", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(3, 0.3f, v.as<float>(), 9); }, {3e38});
        rows.add("synthesize(noiseSeed)", "noiseSeed", "any seed", NumberKind::uint64,
                 [spoken](const HostileValue &v) { return spoken(3, 0.3f, 0.7f, v.as<uint64_t>()); });
        rows.add("synthesize(referenceMelFrames)", "referenceMelFrames|ref_encoder tensor shape", check,
                 NumberKind::int32, [spoken](const HostileValue &v) { return spoken(v.as<int>(), 0.3f, 0.7f, 9); });
    }
    {
        TtsMoreRows rows(inputs, "Paradee/ParadeeManager.h");
        const auto spoken = [](bool text, float speed, uint64_t seed) {
            auto &bench = TtsMoreManagersBench::shared();
            const auto atHome = bench.inHome();
            return ttsMoreSpoken(text ? bench.paradee->synthesize("hello", speed, seed, {})
                                      : bench.paradee->synthesizePhonemes("h\u025blo", speed, seed, {}));
        };
        const std::string check = "handed to the synthesizer: speed finite and above 0, the frames finite";
        for (const std::string function : {"synthesize", "synthesizePhonemes", "synthesizeChunks"}) {
            const bool text = function == "synthesize";
            rows.add(function + "(speed)", "speed", check, NumberKind::float32,
                     [spoken, text](const HostileValue &v) { return spoken(text, v.as<float>(), 5); });
            rows.add(function + "(noiseSeed)", "noiseSeed", "any seed (piece i seeded with noiseSeed + i)",
                     NumberKind::uint64, [spoken, text](const HostileValue &v) { return spoken(text, 1.0f, v.as<uint64_t>()); });
        }
    }
    {
        TtsMoreRows rows(inputs, "Inflect/InflectManager.h");
        // Three chunks, so the seeds of the later ones pass the top of the type.
        const std::string ipa = std::string(238, 'a') + "? bcd. efg";
        const auto spoken = [ipa](InflectManager &manager, uint64_t seed) {
            return ttsMoreSpoken(manager.synthesize(InflectManager::Ipa{ipa}, seed));
        };
        const auto made = [spoken](float noiseScale, float speed) {
            auto &bench = TtsMoreManagersBench::shared();
            const auto atHome = bench.inHome();
            const auto manager = bench.inflectWith(noiseScale, speed);
            return spoken(*manager, 3);
        };
        const std::string check = "kept, then handed to the synthesizer: finite, speed above 0, the latent finite";
        rows.add("InflectManager(noiseScale)", "noiseScale", check, NumberKind::float32,
                 [made](const HostileValue &v) { return made(v.as<float>(), 1.0f); }, {3e38});
        rows.add("InflectManager(speed)", "speed", check, NumberKind::float32,
                 [made](const HostileValue &v) { return made(0.667f, v.as<float>()); });
        rows.add("synthesize(noiseSeed)", "noiseSeed", "any seed (chunk i seeded with noiseSeed + i, wrapping)",
                 NumberKind::uint64, [spoken](const HostileValue &v) {
                     auto &bench = TtsMoreManagersBench::shared();
                     const auto atHome = bench.inHome();
                     return spoken(*bench.inflect, v.as<uint64_t>());
                 });
    }
}

// --- LuxTTS: the generated repository and a one-second prompt, written once.
struct TtsMoreLuxBench {
    test_support::TempFolder folder{"hostile-luxtts"};
    std::filesystem::path root = folder.path() / "cache";
    std::filesystem::path promptFile = folder.path() / "prompt.wav";
    std::vector<float> prompt = testsupport::makeTone(220.0, 24000.0, 24000, 0.3f);
    std::shared_ptr<LuxTtsModelStore> store;
    std::unique_ptr<LuxTtsSynthesizer> synthesizer;
    std::unique_ptr<LuxTtsManager> manager;
    TtsMoreLuxBench() {
        test_support::writeLuxTtsRepo(root / "luxtts", "gpu");
        testsupport::writeBytes(promptFile, testsupport::wavBytes16({prompt}, 24000));
        store = std::make_shared<LuxTtsModelStore>(root, "gpu");
        store->loadIfNeeded({}, {});
        synthesizer = std::make_unique<LuxTtsSynthesizer>(store);
        manager = std::make_unique<LuxTtsManager>(root, "gpu");
        manager->initialize({}, {});
    }
    static TtsMoreLuxBench &shared() {
        static TtsMoreLuxBench bench;
        return bench;
    }
};

Outcome ttsMoreLuxSpoken(const LuxTtsSynthesisResult &result) {
    if (result.generatedFrames <= 0 || result.redraws < 0)
        return unsound("frames " + std::to_string(result.generatedFrames) + ", redraws " + std::to_string(result.redraws));
    return ttsMoreSpoken(result.samples);
}

void ttsMoreLuxRows(std::vector<NumberInput> &inputs) {
    struct Settings {
        float speed = 1.0f;
        uint64_t seed = 42;
        int maxRedraws = 1;
        int extraPauseAllowance = 0;
    };
    // The ids overload for synthesize, phonemes of the generated table ("a" to "d") for synthesizePhonemes.
    const auto spoken = [](bool phonemes, Settings s) {
        auto &bench = TtsMoreLuxBench::shared();
        return ttsMoreLuxSpoken(phonemes ? bench.manager->synthesizePhonemes("abcd", bench.promptFile, "ab", s.speed,
                                                                             s.seed, s.maxRedraws, s.extraPauseAllowance, {})
                                         : bench.manager->synthesize(std::vector<int>{4, 5, 6, 7}, bench.promptFile,
                                                                     std::vector<int>{4, 5}, s.speed, s.seed,
                                                                     s.maxRedraws, s.extraPauseAllowance, {}));
    };
    {
        TtsMoreRows rows(inputs, "LuxTts/LuxTtsManager.h");
        const std::string check = "speed through the solver's featuresLength; redraws at most as asked, none below 0; "
                                  "the pause allowance compared only";
        for (const bool phonemes : {false, true}) {
            const std::string function = phonemes ? "synthesizePhonemes" : "synthesize";
            rows.add(function + "(speed)", "speed", check, NumberKind::float32, [spoken, phonemes](const HostileValue &v) {
                return spoken(phonemes, {.speed = v.as<float>()});
            });
            rows.add(function + "(seed)", "seed", "any seed (0 stands for another)", NumberKind::uint64,
                     [spoken, phonemes](const HostileValue &v) { return spoken(phonemes, {.seed = v.as<uint64_t>()}); });
            rows.add(function + "(maxRedraws)", "maxRedraws", check, NumberKind::int32,
                     [spoken, phonemes](const HostileValue &v) { return spoken(phonemes, {.maxRedraws = v.as<int>()}); });
            rows.add(function + "(extraPauseAllowance)", "extraPauseAllowance", check, NumberKind::int32,
                     [spoken, phonemes](const HostileValue &v) {
                         return spoken(phonemes, {.extraPauseAllowance = v.as<int>()});
                     });
        }
    }
    {
        TtsMoreRows rows(inputs, "LuxTts/Pipeline/LuxTtsSynthesizer.h");
        const auto pass = [](float speed, uint64_t seed) {
            auto &bench = TtsMoreLuxBench::shared();
            const std::vector<int> promptIds{4, 5}, textIds{4, 5, 6, 7};
            return ttsMoreLuxSpoken(bench.synthesizer->synthesize(promptIds, textIds, bench.prompt, speed, seed, {}));
        };
        rows.add("synthesize(speed)", "speed", "the solver's featuresLength: finite, above 0, the length in range",
                 NumberKind::float32, [pass](const HostileValue &v) { return pass(v.as<float>(), 42); });
        rows.add("synthesize(seed)", "seed", "any seed (0 stands for another)", NumberKind::uint64,
                 [pass](const HostileValue &v) { return pass(1.0f, v.as<uint64_t>()); });
    }
    {
        TtsMoreRows rows(inputs, "LuxTts/LuxTtsModelStore.h");
        rows.add("vocoder(bucket)", "bucket", "282 or the 555 model, kept under the bucket asked for", NumberKind::int32,
                 [](const HostileValue &v) {
                     return TtsMoreLuxBench::shared().store->vocoder(v.as<int>(), {}) ? sound() : unsound("no vocoder");
                 });
    }
}

// --- Kokoro: the seven generated stages, the V3 stage folders and a Japanese repository in a cache of
// its own (romanised input passes the front end unchanged, so no dictionary is needed).
struct TtsMoreKokoroBench {
    test_support::TempFolder folder{"hostile-kokoro"};
    std::map<KokoroAneStage, std::shared_ptr<platform::coreml::MLModel>> stages;
    std::shared_ptr<KokoroAneV3Pipeline> v3;
    std::unique_ptr<KokoroAneManager> manager;
    TtsMoreKokoroBench() {
        test_support::KokoroHubFixture::writeStageBundles(folder.path() / "stages", true, {});
        for (const KokoroAneStage stage : allKokoroAneStageCases)
            stages[stage] = platform::coreml::MLModel::load(folder.path() / "stages" / bundleName(stage));
        const auto v3Folders = testsupport::kokorov3::writeStageFolders(folder.path() / "v3");
        v3 = std::make_shared<KokoroAneV3Pipeline>(v3Folders.base, v3Folders.fast, v3Folders.decoder);

        const auto models = folder.path() / "models";
        const auto repo = models / "kokoro-82m-coreml" / "ANE-ja";
        test_support::KokoroHubFixture::writeStageBundles(repo, true, {});
        writeFileReplacing(repo / "vocab.json", test_support::KokoroHubFixture::vocabJson());
        const std::string voice(defaultVoice(KokoroAneVariant::japanese));
        const auto voiceFile = (useVoicesSubdir(KokoroAneVariant::japanese) ? repo / "voices" : repo) / (voice + ".bin");
        std::filesystem::create_directories(voiceFile.parent_path());
        writeFileReplacing(voiceFile, test_support::KokoroV3HubFixture::voiceFile(3));
        manager = std::make_unique<KokoroAneManager>(KokoroAneVariant::japanese, std::nullopt, models,
                                                     KokoroAneComputeUnits::aneTailGpu());
    }
    static TtsMoreKokoroBench &shared() {
        static TtsMoreKokoroBench bench;
        return bench;
    }
};

void ttsMoreKokoroRows(std::vector<NumberInput> &inputs) {
    // Half precision reaches the duration model: below its smallest step the durations run away.
    const std::vector<double> tinySpeeds{1e-7, 1e-30};
    {
        TtsMoreRows rows(inputs, "KokoroAne/Pipeline/KokoroAneSynthesizer.h");
        rows.add("synthesize(speed)", "speed", "2^-24 to 65504, as half precision holds it; durations summed in range",
                 NumberKind::float32,
                 [](const HostileValue &v) {
                     auto &bench = TtsMoreKokoroBench::shared();
                     const std::vector<int32_t> ids{0, 1, 2, 0};
                     const std::vector<float> styleS(128, 0.25f), styleTimbre(128, -0.5f);
                     const auto result = KokoroAneSynthesizer::synthesize(
                         ids, styleS, styleTimbre, v.as<float>(),
                         [&bench](KokoroAneStage stage) { return bench.stages.at(stage); }, {});
                     return ttsMoreSpoken(result.samples);
                 },
                 tinySpeeds);
    }
    {
        TtsMoreRows rows(inputs, "KokoroAne/V3/KokoroAneV3Pipeline.h");
        const auto spoken = [](float speed) {
            const std::vector<int32_t> ids{0, 1, 2, 0};
            std::vector<float> style(256);
            for (std::size_t i = 0; i < style.size(); ++i)
                style[i] = static_cast<float>(i % 17) * 0.01f;
            return ttsMoreSpoken(TtsMoreKokoroBench::shared().v3->synthesize(ids, style, speed, {}).samples);
        };
        const std::string check = "synthesize: finite and within half precision's range, else refused";
        rows.add("synthesize(speed)", "speed", check, NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(v.as<float>()); }, tinySpeeds);
        rows.add("runChain(speed)", "speed", "through synthesize, which checks it first", NumberKind::float32,
                 [spoken](const HostileValue &v) { return spoken(v.as<float>()); }, tinySpeeds);
    }
    {
        TtsMoreRows rows(inputs, "KokoroAne/Pipeline/KokoroAneModelStore.h");
        // The pipeline handed in as a request holds it: the store's own load would fetch the V3 assets.
        rows.add("synthesizeV3(speed)", "speed", "the V3 pipeline's check", NumberKind::float32,
                 [](const HostileValue &v) {
                     auto &bench = TtsMoreKokoroBench::shared();
                     KokoroAneModelStore store(bench.folder.path() / "unused", KokoroAneComputeUnits::aneTailGpu(),
                                               KokoroAneVariant::english, KokoroAneVersion::v3);
                     KokoroAneModelStore::InUse inUse;
                     inUse.v3Pipeline = bench.v3;
                     const std::vector<int32_t> ids{0, 1, 2, 0};
                     const std::vector<float> half(128, 0.1f);
                     return ttsMoreSpoken(store.synthesizeV3(inUse, ids, half, half, v.as<float>(), {}).samples);
                 },
                 tinySpeeds);
    }
    {
        TtsMoreRows rows(inputs, "KokoroAne/KokoroAneManager.h");
        const auto spoken = [](int entry, float speed) {
            auto &manager = *TtsMoreKokoroBench::shared().manager;
            const std::string text = "konnichiwa";
            switch (entry) {
            case 0:
                return ttsMoreSpoken(manager.synthesizeDetailed(text, std::nullopt, speed, {}).samples);
            case 1:
                return ttsMoreSpoken(manager.synthesizeFromPhonemesDetailed(text, std::nullopt, speed, {}).samples);
            default: {
                const auto wav = entry == 2 ? manager.synthesize(text, std::nullopt, speed, {})
                                            : manager.synthesizeFromPhonemes(text, std::nullopt, speed, {});
                return wav.size() > 44 && wav.size() < (std::size_t{1} << 26) ? sound() : unsound("a WAV without samples");
            }
            }
        };
        const std::string check = "handed to the chain: the synthesizer's half-precision range";
        const std::vector<std::pair<std::string, int>> entries{{"synthesizeDetailed", 0},
                                                               {"synthesizeFromPhonemesDetailed", 1},
                                                               {"synthesize", 2},
                                                               {"synthesizeFromPhonemes", 3},
                                                               {"runChain", 1}};
        for (const auto &[function, entry] : entries)
            rows.add(function + "(speed)", "speed", check, NumberKind::float32,
                     [spoken, entry](const HostileValue &v) { return spoken(entry, v.as<float>()); }, tinySpeeds);
    }
}

} // namespace

std::vector<NumberInput> ttsMoreHostileInputs() {
    std::vector<NumberInput> inputs;
    ttsMoreCharacterRows(inputs);
    ttsMoreJapaneseRows(inputs);
    ttsMoreMandarinRows(inputs);
    ttsMoreEnglishRows(inputs);
    ttsMoreStyleDownloadRows(inputs);
    ttsMoreManagerRows(inputs);
    ttsMoreLuxRows(inputs);
    ttsMoreKokoroRows(inputs);
    return inputs;
}

} // namespace duzezoreduzu_hostile_tts_more
