// The Japanese front end over a generated 50,000-key MeCab dictionary and 10,000 characters of mixed
// kana and kanji, each against a reference timed in the same iteration; "ratio" is ours over it:
// - tokenize, against the bare commonPrefixSearch of the system lexicon at every start position
//   (the lattice's own lookups): target at most 3;
// - JapaneseG2P::phonemize, against tokenize alone on the same text: target at most 1.5.
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include "tests/support/MecabDictionaryWriter.h"
#include "tests/support/BenchRatio.h"
#include "tests/support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <set>

namespace {

using namespace DuzezorEduzu;
using namespace test_support;

struct JapaneseBenchData {
    TempFolder folder{"japanese-bench"};
    std::unique_ptr<JapaneseG2P> g2p;
    std::unique_ptr<JapaneseTokenizer> tokenizer;
    std::string text;
};

const JapaneseBenchData &japaneseBenchData() {
    static const std::unique_ptr<JapaneseBenchData> data = [] {
        auto built = std::make_unique<JapaneseBenchData>();
        std::mt19937 rng(72);
        // 200 kanji and the plain hiragana; katakana readings from the hiragana.
        std::vector<char32_t> kanji, hiragana;
        for (char32_t c = 0x4E00; kanji.size() < 200; c += 7)
            kanji.push_back(c);
        for (char32_t c = 0x3042; c <= 0x3093; ++c)
            hiragana.push_back(c);
        std::uniform_int_distribution<std::size_t> pickKanji(0, kanji.size() - 1), pickKana(0, hiragana.size() - 1);
        std::uniform_int_distribution<int> length(1, 3), kind(0, 3);
        std::set<std::string> keys;
        std::vector<MecabKey> words;
        while (words.size() < 50000) {
            std::string key, reading;
            const int n = length(rng);
            for (int i = 0; i < n; ++i) {
                const char32_t c = kind(rng) == 0 ? hiragana[pickKana(rng)] : kanji[pickKanji(rng)];
                UnicodeUtf8::appendScalar(key, c);
                UnicodeUtf8::appendScalar(reading, hiragana[pickKana(rng)] + 0x60);
                UnicodeUtf8::appendScalar(reading, hiragana[pickKana(rng)] + 0x60);
            }
            if (!keys.insert(key).second)
                continue;
            const auto id = static_cast<uint16_t>(words.size() % 8);
            words.push_back({key, {{id, id, static_cast<int16_t>(100 + words.size() % 900), "名詞," + reading + "," + reading}},
                             std::nullopt});
        }
        std::vector<int16_t> costs(64);
        for (std::size_t i = 0; i < costs.size(); ++i)
            costs[i] = static_cast<int16_t>((i * 37) % 200);
        const auto &path = built->folder.path();
        writeMecabFile(path / "sys.dic", mecabLexiconBytes(words, 8, 8));
        writeMecabFile(path / "unk.dic", mecabLexiconBytes(mecabUnknownKeys(), 8, 8));
        writeMecabFile(path / "char.bin", mecabCharBinBytes(mecabCategoryNames(), mecabJapaneseCharInfos(),
                                                            mecabCharInfo(1, mecabDefault, 0, true, false)));
        writeMecabFile(path / "matrix.bin", mecabMatrixBytes(8, 8, costs));
        writeMecabFile(path / "ja_words.txt", "日本語\nこんにちは\n");
        built->g2p = std::make_unique<JapaneseG2P>(path);
        built->tokenizer = std::make_unique<JapaneseTokenizer>(std::make_shared<const JapaneseMecabDictionary>(path));

        std::size_t characters = 0;
        while (characters < 10000) {
            if (characters % 40 == 39) {
                built->text += "。";
                ++characters;
                continue;
            }
            const std::string &key = words[rng() % words.size()].key;
            built->text += key;
            characters += UnicodeUtf8::characterCount(key);
        }
        return built;
    }();
    return *data;
}

void BM_JapaneseTokenize(benchmark::State &state) {
    const auto &data = japaneseBenchData();
    const auto &system = data.tokenizer->dictionary().system();
    test_support::timedAgainstReference(
        state, 3.0, [&] { return data.tokenizer->tokenize(data.text).size(); },
        [&] {
            std::size_t found = 0;
            for (std::size_t offset = 0; offset < data.text.size();) {
                found += system.commonPrefixSearch(data.text, offset).size();
                UnicodeUtf8::nextScalar(data.text, offset);
            }
            return found;
        });
}
BENCHMARK(BM_JapaneseTokenize)->Unit(benchmark::kMillisecond);

void BM_JapanesePhonemize(benchmark::State &state) {
    const auto &data = japaneseBenchData();
    test_support::timedAgainstReference(
        state, 1.5, [&] { return data.g2p->phonemize(data.text).size(); },
        [&] { return data.tokenizer->tokenize(data.text).size(); });
}
BENCHMARK(BM_JapanesePhonemize)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
