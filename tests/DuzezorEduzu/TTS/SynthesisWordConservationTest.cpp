// The synthesis text front ends that cut a text into chunks as rows of the word-conservation table: the
// chunks, read one after another, hold every word of the text once, in order, separated as it was inside a
// chunk. Texts long enough to be cut several times, with the boundary marks, phoneme letters and marks the
// chunkers treat apart.

#include "tests/support/MecabDictionaryWriter.h"
#include "tests/support/SentencePieceModelWriter.h"
#include "tests/support/TempFolder.h"
#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/WordConservation.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Inflect/InflectConstants.h"
#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneVocab.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/English/KokoroAneEnglishPhonemizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/French/FrenchPhonology.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeConstants.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Tokenizer/StyleTTS2Phonemizer.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Constants.h"
#include "DuzezorEduzu/TTS/StyleTTS2/StyleTTS2Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace {

using namespace DuzezorEduzu;
namespace conservation = testsupport::conservation;

// The chunks one after another, a space between two.
conservation::Outcome joined(const std::vector<std::string> &chunks) {
    std::string text;
    for (const std::string &chunk : chunks)
        text += (text.empty() ? "" : " ") + chunk;
    return {text, {}};
}

// The words of a phoneme string, split at white space.
std::vector<std::string> spaced(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// Supertonic-3 cuts a sentence longer than its limit at commas and drops the comma where a chunk ends
// there (the pause between the chunks stands for it): that comma is the span the rule changes.
conservation::Outcome supertonicChunks(const conservation::Input &input, int maxLength) {
    const std::vector<std::string> chunks = Supertonic3TextChunker::chunk(input.text(), maxLength);
    conservation::Outcome outcome = joined(chunks);
    std::size_t word = 0;
    for (const std::string &chunk : chunks) {
        word += static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), ' ')) + 1;
        if (word == 0 || word > input.words.size())
            break;
        const std::string &last = input.words[word - 1];
        if (last.ends_with(",") && !chunk.ends_with(","))
            outcome.changed.insert(word - 1);
    }
    return outcome;
}

conservation::Row phonemeRow(const std::string &family, int maxLength, bool scalars,
                             const conservation::Pieces &pieces) {
    return {family + " phoneme chunks of " + std::to_string(maxLength), pieces,
            [=](const conservation::Input &input, std::uint32_t) {
                return joined(PhonemeChunker::chunk(input.text(), maxLength,
                                                    PhonemeChunker::defaultBoundaryPunctuation(), scalars));
            }};
}

TEST(SynthesisWordConservation, TextChunkersKeepEveryWord) {
    // Phoneme strings: IPA letters, stress and length marks, the chunker's boundary marks.
    conservation::Pieces phonemes;
    phonemes.minWords = 1;
    phonemes.maxWords = 180;
    phonemes.specials = {",", ".", ";", ":", "!", "?", "\xE2\x80\xA6", "\xE2\x80\x94", "\xCB\x88\xC9\x99",
                         "\xCB\x90", "\xC9\x99\xCC\x83"};
    phonemes.specialsStandAlone = true;
    // Written text: sentence ends, commas, accented letters and a decomposed one.
    conservation::Pieces sentences;
    sentences.minWords = 1;
    sentences.maxWords = 120;
    sentences.specials = {",", ".", "?", "!", ";", "\xC3\xA9", "e\xCC\x81"};

    static const auto characterModel = test_support::sentencePieceCharacterModelBytes();
    static const SentencePieceTokenizer characterTokenizer(characterModel);

    conservation::runTable(
        {
            phonemeRow("Kokoro", KokoroAneConstants::maxPhonemeLength, true, phonemes),
            phonemeRow("Paradee", ParadeeConstants::maxPhonemeLength, true, phonemes),
            phonemeRow("StyleTTS2", StyleTTS2Constants::maxPhonemeChunkChars, false, phonemes),
            phonemeRow("Inflect", InflectConstants::maxPhonemeChunkChars, false, phonemes),
            phonemeRow("short", 24, false, phonemes),
            {"Supertonic-3 text chunks (Latin)", sentences,
             [](const conservation::Input &input, std::uint32_t) {
                 return supertonicChunks(input, Supertonic3Constants::maxChunkLengthLatin);
             }},
            {"Supertonic-3 text chunks of 40", sentences,
             [](const conservation::Input &input, std::uint32_t) {
                 return supertonicChunks(input, 40);
             }},
            {"PocketTTS chunks", sentences,
             [](const conservation::Input &input, std::uint32_t seed) {
                 std::vector<std::string> chunks;
                 for (const auto &chunk : PocketTtsSynthesizer::chunkTextWithMetadata(
                          input.text(), characterTokenizer, 40 + static_cast<int>(seed % 5) * 30, std::nullopt,
                          std::nullopt, PocketTtsLanguage::english))
                     chunks.push_back(chunk.text);
                 return joined(chunks);
             }},
        },
        60);
}

