#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2pwModel.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinReadingIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The Mandarin front end of the Kokoro engine: numbers spelled out, punctuation folded, the text cut
// into custom words, dictionary phrases and single characters (jieba HMM words where it is present),
// polyphones settled by g2pW where it is present, then erhua and tone sandhi per stretch of syllables
// and one Bopomofo token per syllable. Copies are independent; the g2pW model they share serialises
// its own calls. The custom lexicon may be replaced from another thread at any time: a call uses the
// lexicon it found when it started.
class MandarinG2P {
public:
    struct Segment {
        enum class Case { pinyin, syllables, punctuation, literal, bopomofoOverride };

        static Segment pinyin(std::vector<std::string> readings, std::string word);
        static Segment syllables(std::vector<MandarinPinyinNormalizer::Syllable> syllables);
        static Segment punctuation(std::string character);
        static Segment literal(std::string text);
        static Segment bopomofoOverride(std::string text);

        Case segmentCase = Case::literal;
        std::vector<std::string> readings;                            // pinyin
        std::string word;                                             // pinyin: the text the readings read
        std::vector<MandarinPinyinNormalizer::Syllable> syllableList; // syllables
        std::string text; // punctuation, literal, bopomofoOverride

        bool operator==(const Segment &) const = default;
    };

    struct PolyphoneTarget {
        std::size_t segmentIdx = 0; // the pinyin segment made for the character
        std::size_t charPos = 0;    // the character's position in the normalised text

        bool operator==(const PolyphoneTarget &) const = default;
    };

    struct SegmentResult {
        std::vector<Segment> segments;
        std::vector<PolyphoneTarget> polyphoneTargets;
    };

    MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm = std::nullopt,
                std::shared_ptr<MandarinG2pwModel> g2pw = nullptr);
    MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon);
    MandarinG2P(const MandarinG2P &other);
    MandarinG2P &operator=(const MandarinG2P &other);

    const MandarinPinyinDict &dict() const { return dict_; }
    const std::optional<MandarinJiebaHmm> &jiebaHmm() const { return jiebaHmm_; }
    const std::shared_ptr<MandarinG2pwModel> &g2pw() const { return g2pw_; }
    MandarinCustomLexicon customLexicon() const;
    // Later calls use the new lexicon; a call already running keeps the one it started with.
    void setCustomLexicon(MandarinCustomLexicon lexicon);

    // The phoneme string of a text. Throws KokoroAneError::inputProcessingFailed for a text that is
    // empty once normalised and for one that gives no phonemes. g2pW failures only log a warning.
    std::string phonemize(std::string_view text) const;

    // Whether any code point is a Han character (the CJK ideograph blocks and "〇").
    static bool looksLikeHanzi(std::string_view text);
    // Full-width punctuation folded to ASCII, white space collapsed to one space, ends trimmed.
    static std::string normalizeText(std::string_view text);

    SegmentResult segment(std::span<const std::string_view> chars) const;
    // The tokens of one custom word as segments: runs of syllables, runs of Bopomofo text.
    static void emitLexiconHit(const std::vector<MandarinCustomLexicon::Token> &tokens,
                               std::vector<Segment> &segments);

private:
    // A segment as segmentation makes it: characters of the text and reading numbers of the index
    // rather than copied strings. One piece becomes one Segment, in the same place.
    struct Piece {
        enum class Kind : uint8_t {
            pinyin,           // readingIds [value, value + count) over characters [begin, end)
            punctuation,      // the character at begin
            literal,          // characters [begin, end)
            syllables,        // the custom syllables of run `value`
            lexiconLiteral,   // custom Bopomofo text `value`
            bopomofoOverride, // g2pW's token, text `value`
        };
        Kind kind = Kind::literal;
        uint32_t begin = 0;
        uint32_t end = 0;
        uint32_t value = 0;
        uint32_t count = 0;
    };
    struct Pieces {
        std::vector<Piece> pieces;
        std::vector<PolyphoneTarget> polyphoneTargets; // segmentIdx counts pieces
        std::vector<uint32_t> readingIds; // of the pinyin pieces, copied while the index is at hand
        std::vector<std::vector<MandarinPinyinNormalizer::Syllable>> syllableRuns;
        std::vector<std::string> texts;
    };

    std::shared_ptr<const MandarinCustomLexicon> lexiconSnapshot() const;
    // The characters must lie side by side in one buffer. `inertScalars` holds the scalar of every
    // character when each is one inert scalar, and is empty otherwise.
    Pieces piecesOf(std::span<const std::string_view> chars, std::span<const char32_t> inertScalars,
                    const MandarinCustomLexicon &lexicon) const;
    Segment segmentOf(const Piece &piece, const Pieces &pieces, std::span<const std::string_view> chars) const;

    MandarinPinyinDict dict_;
    std::shared_ptr<const MandarinReadingIndex> index_; // built from dict_, shared by copies
    std::optional<MandarinJiebaHmm> jiebaHmm_;
    std::shared_ptr<MandarinG2pwModel> g2pw_;
    std::shared_ptr<const MandarinCustomLexicon> customLexicon_;
    mutable std::mutex lexiconMutex_; // guards customLexicon_ only
};

} // namespace DuzezorEduzu
