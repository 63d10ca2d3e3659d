#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinG2P.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include <exception>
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

bool mandarinIsHanScalar(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x20000 && c <= 0x2FA1F) || (c >= 0x30000 && c <= 0x3134F) || c == 0x3007;
}

// The output being built, with the syllables and characters waiting for the end of their stretch.
class MandarinAssembly {
public:
    void addPinyin(const MandarinG2P::Segment &segment) {
        const std::size_t firstSyllable = pendingSyllables_.size();
        for (const std::string &reading : segment.readings)
            pendingSyllables_.push_back(syllable(reading));
        const std::size_t syllableCount = pendingSyllables_.size() - firstSyllable;
        const std::size_t firstCharacter = pendingCharacters_.size();
        UnicodeUtf8::forEachCharacter(
            segment.word, [this](std::string_view character) { pendingCharacters_.push_back(character); });
        const std::size_t characterCount = pendingCharacters_.size() - firstCharacter;
        if (characterCount == syllableCount && syllableCount > 0 && pendingSyllables_.back().base == "er") {
            const std::span<const std::string_view> pending(pendingCharacters_);
            if (MandarinErhua::isSuffix(pending.subspan(firstCharacter), pending.first(firstCharacter)))
                pendingSyllables_.back().isErhuaSuffix = true;
        }
    }

    void addSyllables(const std::vector<MandarinSyllable> &syllables) {
        pendingSyllables_.insert(pendingSyllables_.end(), syllables.begin(), syllables.end());
        pendingCharacters_.clear();
    }

    void addText(std::string_view text) {
        flushPending();
        output_ += text;
    }

    // Erhua and tone sandhi over the stretch, then one token per syllable.
    void flushPending() {
        if (!pendingSyllables_.empty()) {
            MandarinErhua::merge(pendingSyllables_);
            MandarinToneSandhi::apply(pendingSyllables_);
            for (const MandarinSyllable &syllable : pendingSyllables_) {
                if (const std::optional<std::string> &token = this->token(syllable))
                    output_ += *token;
                else
                    mandarinG2PLogger().warning("Mandarin G2P dropped untranslatable syllable '" +
                                                syllable.base + std::to_string(syllable.tone) + "'");
            }
            pendingSyllables_.clear();
        }
        pendingCharacters_.clear();
    }

    std::string &output() { return output_; }

private:
    // A text repeats its syllables, so each reading is parsed and each syllable encoded once.
    const MandarinSyllable &syllable(const std::string &reading) {
        auto found = syllables_.find(reading);
        if (found == syllables_.end())
            found = syllables_.emplace(reading, MandarinPinyinNormalizer::normalize(reading)).first;
        return found->second;
    }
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

    std::unordered_map<std::string, MandarinSyllable> syllables_;
    std::unordered_map<std::string, std::optional<std::string>> tokens_;
    std::string output_;
    std::vector<MandarinSyllable> pendingSyllables_;
    std::vector<std::string_view> pendingCharacters_; // views into the segments' words
};

} // namespace

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, std::optional<MandarinJiebaHmm> jiebaHmm,
                         std::shared_ptr<MandarinG2pwModel> g2pw)
    : dict_(std::move(dict)), jiebaHmm_(std::move(jiebaHmm)), g2pw_(std::move(g2pw)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>()) {}

MandarinG2P::MandarinG2P(MandarinPinyinDict dict, MandarinCustomLexicon customLexicon)
    : dict_(std::move(dict)),
      customLexicon_(std::make_shared<const MandarinCustomLexicon>(std::move(customLexicon))) {}

MandarinG2P::MandarinG2P(const MandarinG2P &other)
    : dict_(other.dict_), jiebaHmm_(other.jiebaHmm_), g2pw_(other.g2pw_),
      customLexicon_(other.lexiconSnapshot()) {}

MandarinG2P &MandarinG2P::operator=(const MandarinG2P &other) {
    if (this == &other)
        return *this;
    std::shared_ptr<const MandarinCustomLexicon> lexicon = other.lexiconSnapshot();
    dict_ = other.dict_;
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
        if (const char *folded = mandarinFoldedPunctuation(character)) {
            out += folded;
            previousWasSpace = false;
        } else if (UnicodeUtf8::isWhiteSpace(character)) {
            if (!previousWasSpace && !out.empty())
                out += ' ';
            previousWasSpace = true;
        } else {
            out += character;
            previousWasSpace = false;
        }
    });
    return UnicodeUtf8::trimmedWhiteSpace(out);
}

std::string MandarinG2P::phonemize(std::string_view text) const {
    const std::string normalized = normalizeText(MandarinNumberNormalizer::normalize(text));
    if (normalized.empty())
        throw KokoroAneError::inputProcessingFailed("(empty input)");
    const std::vector<std::string_view> chars = UnicodeUtf8::characters(normalized);
    const std::shared_ptr<const MandarinCustomLexicon> lexicon = lexiconSnapshot();
    SegmentResult result = segmentWith(chars, *lexicon);

    if (g2pw_ && !result.polyphoneTargets.empty()) {
        std::vector<int64_t> positions;
        positions.reserve(result.polyphoneTargets.size());
        for (const PolyphoneTarget &target : result.polyphoneTargets)
            positions.push_back(static_cast<int64_t>(target.charPos));
        try {
            const std::map<int64_t, std::string> labels = g2pw_->disambiguate(chars, positions);
            for (const PolyphoneTarget &target : result.polyphoneTargets) {
                const auto label = labels.find(static_cast<int64_t>(target.charPos));
                if (label != labels.end())
                    result.segments[target.segmentIdx] =
                        Segment::bopomofoOverride(MandarinPolyphoneCatalog::toneDigitForm(label->second));
            }
        } catch (...) {
            mandarinG2PLogger().warning("g2pW disambiguation failed (" +
                                        mandarinErrorDescription(std::current_exception()) +
                                        ") \u2014 falling back to dict pick");
        }
    }

    MandarinAssembly assembly;
    for (const Segment &segment : result.segments) {
        switch (segment.segmentCase) {
        case Segment::Case::pinyin:
            assembly.addPinyin(segment);
            break;
        case Segment::Case::syllables:
            assembly.addSyllables(segment.syllableList);
            break;
        case Segment::Case::punctuation:
        case Segment::Case::literal:
        case Segment::Case::bopomofoOverride:
            assembly.addText(segment.text);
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