// The phoneme alphabet of the tokenizer rows: every character the generated texts hold.
std::vector<std::string> phonemeAlphabet() {
    std::vector<std::string> alphabet{" ", ",", ".", "?", "!", ";", ":", "\xE2\x80\xA6", "\xCB\x88", "\xC9\x99", "\xCB\x90"};
    for (char c = 'a'; c <= 'z'; ++c)
        alphabet.emplace_back(1, c);
    for (char c = '0'; c <= '9'; ++c)
        alphabet.emplace_back(1, c);
    return alphabet;
}

// Ids back to the characters they stand for, the ids the step adds around a text (0) left out.
std::string spelled(const std::vector<int> &ids, const std::map<int, std::string> &characterOf) {
    std::string text;
    for (const int id : ids)
        if (const auto found = characterOf.find(id); found != characterOf.end())
            text += found->second;
    return text;
}

// One id per phoneme character: the ids, read back through the table, spell every word once, in order.
TEST(SynthesisWordConservation, PhonemeTokenizersKeepEveryWord) {
    conservation::Pieces phonemes;
    phonemes.maxWords = 40; // within Kokoro's 510 phonemes
    phonemes.specials = {",", ".", "?", "\xE2\x80\xA6", "\xCB\x88\xC9\x99", "\xCB\x90"};
    std::map<int, std::string> characterOf;
    KokoroAneVocab::Map kokoroMap;
    test_support::TempFolder folder{"phoneme-tokens"};
    const auto tokensFile = folder.path() / "tokens.txt";
    {
        std::ofstream out(tokensFile);
        out << "_\t0\n";
        int id = 1;
        for (const std::string &character : phonemeAlphabet()) {
            characterOf[id] = character;
            kokoroMap[character] = id;
            out << character << "\t" << id << "\n";
            ++id;
        }
    }
    const KokoroAneVocab kokoro(kokoroMap);
    const LuxTtsTokenizer lux(tokensFile);
    conservation::runTable({
        {"Kokoro phoneme ids", phonemes,
         [&](const conservation::Input &input, std::uint32_t) {
             const auto ids = kokoro.encode(input.text());
             std::vector<int> wide(ids.begin(), ids.end());
             return conservation::Outcome{spelled(wide, characterOf), {}};
         }},
        {"LuxTTS phoneme ids", phonemes,
         [&](const conservation::Input &input, std::uint32_t) {
             return conservation::Outcome{spelled(lux.tokenIds(input.text()), characterOf), {}};
         }},
    });
}

// NeuTTS's byte-level BPE over phonemes: byte ids with merges of letter pairs and of a space and a letter,
// so a word is one to several tokens. The ids read back through the vocabulary and the byte characters.
TEST(SynthesisWordConservation, NeuTtsByteLevelTokensKeepEveryWord) {
    const auto &byteCharacters = ByteLevelCharacters::bytesToUnicode();
    nlohmann::json vocab = neutts_test::byteVocab();
    nlohmann::json merges = nlohmann::json::array();
    int64_t id = 256;
    for (char first = 'a'; first <= 'z'; ++first) {
        const std::string space = neutts_test::spaceMark;
        merges.push_back(space + " " + std::string(1, first));
        vocab[space + std::string(1, first)] = id++;
        for (char second = 'a'; second <= 'z'; ++second) {
            merges.push_back(std::string(1, first) + " " + std::string(1, second));
            vocab[std::string(1, first) + std::string(1, second)] = id++;
        }
    }
    test_support::TempFolder folder{"neutts-words"};
    const auto tokenizer =
        neutts_test::tokenizerFrom(folder.path(), {{"model", {{"vocab", vocab}, {"merges", merges}}}});
    std::map<std::string, unsigned char> byteOf;
    for (int b = 0; b < 256; ++b)
        byteOf[byteCharacters[static_cast<std::size_t>(b)]] = static_cast<unsigned char>(b);
    std::map<int64_t, std::string> pieceOf;
    for (const auto &[piece, pieceId] : tokenizer->vocab())
        pieceOf[pieceId] = piece;

    conservation::Pieces phonemes;
    phonemes.maxWords = 40;
    phonemes.specials = {",", ".", "?", "\xE2\x80\xA6", "\xCB\x88\xC9\x99", "\xCB\x90", "'s"};
    conservation::runTable({
        {"NeuTTS byte-level tokens", phonemes,
         [&](const conservation::Input &input, std::uint32_t) {
             std::string text;
             for (const int64_t token : tokenizer->encode(input.text())) {
                 const std::string &piece = pieceOf.at(token);
                 for (std::size_t at = 0; at < piece.size();) {
                     std::size_t length = 1;
                     while (at + length < piece.size() && (static_cast<unsigned char>(piece[at + length]) & 0xC0) == 0x80)
                         ++length;
                     text += static_cast<char>(byteOf.at(piece.substr(at, length)));
                     at += length;
                 }
             }
             return conservation::Outcome{text, {}};
         }},
    });
}

