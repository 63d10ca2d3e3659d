#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The English grapheme-to-phoneme converter of LuxTTS: prepared English text to IPA symbols, punctuation
// and spaces. There is no model: pronunciations come from a lexicon whose words carry variants for
// positions and neighbours, a phrase table, context-dependent homograph readings and letter names for
// words read out letter by letter.
//
// Built once from its two resource files and then only read: any number of threads may convert at once.
class LuxTtsG2p {
public:
    // One lexicon entry. The views point into the converter's own copy of the lexicon text, so a row
    // stays valid as long as the converter it came from (or a copy of it).
    struct Row {
        std::string_view mid;
        std::optional<std::string_view> final;
        std::optional<std::string_view> unstr;
        std::optional<std::string_view> vowel;
        std::optional<std::string_view> pause;
        std::optional<std::string_view> start;
        std::optional<std::string_view> rvar;
    };

    struct PhraseEntry {
        std::optional<std::string> mid;
        std::optional<std::string> midcap;
        std::optional<std::string> final;
        std::optional<std::string> vowel;
        std::optional<std::string> start;
        std::optional<std::string> startcap;
        std::optional<std::string> rvar;
        bool atEndOnly = false; // the start variants only when the phrase also ends the clause
        std::vector<std::string> flagWords;
    };

    struct RawToken {
        std::string text;
        std::size_t start = 0; // positions in the text's Unicode scalars, end exclusive
        std::size_t end = 0;
    };

    // One element of a clause.
    struct Item {
        enum class Kind { word, hyph, literal };
        Kind kind = Kind::word;
        std::string text;               // the word, or the literal's ready pronunciation
        std::vector<std::string> parts; // the words of a hyphenated word

        static Item word(std::string text) { return {Kind::word, std::move(text), {}}; }
        static Item hyph(std::vector<std::string> parts) { return {Kind::hyph, {}, std::move(parts)}; }
        static Item literal(std::string text) { return {Kind::literal, std::move(text), {}}; }
    };

    // A run of a clause's items pronounced as one: a phrase spans two or more items, the rest one each.
    struct Unit {
        enum class Kind { phrase, word, hyph, literal };
        Kind kind = Kind::word;
        const PhraseEntry *phrase = nullptr;
        std::size_t start = 0;
        std::size_t length = 1;
    };

    // What the left-to-right pass gives each unit.
    struct UnitContext {
        std::optional<std::string> homographKey; // "verb", "past" or "noun"; word units only
        bool pause = false;                      // a pause goes before the unit
    };

    // Reads the raw-DEFLATE lexicon and the auxiliary JSON. Throws LuxTtsError::tokenizerFailed for data
    // that cannot be used, and passes read and JSON errors through.
    LuxTtsG2p(const std::filesystem::path &lexiconURL, const std::filesystem::path &auxURL);
    // The two files from the library's resource folder; tokenizerFailed "bundled G2P resources missing"
    // when either is not there.
    LuxTtsG2p();
    static LuxTtsG2p fromResourceFolder(const std::filesystem::path &folder);
    // <datadir>/duzezoreduzu/resources of the installation.
    static std::filesystem::path bundledResourceFolder();

    static constexpr std::string_view lexiconFileName = "luxtts_en_us_lexicon.tsv.gz";
    static constexpr std::string_view auxFileName = "luxtts_en_us_g2p_aux.json";

    // Any English text: normalised first, then converted.
    std::string phonemize(std::string_view text) const;
    // Text already prepared by LuxTtsEnglishNormalizer.
    std::string phonemizeNormalized(std::string_view text) const;
    static std::vector<RawToken> rawTokens(std::string_view text);
    // rawTokens with a closing single quote cut from the word it follows.
    std::vector<RawToken> wordTokens(std::string_view text) const;

    // Word level.
    std::optional<Row> lookup(std::string_view word) const;
    std::string oovPron(std::string_view word) const;
    std::string spellLetters(std::string_view word) const;
    static std::vector<std::string> camelParts(std::string_view word);
    static std::string letterNameWithStress(std::string_view pron, std::string_view mark);
    static std::string suffixS(std::string_view pron);
    // The first character that is not a stress mark; empty when there is none.
    static std::string_view firstPhone(std::string_view pron);

    // Clause level: one pronunciation per unit.
    std::vector<Unit> clauseUnits(const std::vector<Item> &items, bool clauseInitial,
                                  const std::vector<bool> &breakBefore) const;
    std::vector<UnitContext> clauseContext(const std::vector<Unit> &units, const std::vector<Item> &items,
                                           const std::vector<bool> &breakBefore) const;
    std::vector<std::string> phonemizeClause(const std::vector<Item> &items, bool clauseInitial,
                                             const std::vector<bool> &breakBefore) const;

    // The data, read-only.
    std::size_t entryCount() const;
    const CanonicalStringMap<PhraseEntry> &phrases() const { return phrases_; }
    std::size_t maxPhraseLength() const { return maxPhraseLength_; }
    const CanonicalStringMap<CanonicalStringMap<std::string>> &homographs() const { return homographs_; }
    const CanonicalStringSet &verbf() const { return verbf_; }
    const CanonicalStringSet &verbsf() const { return verbsf_; }
    const CanonicalStringSet &nounf() const { return nounf_; }
    const CanonicalStringSet &pastf() const { return pastf_; }
    const CanonicalStringSet &verbextend() const { return verbextend_; }
    const CanonicalStringSet &pauseWords() const { return pauseWords_; }
    const CanonicalStringSet &allcapsWords() const { return allcapsWords_; }
    const CanonicalStringMap<std::string> &letters() const { return letters_; }

private:
    // What the right-to-left pass knows of the units after the one it decides.
    struct Selection {
        std::string_view nextFirstPhone; // empty: none
        bool nextIsBreak = false;
        bool stressedAfter = false;
    };

    void readLexicon(const std::filesystem::path &lexiconURL);
    void readAux(const std::filesystem::path &auxURL);

    bool spelledOut(std::string_view word) const;
    // The choice among a row's variants after a word's capitals and homograph rules; `startVariant`
    // allows the clause-start form.
    static std::string fromRow(const Row &row, bool atStart, bool atEnd, const Selection &state,
                               bool startVariant);
    static std::string reducedForm(const Row &row, const Selection &state);
    std::string selectWord(std::string_view word, const UnitContext &context, bool atStart, bool atEnd,
                           const Selection &state) const;
    std::string selectHyph(const std::vector<std::string> &parts, bool atStart, bool atEnd,
                           const Selection &state) const;
    std::string selectPhrase(const PhraseEntry &entry, const std::vector<Item> &items, const Unit &unit,
                             bool atStart, bool atEnd, const Selection &state) const;
    std::string convertClause(const std::vector<Item> &items, const std::vector<bool> &breakBefore) const;

    // The lexicon as read: keys and rows are views into its text. Shared so that copies of the converter
    // stay cheap and their views valid.
    struct Lexicon;
    std::optional<Row> exactRow(std::string_view key) const;
    std::shared_ptr<const Lexicon> lexicon_;
    CanonicalStringMap<PhraseEntry> phrases_;
    std::size_t maxPhraseLength_ = 1;
    CanonicalStringMap<CanonicalStringMap<std::string>> homographs_;
    CanonicalStringSet verbf_;
    CanonicalStringSet verbsf_;
    CanonicalStringSet nounf_;
    CanonicalStringSet pastf_;
    CanonicalStringSet verbextend_;
    CanonicalStringSet pauseWords_;
    CanonicalStringSet allcapsWords_;
    CanonicalStringMap<std::string> letters_;
};

} // namespace DuzezorEduzu
