#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

namespace DuzezorEduzu {

namespace {

using MandarinSyllable = MandarinPinyinNormalizer::Syllable;

const AppLogger &mandarinG2PLogger() {
    static const AppLogger logger("MandarinG2P");
    return logger;
}

std::string mandarinErrorDescription(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const KokoroAneError &kokoro) {
        return kokoro.errorDescription();
    } catch (const std::exception &other) {
        return other.what();
    } catch (...) {
        return "unknown error";
    }
}

// Full-width punctuation and corner brackets in their ASCII (or curly-quote) form.
const char *mandarinFoldedPunctuation(std::string_view character) {
    // Every character of the table is three bytes, starting E3 or EF.
    if (character.size() != 3 || (character[0] != '\xE3' && character[0] != '\xEF'))
        return nullptr;
    static const std::pair<std::string_view, const char *> folds[] = {
        {"，", ","},      {"、", ","},      {"。", "."},      {"！", "!"},     {"？", "?"},
        {"；", ";"},      {"：", ":"},      {"（", "("},      {"）", ")"},     {"／", "/"},
        {"「", "\u201C"}, {"『", "\u201C"}, {"」", "\u201D"}, {"』", "\u201D"}};
    for (const auto &[from, to] : folds)
        if (character == from)
            return to;
    return nullptr;
}

// One character's step of normalizeText: folded, collapsed into the space before it, or copied. Gives
// the first scalar of what it appended, or nothing.
std::optional<char32_t> mandarinAppendNormalized(std::string &out, std::string_view character, char32_t first,
                                                 bool &previousWasSpace) {
    if (const char *folded = mandarinFoldedPunctuation(character)) {
        out += folded;
        previousWasSpace = false;
        return UnicodeUtf8::firstScalar(folded);
    }
    if (UnicodeUtf8::isWhiteSpace(first)) {
        const bool collapsed = previousWasSpace || out.empty();
        if (!collapsed)
            out += ' ';
        previousWasSpace = true;
        return collapsed ? std::nullopt : std::optional<char32_t>(U' ');
    }
    out += character;
    previousWasSpace = false;
    return first;
}

// normalizeText in one pass for a text whose every scalar is a character of its own (inert scalars,
// no carriage return; the usual Han text), giving the scalars of the result as well: it is such a text
// too. False, for the general way, on any other text.
bool mandarinNormalizeSimple(std::string_view text, std::string &out, std::vector<char32_t> &scalars) {
    out.reserve(text.size());
    scalars.reserve(text.size() / 2);
    bool previousWasSpace = false;
    std::size_t copyFrom = 0; // characters copied unchanged since here are appended as one run
    for (std::size_t offset = 0; offset < text.size();) {
        const std::size_t start = offset;
        const char32_t c = UnicodeUtf8::nextScalar(text, offset);
        if (c == U'\r' || !UnicodeUtf8::isInertScalar(c))
            return false;
        const std::string_view character = text.substr(start, offset - start);
        // No White_Space code point lies above U+3000.
        if (!mandarinFoldedPunctuation(character) && (c > 0x3000 || !UnicodeUtf8::isWhiteSpace(c))) {
            previousWasSpace = false;
            scalars.push_back(c);
            continue;
        }
        out.append(text.substr(copyFrom, start - copyFrom));
        copyFrom = offset;
        if (const std::optional<char32_t> appended =
                mandarinAppendNormalized(out, character, c, previousWasSpace))
            scalars.push_back(*appended);
    }
    out.append(text.substr(copyFrom));
    // Nothing but a collapsed space can be white space here, and it is never first.
    if (!out.empty() && out.back() == ' ') {
        out.pop_back();
        scalars.pop_back();
    }
    return true;
}

bool mandarinIsHanScalar(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007;
}

// The digits a number read out digit by digit is written with (years, decimals).
bool mandarinIsDigit(std::string_view character) {
    static constexpr std::string_view digits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};
    return std::find(std::begin(digits), std::end(digits), character) != std::end(digits);
}

// The characters a number is written with: digits and the units between them.
bool mandarinIsNumeral(std::string_view character) {
    static constexpr std::string_view units[] = {"两", "十", "百", "千", "万", "亿", "兆"};
    return mandarinIsDigit(character) ||
           std::find(std::begin(units), std::end(units), character) != std::end(units);
}