// The letters-only name the LuxTTS row gives word i: its tokenizer cuts digits off letters, so the text
// holds these names and the lexicon reads each as the word it stands for.
std::string luxName(std::size_t i) {
    std::string name = "qz";
    do {
        name += static_cast<char>('a' + i % 26);
        i /= 26;
    } while (i > 0);
    return name;
}

// How the LuxTTS row writes word i: 0 a lexicon word, 1 a word the lexicon lacks (spelled), 2 the plural
// of a lexicon word, 3 a camel-case compound of words it lacks, 4 in capitals, 5 the possessive of a
// lexicon word, 6 a lexicon word hyphenated with one the lexicon lacks (one word, its parts read apart).
int luxKindOf(std::uint32_t seed, std::size_t word) {
    std::mt19937 rng(seed * 15485863u + static_cast<std::uint32_t>(word));
    return std::max(0, std::uniform_int_distribution<int>(-3, 6)(rng));
}

// LuxTTS reads each word from a generated lexicon whose pronunciation is the word itself, so the phoneme
// string reads as the text does; the words the lexicon lacks are read as the word-level reading gives them
// alone (letters named as themselves). The model takes a sentence mark with the next sentence's first
// phonemes right after it, no space between: the row expects that pair as one piece. Every other word
// stands apart, a dash read as ";", an ellipsis writing nothing.
TEST(SynthesisWordConservation, LuxTtsPhonemizerKeepsEveryWord) {
    conservation::Pieces sentence;
    sentence.specials = {",", ".", "!", "?", ";", ":", "\xE2\x80\xA6", "\xE2\x80\x94"};
    sentence.maxWords = 20;
    const std::vector<std::string> marks = sentence.specials;
    const auto markOf = [&](const std::string &word) -> std::string {
        for (const std::string &mark : marks)
            if (word.size() > mark.size() && word.ends_with(mark))
                return mark;
        return {};
    };
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c)
        letters += std::string(letters.empty() ? "" : ", ") + "\"" + c + "\": \"" + c + "\"";
    const std::string aux =
        R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {)" + letters + "}}";
    conservation::runTable({
        {"LuxTTS phonemizer", sentence,
         [&](const conservation::Input &input, std::uint32_t seed) {
             std::string lexicon;
             std::string text;
             std::vector<std::string> written;
             for (std::size_t i = 0; i < input.words.size(); ++i) {
                 const std::string &word = input.words[i];
                 const std::string mark = markOf(word);
                 std::string name = luxName(i);
                 const int kind = luxKindOf(seed, i);
                 if (kind == 0 || kind == 2 || kind == 5 || kind == 6)
                     lexicon += name + "\t" + word.substr(0, word.size() - mark.size()) + "\n";
                 if (kind == 2)
                     name += "s";
                 else if (kind == 5)
                     name += "'s";
                 else if (kind == 6)
                     name += "-" + luxName(1000 + i);
                 else if (kind == 3)
                     name = name.substr(0, 2) +
                            static_cast<char>(std::toupper(static_cast<unsigned char>(name[2]))) +
                            name.substr(3);
                 else if (kind == 4)
                     std::transform(name.begin(), name.end(), name.begin(),
                                    [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
                 written.push_back(name);
                 text += (i == 0 ? "" : input.separators[i - 1]) + name + mark;
             }
             const LuxTtsG2p g2p = luxtts_test::makeG2p(lexicon, aux);
             conservation::Input expected;
             std::string piece;
             for (std::size_t i = 0; i < input.words.size(); ++i) {
                 const std::string &word = input.words[i];
                 const std::string mark = markOf(word);
                 const std::string bare = word.substr(0, word.size() - mark.size());
                 const int kind = luxKindOf(seed, i);
                 std::vector<std::string> pieces = kind == 0   ? std::vector<std::string>{bare}
                                                   : kind == 6 ? spaced(bare + g2p.oovPron(luxName(1000 + i)))
                                                               : spaced(g2p.oovPron(written[i]));
                 pieces.back() += mark == "\xE2\x80\xA6" ? "" : mark == "\xE2\x80\x94" ? ";" : mark;
                 for (std::size_t k = 0; k + 1 < pieces.size(); ++k) {
                     expected.words.push_back(piece + pieces[k]);
                     piece.clear();
                 }
                 piece += pieces.back();
                 if ((mark == "." || mark == "!" || mark == "?") && i + 1 < input.words.size())
                     continue;
                 expected.words.push_back(piece);
                 piece.clear();
             }
             expected.separators.assign(expected.words.size() - 1, " ");
             return conservation::Outcome{g2p.phonemize(text), {}, expected};
         }},
    });
}

// A character of CJK Extension A: beyond every list a front end treats apart (numbers, measure words,
// suffixes), so the rows' dictionaries decide all a character reads as.
std::string rareHan(std::size_t n) {
    return UnicodeUtf8::fromScalars(std::u32string(1, static_cast<char32_t>(0x3400 + n)));
}

// The words of a CJK row: word i is one to three characters of its own, each with a syllable drawn from
// `syllables`, or (a generated number, and one other word in five) the generated word's digits or letters,
// written in the text as they are.
struct CjkWord {
    std::string text;
    std::vector<std::size_t> syllables; // into the row's syllable list; none for a Latin word
};

std::vector<CjkWord> cjkWords(const conservation::Input &input, std::uint32_t seed, std::size_t syllableCount) {
    std::mt19937 rng(seed);
    std::vector<CjkWord> words;
    for (std::size_t i = 0; i < input.words.size(); ++i) {
        CjkWord word;
        if (std::uniform_int_distribution<int>(0, 4)(rng) == 0 || std::isdigit(static_cast<unsigned char>(input.words[i][0]))) {
            // A number stays a number, read by the front end's own number rules.
            const bool number = std::isdigit(static_cast<unsigned char>(input.words[i][0]));
            for (const char c : input.words[i])
                if (number ? std::isdigit(static_cast<unsigned char>(c)) : std::isalpha(static_cast<unsigned char>(c)))
                    word.text += c;
            if (!number)
                word.text += luxName(i);
        } else {
            for (int k = std::uniform_int_distribution<int>(1, 3)(rng); k > 0; --k) {
                word.text += rareHan(3 * i + word.syllables.size());
                word.syllables.push_back(
                    std::uniform_int_distribution<std::size_t>(0, syllableCount - 1)(rng));
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

// The full-width mark a generated word ends in, if any.
std::string fullWidthMark(const std::string &word, const std::vector<std::string> &marks) {
    for (const std::string &mark : marks)
        if (word.ends_with(mark))
            return mark;
    return {};
}

// Whether a CJK row's word is a generated number (digits only).
bool isNumber(const CjkWord &word) {
    return word.syllables.empty() && !word.text.empty() &&
           std::isdigit(static_cast<unsigned char>(word.text[0]));
}

// What a CJK row writes between words i - 1 and i: the drawn separator, or a space where two words would
// read as one (a Latin word beside anything, two numbers).
std::string cjkSeparator(const std::vector<CjkWord> &words, const conservation::Input &input, std::size_t i) {
    const CjkWord &previous = words[i - 1], &word = words[i];
    const bool latin =
        (word.syllables.empty() && !isNumber(word)) || (previous.syllables.empty() && !isNumber(previous));
    return latin || (isNumber(word) && isNumber(previous)) ? " " : input.separators[i - 1];
}

// The Mandarin front end over a generated pinyin dictionary: a word's characters as a phrase (its first
// character also a polyphone whose first reading the phrase overrides) and each character alone. Words
// are written with a space between them or none, a number glued to a Han neighbour on either side as well;
// checked against each word read alone. Across two words with nothing between them, tone sandhi may change
// the tone of the first one's last syllable: that tone is the span the step means to change, expected as
// the sandhi rule gives it for the two syllables that meet. A number that ends in "one" after another digit
// keeps its first tone: only a "one" that counts something alone takes the neighbour's sandhi.
TEST(SynthesisWordConservation, MandarinFrontEndKeepsEveryWord) {
    const std::vector<std::string> syllables{"m\u0101", "m\u00E1", "m\u01CE", "m\u00E0", "n\u01D0", "h\u01CEo",
                                             "w\u01D2",  "x\u012Bn", "pi\u00E0n", "sh\u016B", "g\u01D2u",
                                             "l\u00E8",  "y\u012B",  "b\u00F9",   "ti\u0101n", "zh\u014Dng"};
    const std::vector<std::string> marks{"\xEF\xBC\x8C", "\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                                         "\xE3\x80\x81", ","};
    // The numerals the number rules write.
    const std::map<char32_t, std::string> numerals{
        {U'\u96F6', "l\u00EDng"},  {U'\u4E00', "y\u012B"},   {U'\u4E8C', "\u00E8r"},
        {U'\u4E24', "li\u01CEng"}, {U'\u4E09', "s\u0101n"},  {U'\u56DB', "s\u00EC"},
        {U'\u4E94', "w\u01D4"},    {U'\u516D', "li\u00F9"},  {U'\u4E03', "q\u012B"},
        {U'\u516B', "b\u0101"},    {U'\u4E5D', "ji\u01D4"},  {U'\u5341', "sh\u00ED"},
        {U'\u767E', "b\u01CEi"},   {U'\u5343', "qi\u0101n"}, {U'\u4E07', "w\u00E0n"},
        {U'\u4EBF', "y\u00EC"},    {U'\u70B9', "di\u01CEn"}};
    conservation::Pieces sentence;
    sentence.specials = marks;
    sentence.maxWords = 16;
    sentence.separators = {" ", ""};
    const auto read = [&](bool withJieba) {
        return [&, withJieba](const conservation::Input &input, std::uint32_t seed) {
            const std::vector<CjkWord> words = cjkWords(input, seed, syllables.size());
            MandarinPinyinDict::Singles singles;
            for (const auto &[numeral, reading] : numerals)
                singles[static_cast<uint32_t>(numeral)] = {reading};
            // A word's syllables as written: a number's are those of the numerals its reading is made of.
            const auto syllablesOf = [&](const CjkWord &word) {
                std::vector<MandarinPinyinNormalizer::Syllable> out;
                if (isNumber(word)) {
                    for (const char32_t c :
                         UnicodeUtf8::scalars(MandarinNumberNormalizer::normalize(word.text)))
                        out.push_back(MandarinPinyinNormalizer::normalize(numerals.at(c)));
                } else {
                    for (const std::size_t k : word.syllables)
                        out.push_back(MandarinPinyinNormalizer::normalize(syllables[k]));
                }
                return out;
            };
            MandarinPinyinDict::Phrases phrases;
            std::string text;
            std::vector<std::string> separators{""};
            for (std::size_t i = 0; i < words.size(); ++i) {
                const CjkWord &word = words[i];
                std::vector<std::string> readings;
                for (std::size_t k = 0; k < word.syllables.size(); ++k) {
                    const std::string &reading = syllables[word.syllables[k]];
                    readings.push_back(reading);
                    std::vector<std::string> single{reading};
                    if (k == 0 && word.syllables.size() > 1)
                        single.insert(single.begin(), "t\u00E8");
                    singles[static_cast<uint32_t>(0x3400 + 3 * i + k)] = single;
                }
                if (readings.size() > 1)
                    phrases.insertOrAssign(word.text, readings);
                if (i > 0)
                    separators.push_back(cjkSeparator(words, input, i));
                text += separators[i] + word.text + fullWidthMark(input.words[i], marks);
            }
            std::optional<MandarinJiebaHmm> jieba;
            if (withJieba)
                jieba = MandarinJiebaHmm(MandarinJiebaHmmTables(
                    {-1, -9, -9, -9}, std::vector<std::vector<double>>(4, {-1, -1, -1, -1}), {}));
            const MandarinG2P g2p(MandarinPinyinDict(std::move(phrases), std::move(singles)), jieba);
            conservation::Input alone;
            for (std::size_t i = 0; i < words.size(); ++i) {
                const std::string mark = fullWidthMark(input.words[i], marks);
                const std::string reading = g2p.phonemize(words[i].text + mark);
                if (i == 0 || !separators[i].empty()) {
                    if (!alone.words.empty())
                        alone.separators.push_back(" ");
                    alone.words.push_back(reading);
                    continue;
                }
                // The sandhi rule over the two syllables that meet; a token ends in its tone.
                if (fullWidthMark(input.words[i - 1], marks).empty()) {
                    std::vector<MandarinPinyinNormalizer::Syllable> before = syllablesOf(words[i - 1]);
                    std::vector<MandarinPinyinNormalizer::Syllable> pair{before.back(),
                                                                         syllablesOf(words[i]).front()};
                    MandarinToneSandhi::apply(pair);
                    if (isNumber(words[i - 1]) && before.size() > 1 && before.back().base == "yi")
                        pair.front().tone = before.back().tone;
                    alone.words.back().back() = static_cast<char>('0' + pair.front().tone);
                }
                alone.words.back() += reading;
            }
            return conservation::Outcome{g2p.phonemize(text), {}, alone};
        };
    };
    conservation::runTable({
        {"Mandarin front end", sentence, read(false)},
        {"Mandarin front end with jieba", sentence, read(true)},
    });
}

// Which way a word is read, drawn from the seed: 0 a lexicon entry, 1 the fallback, 2 a fallback that has
// no answer, 3 a fallback that throws.
int readingOf(std::uint32_t seed, std::size_t word) {
    std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(word));
    return std::uniform_int_distribution<int>(0, 3)(rng);
}

// The text-to-phoneme front ends, word by word. Each word's phonemes are written as the word itself, so the
// output reads as the input does when every word reaches it once, in order; some words come from a small
// generated lexicon, the rest from a fallback that answers, has no answer or throws.
TEST(SynthesisWordConservation, PhonemeFrontEndsKeepEveryWord) {
    conservation::Pieces sentence;
    sentence.specials = {",", ".", "!", "?", ";"};
    sentence.maxWords = 20;
    conservation::runTable({
        // A mark is a word of its own; a word without phonemes passes as its letters.
        {"StyleTTS2 and Inflect phonemizer", sentence,
         [](const conservation::Input &input, std::uint32_t seed) {
             const std::vector<std::string> words = StyleTTS2Phonemizer::splitWords(input.text());
             StyleTTS2Phonemizer::Lexicon lexicon;
             for (std::size_t i = 0; i < words.size(); ++i)
                 if (readingOf(seed, i) == 0)
                     lexicon[words[i]] = {words[i]};
             const StyleTTS2Phonemizer phonemizer(lexicon, {}, [&](const std::string &word) {
                 const auto at = std::find(words.begin(), words.end(), word);
                 const int reading = readingOf(seed, static_cast<std::size_t>(at - words.begin()));
                 if (reading == 3)
                     throw std::runtime_error("no model");
                 return reading == 2 ? std::nullopt : std::optional<std::vector<std::string>>({word});
             });
             conservation::Input split{words, std::vector<std::string>(words.size() - 1, " ")};
             // A text of which no word resolves is refused rather than read as its letters.
             bool anyResolves = false;
             for (std::size_t i = 0; i < words.size(); ++i)
                 anyResolves = anyResolves || readingOf(seed, i) < 2 || !std::isalnum(static_cast<unsigned char>(words[i][0]));
             if (!anyResolves) {
                 EXPECT_THROW(phonemizer.phonemizeNormalized(input.text(), input.text()), StyleTTS2Error);
                 return conservation::Outcome{"", {}, conservation::Input{}};
             }
             return conservation::Outcome{phonemizer.phonemizeNormalized(input.text(), input.text()), {}, split};
         }},
        // A mark joins the word before it; a word no reading knows is left out, the span the rule changes.
        {"Kokoro and Paradee English phonemizer", sentence,
         [](const conservation::Input &input, std::uint32_t seed) {
             KokoroAneEnglishPhonemizer phonemizer;
             phonemizer.allowedPunctuation = {",", ".", "!", "?", ";"};
             std::set<std::size_t> unread;
             std::map<std::string, std::size_t> wordAt;
             for (std::size_t i = 0; i < input.words.size(); ++i) {
                 std::string key = input.words[i];
                 while (std::ispunct(static_cast<unsigned char>(key.back())))
                     key.pop_back();
                 wordAt[key] = i;
                 if (readingOf(seed, i) == 0)
                     phonemizer.wordToPhonemes.insertOrAssign(key, {key});
                 else if (readingOf(seed, i) >= 2)
                     unread.insert(i);
             }
             // The mark of a word left out joins the nearest word before it that is read.
             std::set<std::size_t> changed = unread;
             for (const std::size_t i : unread) {
                 if (!std::ispunct(static_cast<unsigned char>(input.words[i].back())))
                     continue;
                 std::size_t before = i;
                 while (before > 0 && unread.count(before))
                     --before;
                 changed.insert(before);
             }
             const auto fallback = [&](const std::string &key) {
                 const auto at = wordAt.find(key);
                 return at == wordAt.end() || readingOf(seed, at->second) >= 2
                            ? std::nullopt
                            : std::optional<std::vector<std::string>>({key});
             };
             if (unread.size() == input.words.size())
                 return conservation::Outcome{"", changed};
             return conservation::Outcome{phonemizer.phonemize(input.text(), fallback), changed};
         }},
    });
}

// Front ends whose phoneme mapping rewrites a word are checked against their own reading of each word
// alone: the sentence reads as those readings one after another, except where a rule reaches across words.
TEST(SynthesisWordConservation, FrontEndsKeepEveryWordAsTheyReadItAlone) {
    conservation::Pieces sentence;
    sentence.specials = {",", ".", "!", "?"};
    sentence.maxWords = 20;
    conservation::runTable({
        // Lexicon words read as themselves, the rest through the fallback's mapping or not at all; liaison
        // changes the end of a word before one that starts with a vowel: that word is the changed span.
        {"Kokoro French phonemizer", sentence,
         [](const conservation::Input &input, std::uint32_t seed) {
             KokoroAneLexicon lexicon;
             std::map<std::string, std::size_t> wordAt;
             for (std::size_t i = 0; i < input.words.size(); ++i) {
                 std::string key = input.words[i];
                 while (std::ispunct(static_cast<unsigned char>(key.back())))
                     key.pop_back();
                 wordAt[key] = i;
                 if (readingOf(seed, i) % 3 == 0)
                     lexicon.lower.insertOrAssign(key, key);
             }
             FrenchG2P g2p(lexicon, [&](const std::string &word, std::stop_token) {
                 const auto at = wordAt.find(word);
                 return at != wordAt.end() && readingOf(seed, at->second) % 3 == 2
                            ? std::nullopt
                            : std::optional<std::string>(word);
             });
             std::vector<std::vector<std::string>> alone;
             // Stress goes by the word's place (a clitic alone takes it), so words compare without it.
             for (const std::string &word : input.words)
                 alone.push_back(spaced(FrenchPhonology::stripStress(g2p.phonemize(word, {}))));
             conservation::Input split;
             std::set<std::size_t> changed;
             for (std::size_t i = 0; i < alone.size(); ++i) {
                 for (const std::string &piece : alone[i]) {
                     if (!split.words.empty())
                         split.separators.push_back(" ");
                     split.words.push_back(piece);
                 }
                 std::size_t next = i + 1;
                 while (next < alone.size() && alone[next].empty())
                     ++next;
                 if (alone[i].empty() || next == alone.size())
                     continue;
                 const std::string &last = alone[i].back();
                 // Liaison looks at the written word as the rules split it.
                 std::string written;
                 for (const FrenchPhonology::Token &token : FrenchPhonology::normalizedTokens(input.words[i]))
                     if (token.isWord)
                         written = UnicodeUtf8::lowercased(token.text);
                 if (FrenchPhonology::startsWithVowel(alone[next].front()) &&
                     FrenchPhonology::applyLiaison(written, last) != last)
                     changed.insert(split.words.size() - 1);
             }
             return conservation::Outcome{FrenchPhonology::stripStress(g2p.phonemize(input.text(), {})), changed, split};
         }},
        // Lexicon words read as themselves, the rest by the rules. Across a word boundary without a pause
        // the first phone of a word takes the allophone its neighbour calls for, and a final n or d
        // assimilates to the next word: those words are the changed span.
        {"Kokoro Spanish phonemizer", sentence,
         [](const conservation::Input &input, std::uint32_t seed) {
             KokoroAneLexicon lexicon;
             for (std::size_t i = 0; i < input.words.size(); ++i) {
                 std::string key = input.words[i];
                 while (std::ispunct(static_cast<unsigned char>(key.back())))
                     key.pop_back();
                 if (readingOf(seed, i) % 2 == 0) {
                     lexicon.lower.insertOrAssign(key, key);
                     while (!key.empty() && std::isdigit(static_cast<unsigned char>(key.back())))
                         key.pop_back();
                     if (!key.empty())
                         lexicon.lower.insertOrAssign(key, key);
                 }
             }
             conservation::Input split;
             std::set<std::size_t> changed;
             bool pauseBefore = true;
             for (const std::string &word : input.words) {
                 const std::vector<std::string> alone = spaced(SpanishG2P::phonemize(word, lexicon));
                 if (alone.empty())
                     continue;
                 if (!pauseBefore) {
                     const std::string &previous = split.words.back();
                     const std::string first = alone.front();
                     const std::string bareFirst = SpanishG2P::stripStress(first);
                     const char32_t last = UnicodeUtf8::lastScalar(previous);
                     if (SpanishG2P::applyAllophones(first, last, true) != first)
                         changed.insert(split.words.size());
                     if ((last == U'n' || last == U'd') && !bareFirst.empty())
                         changed.insert(split.words.size() - 1);
                 }
                 for (const std::string &piece : alone) {
                     // A mark read alone joins the word before it, as the sentence writes it.
                     if (!split.words.empty() && std::ispunct(static_cast<unsigned char>(piece.front()))) {
                         split.words.back() += piece;
                         continue;
                     }
                     if (!split.words.empty())
                         split.separators.push_back(" ");
                     split.words.push_back(piece);
                 }
                 pauseBefore = std::ispunct(static_cast<unsigned char>(word.back()));
             }
             return conservation::Outcome{SpanishG2P::phonemize(input.text(), lexicon), changed, split};
         }},
    });
}

// Which glottal stop a Japanese row's word i has: 0 none, 1 a small tsu opening its reading, 2 one closing
// it.
int glottalStopOf(std::uint32_t seed, std::size_t word) {
    std::mt19937 rng(seed * 104729u + static_cast<std::uint32_t>(word));
    return std::max(0, std::uniform_int_distribution<int>(-2, 2)(rng));
}

// The Japanese front end over a generated MeCab folder: each word's characters an entry of the dictionary
// with a katakana reading of its own (the first two kana spell the word's number, a small tsu before or
// after them now and then), Latin words passed through, numbers read out. Words are written with a space
// between them or none; runs of Han words are now and then a multi-word expression of the word list. The
// phonemes put one space between any two words, checked against each word read alone, except where a rule
// joins two: an expression's words are one word, and a glottal stop takes the space beside it away (before
// it, unless a mark stands there).
TEST(SynthesisWordConservation, JapaneseFrontEndKeepsEveryWord) {
    const std::vector<std::string> kana{"\u30AB", "\u30AD", "\u30AF", "\u30B1", "\u30B3", "\u30B5", "\u30B7",
                                        "\u30B9", "\u30BB", "\u30BD", "\u30BF", "\u30C6", "\u30C8", "\u30CA",
                                        "\u30CB", "\u30CC", "\u30CD", "\u30CE", "\u30DE", "\u30DF"};
    const std::string smallTsu = "\u30C3", glottalStop = "\u0294";
    const std::vector<std::string> marks{"\u3001", "\u3002", "\uFF01", "\uFF1F"};
    conservation::Pieces sentence;
    sentence.specials = marks;
    sentence.maxWords = 16;
    sentence.separators = {" ", ""};
    test_support::TempFolder folder{"japanese-words"};
    conservation::runTable({
        {"Japanese front end", sentence,
         [&](const conservation::Input &input, std::uint32_t seed) {
             const std::vector<CjkWord> words = cjkWords(input, seed, kana.size());
             const auto hasMark = [&](std::size_t i) {
                 return !fullWidthMark(input.words[i], marks).empty();
             };
             // Expressions: two or three Han words in a row, marks only after the last; never two small tsu
             // meeting inside one (the first of such a pair is silent).
             std::mt19937 rng(seed);
             std::vector<bool> joinsExpression(words.size(), false);
             std::string wordList;
             for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                 const std::size_t length = std::array<std::size_t, 5>{
                     0, 0, 0, 2, 3}[std::uniform_int_distribution<std::size_t>(0, 4)(rng)];
                 std::size_t end = i + 1;
                 while (end < i + length && end < words.size() && !words[end].syllables.empty() &&
                        !words[end - 1].syllables.empty() && !hasMark(end - 1) &&
                        !(glottalStopOf(seed, end - 1) == 2 && glottalStopOf(seed, end) == 1))
                     ++end;
                 if (end < i + 2)
                     continue;
                 for (std::size_t j = i; j < end; ++j) {
                     wordList += words[j].text;
                     joinsExpression[j] = j > i;
                 }
                 wordList += "\n";
                 i = end - 1;
             }
             // One entry the text never holds: a dictionary has at least one word.
             std::vector<test_support::MecabKey> entries{{"\u30F2", {{1, 1, 100, "\u52A9\u8A5E,\u30AA,\u30F2"}}, std::nullopt}};
             std::string text;
             for (std::size_t i = 0; i < words.size(); ++i) {
                 const CjkWord &word = words[i];
                 if (!word.syllables.empty()) {
                     std::string reading = kana[i % kana.size()] + kana[i / kana.size() % kana.size()];
                     for (const std::size_t k : word.syllables)
                         reading += kana[k];
                     if (glottalStopOf(seed, i) == 1)
                         reading = smallTsu + reading;
                     else if (glottalStopOf(seed, i) == 2)
                         reading += smallTsu;
                     entries.push_back({word.text, {{1, 1, 100, "\u540D\u8A5E," + reading + "," + reading}}, std::nullopt});
                 }
                 text += (i == 0 ? "" : cjkSeparator(words, input, i)) + word.text +
                         fullWidthMark(input.words[i], marks);
             }
             // The characters the words are made of are kanji to the dictionary.
             std::map<char32_t, uint32_t> infos = test_support::mecabJapaneseCharInfos();
             for (char32_t c = 0x3400; c < 0x3400 + 3 * words.size(); ++c)
                 infos[c] = test_support::mecabCharInfo(1u << test_support::mecabKanji, test_support::mecabKanji, 2,
                                                        false, false);
             const auto at = folder.path() / std::to_string(seed);
             std::filesystem::create_directories(at);
             test_support::writeMecabFile(at / "sys.dic", test_support::mecabLexiconBytes(entries, 2, 2));
             test_support::writeMecabFile(at / "unk.dic",
                                          test_support::mecabLexiconBytes(test_support::mecabUnknownKeys(), 2, 2));
             test_support::writeMecabFile(
                 at / "char.bin",
                 test_support::mecabCharBinBytes(test_support::mecabCategoryNames(), infos,
                                                 test_support::mecabCharInfo(1u << test_support::mecabDefault,
                                                                             test_support::mecabDefault, 0, true, false)));
             test_support::writeMecabFile(at / "matrix.bin", test_support::mecabMatrixBytes(2, 2));
             test_support::writeMecabFile(at / "ja_words.txt", wordList);
             JapaneseG2P g2p(at);
             const auto endsInMark = [](const std::string &piece) {
                 return piece.ends_with(",") || piece.ends_with(".") || piece.ends_with("!") ||
                        piece.ends_with("?");
             };
             conservation::Input alone;
             for (std::size_t i = 0; i < words.size(); ++i) {
                 const std::vector<std::string> pieces =
                     spaced(g2p.phonemize(words[i].text + fullWidthMark(input.words[i], marks)));
                 for (std::size_t k = 0; k < pieces.size(); ++k) {
                     const std::string &piece = pieces[k];
                     const bool joined =
                         !alone.words.empty() &&
                         ((k == 0 && joinsExpression[i]) ||
                          (piece.starts_with(glottalStop) && !endsInMark(alone.words.back())) ||
                          alone.words.back().ends_with(glottalStop));
                     if (joined) {
                         alone.words.back() += piece;
                         continue;
                     }
                     if (!alone.words.empty())
                         alone.separators.push_back(" ");
                     alone.words.push_back(piece);
                 }
             }
             return conservation::Outcome{g2p.phonemize(text), {}, alone};
         }},
    });
}

} // namespace
