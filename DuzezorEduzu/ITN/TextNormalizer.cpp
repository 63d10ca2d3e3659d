#include "DuzezorEduzu/ITN/TextNormalizer.h"

#include "lexaro/nemo.h"
#include "platform/text/ContextLexicalTagger.h"

#include <array>
#include <unordered_map>
#include <unordered_set>

namespace DuzezorEduzu {

namespace {

constexpr std::array<std::string_view, 9> kAmbiguousWords = {"period", "dash", "colon", "pipe",   "slash",
                                                             "dot",    "plus", "hash",  "percent"};

bool isAmbiguousWord(std::string_view word) {
    std::string lower(word);
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (std::string_view ambiguous : kAmbiguousWords)
        if (lower == ambiguous)
            return true;
    return false;
}

// A word with the punctuation that touches it ('period,' in 'In that period, prices rose.'): the
// converter splits such marks off, so the word inside is what it reads.
struct TouchedWord {
    std::string_view before, core, after;
};

TouchedWord touchedWord(std::string_view word) {
    constexpr std::string_view kEdgeMarks = "!\"(),.:;?[]`{}'";
    const std::size_t first = word.find_first_not_of(kEdgeMarks);
    if (first == std::string_view::npos)
        return {word, {}, {}};
    const std::size_t last = word.find_last_not_of(kEdgeMarks);
    return {word.substr(0, first), word.substr(first, last + 1 - first), word.substr(last + 1)};
}

std::vector<std::string_view> splitAtSpaces(std::string_view text) {
    std::vector<std::string_view> words;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The private-use code points the text holds (three-byte forms led by 0xEE or 0xEF).
std::unordered_set<char32_t> privateUseCodePointsOf(std::string_view text) {
    std::unordered_set<char32_t> found;
    for (std::size_t k = 0; k + 2 < text.size(); ++k) {
        const auto lead = static_cast<unsigned char>(text[k]);
        const auto b1 = static_cast<unsigned char>(text[k + 1]), b2 = static_cast<unsigned char>(text[k + 2]);
        if ((lead == 0xEE || lead == 0xEF) && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80)
            found.insert(static_cast<char32_t>(((lead & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
    }
    return found;
}

std::string placeholderUtf8(char32_t c) {
    std::string out;
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

void replaceEveryPlaceholder(std::string &text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A text holding a NUL byte cannot cross the C interface whole; it is handed back untouched.
template <typename Call> std::string callNemo(std::string_view text, Call call) {
    if (text.find('\0') != std::string_view::npos)
        return std::string(text);
    const std::string owned(text);
    char *result = call(owned.c_str());
    if (result == nullptr)
        return owned;
    std::string out(result);
    nemo_free_string(result);
    return out;
}

bool isContentClass(platform::text::LexicalClass c) {
    using platform::text::LexicalClass;
    return c == LexicalClass::noun || c == LexicalClass::verb || c == LexicalClass::adjective ||
           c == LexicalClass::adverb;
}

} // namespace

TextNormalizer &TextNormalizer::shared() {
    // Never destroyed: calls on other threads may still use it while the process exits.
    static TextNormalizer &instance = *new TextNormalizer;
    return instance;
}

TextNormalizer::TextNormalizer(TaggerFactory makeTagger) : makeTagger_(std::move(makeTagger)) {
    if (!makeTagger_)
        makeTagger_ = [] { return std::make_unique<platform::text::ContextLexicalTagger>(); };
}

TextNormalizer::MaskedText TextNormalizer::maskAmbiguousWords(std::string_view text) const {
    const auto words = splitAtSpaces(text);
    bool ambiguous = false;
    for (std::string_view word : words)
        ambiguous = ambiguous || isAmbiguousWord(touchedWord(word).core);
    if (!ambiguous)
        return {std::string(text), {}};

    const auto tagger = makeTagger_();
    tagger->setText(std::string(text));
    // Placeholders skip code points the text already holds, so restoring never touches user text.
    const auto taken = privateUseCodePointsOf(text);
    char32_t next = 0xE000;
    // The first occurrence of a word decides for all of them, so a word is searched and tagged once,
    // and all its occurrences share one placeholder: the private-use area holds 6400, and a long text
    // handing out one per occurrence ran out, its later symbol words then converted into marks.
    std::unordered_map<std::string_view, std::optional<std::string>> placeholders;
    MaskedText masked;
    const auto placeholderOf = [&](std::string_view word) -> const std::optional<std::string> & {
        const auto [entry, fresh] = placeholders.try_emplace(word);
        if (!fresh)
            return entry->second;
        const std::size_t at = text.find(word);
        if (at == std::string_view::npos || !isContentClass(tagger->lexicalClass(at)))
            return entry->second;
        while (taken.contains(next))
            ++next;
        if (next > 0xF8FF)
            return entry->second;
        entry->second = placeholderUtf8(next++);
        masked.restore.emplace_back(*entry->second, std::string(word));
        return entry->second;
    };
    for (std::string_view word : words) {
        if (!masked.text.empty())
            masked.text += ' ';
        const TouchedWord touched = touchedWord(word);
        const std::optional<std::string> *placeholder =
            words.size() < 2 || !isAmbiguousWord(touched.core) ? nullptr : &placeholderOf(touched.core);
        if (placeholder && *placeholder) {
            masked.text += touched.before;
            masked.text += **placeholder;
            masked.text += touched.after;
        } else {
            masked.text += word;
        }
    }
    return masked;
}

template <typename Convert>
std::string TextNormalizer::maskedCall(std::string_view text, Convert convert) const {
    if (text.find('\0') != std::string_view::npos)
        return std::string(text);
    const MaskedText masked = maskAmbiguousWords(text);
    char *result = convert(masked.text.c_str());
    if (result == nullptr)
        return std::string(text);
    std::string out(result);
    nemo_free_string(result);
    for (const auto &[placeholder, word] : masked.restore)
        replaceEveryPlaceholder(out, placeholder, word);
    return out;
}

std::string TextNormalizer::normalize(std::string_view text) const {
    return callNemo(text, nemo_normalize);
}

std::string TextNormalizer::normalizeSentence(std::string_view text) const {
    return maskedCall(text, nemo_normalize_sentence);
}

std::string TextNormalizer::normalizeSentence(std::string_view text, std::uint32_t maxSpanTokens) const {
    return maskedCall(text, [maxSpanTokens](const char *masked) {
        return nemo_normalize_sentence_with_options(masked, 0, maxSpanTokens, 0);
    });
}

ASRResult TextNormalizer::normalize(const ASRResult &result) const {
    std::string text = normalizeSentence(result.text);
    if (text == result.text)
        return result;
    ASRResult normalized = result;
    normalized.text = std::move(text);
    normalized.performanceMetrics.reset();
    return normalized;
}

std::string TextNormalizer::tnNormalize(std::string_view text) const {
    return callNemo(text, nemo_tn_normalize);
}

std::string TextNormalizer::tnNormalizeSentence(std::string_view text) const {
    return callNemo(text, nemo_tn_normalize_sentence);
}

void TextNormalizer::addRule(std::string_view spoken, std::string_view written) const {
    if (spoken.find('\0') != std::string_view::npos || written.find('\0') != std::string_view::npos)
        return;
    nemo_add_rule(std::string(spoken).c_str(), std::string(written).c_str());
}

bool TextNormalizer::removeRule(std::string_view spoken) const {
    if (spoken.find('\0') != std::string_view::npos)
        return false;
    return nemo_remove_rule(std::string(spoken).c_str());
}

void TextNormalizer::clearRules() const {
    nemo_clear_rules();
}

std::size_t TextNormalizer::ruleCount() const {
    return nemo_rule_count();
}

std::optional<std::string> TextNormalizer::version() const {
    const char *v = nemo_version();
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

} // namespace DuzezorEduzu