// The output being built, with the syllables and characters waiting for the end of their stretch.
class MandarinAssembly {
public:
    MandarinAssembly(const MandarinReadingIndex &index, std::span<const std::string_view> chars)
        : index_(index), chars_(chars) {
        output_.reserve(8 * chars.size() + 16); // a token: two or three Bopomofo symbols and a digit
    }

    // A pinyin segment: readings of the index over characters [begin, end).
    void addReadings(std::span<const uint32_t> readings, std::size_t begin, std::size_t end) {
        const bool aligned = end - begin == readings.size();
        for (std::size_t k = 0; k < readings.size(); ++k) {
            pendingSyllables_.push_back(index_.syllable(readings[k]));
            pendingReadings_.push_back(readings[k]);
            if (pendingSyllables_.back().base == "yi")
                keptOneTone_.push_back(aligned && keepsOwnTone(begin + k) ? pendingSyllables_.back().tone
                                                                          : 0);
        }
        const std::size_t firstCharacter = pendingCharacters_.size();
        pendingCharacters_.insert(pendingCharacters_.end(),
                                  chars_.begin() + static_cast<std::ptrdiff_t>(begin),
                                  chars_.begin() + static_cast<std::ptrdiff_t>(end));
        if (end - begin == readings.size() && !readings.empty() && pendingSyllables_.back().base == "er") {
            const std::span<const std::string_view> pending(pendingCharacters_);
            if (MandarinErhua::isSuffix(pending.subspan(firstCharacter), pending.first(firstCharacter))) {
                pendingSyllables_.back().isErhuaSuffix = true;
                erhuaSuffixPending_ = true;
            }
        }
    }

    void addSyllables(const std::vector<MandarinSyllable> &syllables) {
        for (const MandarinSyllable &syllable : syllables) {
            pendingSyllables_.push_back(syllable);
            pendingReadings_.push_back(noReading);
            if (syllable.base == "yi")
                keptOneTone_.push_back(0);
            erhuaSuffixPending_ = erhuaSuffixPending_ || syllable.isErhuaSuffix;
        }
        pendingCharacters_.clear();
    }

    void addText(std::string_view text) {
        flushPending();
        output_ += text;
    }

    // Erhua and tone sandhi over the stretch, then one token per syllable.
    void flushPending() {
        if (!pendingSyllables_.empty()) {
            if (erhuaSuffixPending_) {
                MandarinErhua::merge(pendingSyllables_);
                realignReadings();
            }
            MandarinToneSandhi::apply(pendingSyllables_);
            restoreOwnTones();
            for (std::size_t k = 0; k < pendingSyllables_.size(); ++k) {
                const MandarinSyllable &syllable = pendingSyllables_[k];
                // A token depends on the base, tone and erhua alone; the index knows every base of
                // the dictionaries'.
                const std::optional<std::string> *token = nullptr;
                if (pendingReadings_[k] != noReading)
                    token = index_.token(index_.baseId(pendingReadings_[k]), syllable.tone, syllable.erhua);
                if (!token)
                    token = &this->token(syllable);
                if (*token)
                    output_ += **token;
                else
                    mandarinG2PLogger().warning("Mandarin G2P dropped untranslatable syllable '" +
                                                syllable.base + std::to_string(syllable.tone) + "'");
            }
            pendingSyllables_.clear();
            pendingReadings_.clear();
            keptOneTone_.clear();
            erhuaSuffixPending_ = false;
        }
        pendingCharacters_.clear();
    }

    std::string &output() { return output_; }

private:
    static constexpr uint32_t noReading = 0xFFFFFFFF;

    // "一" that ends a number of several characters (十一, 二十一, 一百零一, 三点一), is one digit of a
    // number read digit by digit (一九九零, 三点一四) or the whole part of a decimal (一点五) is read in its
    // own first tone, whatever follows; only a "one" that counts on (一个, 一百, 一点儿) takes the tone of
    // what comes next.
    bool keepsOwnTone(std::size_t at) const {
        if (chars_[at] != "一")
            return false;
        const auto digitAt = [this](std::size_t i) {
            return i < chars_.size() && mandarinIsDigit(chars_[i]);
        };
        const bool last = at + 1 == chars_.size() || !mandarinIsNumeral(chars_[at + 1]);
        const bool afterNumeral = at > 0 && (mandarinIsNumeral(chars_[at - 1]) || chars_[at - 1] == "点");
        const bool beforeDecimals = at + 1 < chars_.size() && chars_[at + 1] == "点" && digitAt(at + 2);
        return (afterNumeral && last) || digitAt(at + 1) || beforeDecimals;
    }

    // Erhua merging takes out "er" syllables only, so the "yi" syllables keep their order.
    void restoreOwnTones() {
        std::size_t one = 0;
        for (MandarinSyllable &syllable : pendingSyllables_) {
            if (syllable.base != "yi" || one >= keptOneTone_.size())
                continue;
            if (const int tone = keptOneTone_[one++]; tone != 0)
                syllable.tone = tone;
        }
    }

    // The merge dropped "er" syllables, so the readings no longer line up with the syllables. The
    // syllables left are a subsequence of those before, so each is paired with the first reading
    // after its predecessor's that has the same base; that reading's base is then the syllable's.
    // Custom syllables have no reading to pair with and send the stretch the general way.
    void realignReadings() {
        if (pendingReadings_.size() == pendingSyllables_.size())
            return;
        std::size_t j = 0;
        for (std::size_t k = 0; k < pendingSyllables_.size(); ++k, ++j) {
            while (j < pendingReadings_.size() && pendingReadings_[j] != noReading &&
                   index_.syllable(pendingReadings_[j]).base != pendingSyllables_[k].base)
                ++j;
            if (j >= pendingReadings_.size() || pendingReadings_[j] == noReading) {
                pendingReadings_.assign(pendingSyllables_.size(), noReading);
                return;
            }
            pendingReadings_[k] = pendingReadings_[j];
        }
        pendingReadings_.resize(pendingSyllables_.size());
    }

    // Syllables the index has no tokens for (custom ones, merged stretches) are encoded once per text.
    const std::optional<std::string> &token(const MandarinSyllable &syllable) {
        std::string key = syllable.base;
        key += '\0';
        key += std::to_string(syllable.tone);
        key += syllable.erhua ? 'r' : '-';
        auto found = tokens_.find(key);
        if (found == tokens_.end())
            found = tokens_
                        .emplace(std::move(key),
                                 MandarinBopomofoMap::encode(syllable.base, syllable.tone, syllable.erhua))
                        .first;
        return found->second;
    }

    const MandarinReadingIndex &index_;
    std::span<const std::string_view> chars_;
    std::unordered_map<std::string, std::optional<std::string>> tokens_;
    std::string output_;
    std::vector<MandarinSyllable> pendingSyllables_;
    std::vector<uint32_t> pendingReadings_; // per pending syllable: its reading in the index, or noReading
    // Per pending "yi" syllable, in order: the tone it keeps (see keepsOwnTone), else 0.
    std::vector<int> keptOneTone_;
    std::vector<std::string_view> pendingCharacters_;
    bool erhuaSuffixPending_ = false;
};

} // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), index_(std::make_shared<const MandarinReadingIndex>(dict_)),
      jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)), index_(std::make_shared<const MandarinReadingIndex>(dict_)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

MandarinG2P::MandarinG2P(const MandarinG2P &other)
    : dict_(other.dict_), index_(other.index_), jiebaHmm_(other.jiebaHmm_), g2pw_(other.g2pw_),
      customLexicon_(other.lexiconSnapshot()) {}

MandarinG2P &MandarinG2P::operator=(const MandarinG2P &other) {
    if (this == &other)
        return *this;
    std::shared_ptr<const MandarinCustomLexicon> lexicon = other.lexiconSnapshot();
    dict_ = other.dict_;
    index_ = other.index_;
    jiebaHmm_ = other.jiebaHmm_;
    g2pw_ = other.g2pw_;
    std::lock_guard lock(lexiconMutex_);
    customLexicon_ = std::move(lexicon);
    return *this;
}

std::shared_ptr<const MandarinCustomLexicon> MandarinG2P::lexiconSnapshot() const {
    std::lock_guard lock(lexiconMutex_);
    return customLexicon_;
}

MandarinCustomLexicon MandarinG2P::customLexicon() const {
    return *lexiconSnapshot();
}

void MandarinG2P::setCustomLexicon(MandarinCustomLexicon lexicon) {
    auto replacement = std::make_shared<const MandarinCustomLexicon>(std::move(lexicon));
    std::lock_guard lock(lexiconMutex_);
    customLexicon_ = std::move(replacement);
}

bool MandarinG2P::looksLikeHanzi(std::string_view text) {
    bool found = false;
    UnicodeUtf8::forEachScalar(text, [&found](char32_t c) { found = found || mandarinIsHanScalar(c); });
    return found;
}

std::string MandarinG2P::normalizeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool previousWasSpace = false;
    UnicodeUtf8::forEachCharacter(text, [&](std::string_view character) {
        mandarinAppendNormalized(out, character, UnicodeUtf8::firstScalar(character), previousWasSpace);
    });
    return UnicodeUtf8::trimmedWhiteSpace(out);
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string verbalized = MandarinNumberNormalizer::normalize(text);
    std::string normalized;
    std::vector<std::string_view> chars;
    std::vector<char32_t> scalars;
    if (mandarinNormalizeSimple(verbalized, normalized, scalars)) {
        // Well-formed, so each scalar's length follows from its value.
        chars.reserve(scalars.size());
        std::size_t offset = 0;
        for (const char32_t c : scalars) {
            const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            chars.emplace_back(normalized.data() + offset, length);
            offset += length;
        }
    } else {
        normalized = normalizeText(verbalized);
        chars = UnicodeUtf8::characters(normalized);
        scalars.clear();
    }
    if (normalized.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::shared_ptr<const MandarinCustomLexicon> lexicon = lexiconSnapshot();
    Pieces result = piecesOf(chars, scalars, *lexicon);

    if (g2pw_ && !result.polyphoneTargets.empty()) {
        std::vector<int64_t> positions;
        positions.reserve(result.polyphoneTargets.size());
        for (const PolyphoneTarget &target : result.polyphoneTargets)
            positions.push_back(static_cast<int64_t>(target.charPos));
        try {
            const std::map<int64_t, std::string> labels = g2pw_->disambiguate(chars, positions);
            for (const PolyphoneTarget &target : result.polyphoneTargets) {
                const auto label = labels.find(static_cast<int64_t>(target.charPos));
                if (label == labels.end())
                    continue;
                // The model answers in Bopomofo letters; the output wants the syllable's tokens.
                std::optional<std::string> token = MandarinBopomofoMap::encodeBopomofo(
                    MandarinPolyphoneCatalog::toneDigitForm(label->second));
                if (!token)
                    continue;
                Piece &piece = result.pieces[target.segmentIdx];
                piece.kind = Piece::Kind::bopomofoOverride;
                piece.value = static_cast<uint32_t>(result.texts.size());
                result.texts.push_back(std::move(*token));
            }
        } catch (...) {
            mandarinG2PLogger().warning("g2pW disambiguation failed (" +
                                        mandarinErrorDescription(std::current_exception()) +
                                        ") \u2014 falling back to dict pick");
        }
    }

    MandarinAssembly assembly(*index_, chars);
    for (const Piece &piece : result.pieces) {
        const auto characters = [&chars, &piece] {
            if (piece.end == piece.begin)
                return std::string_view();
            const std::string_view first = chars[piece.begin], last = chars[piece.end - 1];
            return std::string_view(first.data(),
                                    static_cast<std::size_t>(last.data() + last.size() - first.data()));
        };
        switch (piece.kind) {
        case Piece::Kind::pinyin:
            assembly.addReadings(std::span(result.readingIds).subspan(piece.value, piece.count), piece.begin,
                                 piece.end);
            break;
        case Piece::Kind::syllables:
            assembly.addSyllables(result.syllableRuns[piece.value]);
            break;
        case Piece::Kind::punctuation:
        case Piece::Kind::literal:
            assembly.addText(characters());
            break;
        case Piece::Kind::lexiconLiteral:
        case Piece::Kind::bopomofoOverride:
            assembly.addText(result.texts[piece.value]);
            break;
        }
    }
    assembly.flushPending();
    if (assembly.output().empty())
        throw KokoroAneError::inputProcessingFailed("Mandarin G2P produced no phonemes for input '" +
                                                    std::string(text) + "'");
    return std::move(assembly.output());
}

} // namespace DuzezorEduzu
