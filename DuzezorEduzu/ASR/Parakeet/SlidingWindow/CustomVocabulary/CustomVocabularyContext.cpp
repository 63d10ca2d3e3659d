#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/ContextBiasingConstants.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "platform/sys/RegularFile.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include <unicode/ustring.h>

#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

namespace fs = std::filesystem;
namespace UnicodeText = platform::text::UnicodeText;
using nlohmann::json;

const AppLogger &vocabularyLogger() {
    static const AppLogger logger("CustomVocabulary");
    return logger;
}

std::optional<float> clampedSimilarity(std::optional<float> value) {
    if (!value)
        return std::nullopt;
    if (std::isnan(*value) || *value < 0.0f)
        return 0.0f;
    return std::min(*value, 1.0f);
}

std::string vocabularyLowercased(const std::string &text) {
    return UnicodeText::lowercased(text);
}

// An optional key: absent or null leaves it absent; any other wrong type fails as nlohmann reports.
const json *vocabularyOptionalKey(const json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<float> vocabularyOptionalFloat(const json &object, const char *key) {
    const json *value = vocabularyOptionalKey(object, key);
    if (value == nullptr)
        return std::nullopt;
    return JsonFields::readFloat(*value, key);
}

std::optional<std::vector<int>> vocabularyOptionalInts(const json &object, const char *key) {
    const json *value = vocabularyOptionalKey(object, key);
    if (value == nullptr)
        return std::nullopt;
    JsonFields::requireArray(*value, key);
    std::vector<int> ids;
    for (const auto &id : *value)
        ids.push_back(JsonFields::readInt(id, key));
    return ids;
}

std::string vocabularyReadBytes(const fs::path &path) {
    if (!platform::sys::isRegularFile(path)) {
        // The real reason: a file that is not there is no "not a regular file".
        std::error_code error;
        const bool there = fs::exists(fs::status(path, error));
        throw CustomVocabularyContext::LoadError(
            path.string() + ": cannot open file: " +
            (there ? "not a regular file" : std::generic_category().message(ENOENT)));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw CustomVocabularyContext::LoadError(
            path.string() + ": cannot open file: " + std::generic_category().message(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad())
        throw CustomVocabularyContext::LoadError(path.string() + ": cannot read file");
    return bytes.str();
}

icu::UnicodeString vocabularyStrictUtf8(const fs::path &path, const std::string &bytes) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR)
        status = U_ZERO_ERROR;
    if (U_FAILURE(status))
        throw CustomVocabularyContext::LoadError(path.string() + ": the file is not valid UTF-8 text");
    return icu::UnicodeString::fromUTF8(bytes);
}

bool isVocabularyNewline(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::optional<std::vector<std::string>>
vocabularyCleanAliases(const std::vector<std::string> &aliases,
                       CustomVocabularyContext::SanitizedTerm (*clean)(std::string_view)) {
    std::vector<std::string> kept;
    for (const auto &alias : aliases) {
        auto cleaned = clean(alias).sanitized;
        if (!cleaned.empty())
            kept.push_back(std::move(cleaned));
    }
    if (kept.empty())
        return std::nullopt;
    return kept;
}

} // namespace

CustomVocabularyTerm::CustomVocabularyTerm(std::string text, std::optional<float> weight,
                                           std::optional<std::vector<std::string>> aliases,
                                           std::optional<std::vector<int>> tokenIds,
                                           std::optional<std::vector<int>> ctcTokenIds,
                                           std::optional<float> minSimilarity)
    : text_(std::move(text)), weight_(weight), aliases_(std::move(aliases)), tokenIds_(std::move(tokenIds)),
      ctcTokenIds_(std::move(ctcTokenIds)), minSimilarity_(clampedSimilarity(minSimilarity)),
      textLowercased_(vocabularyLowercased(text_)) {}

CustomVocabularyTerm CustomVocabularyTerm::fromJson(const json &object) {
    JsonFields::requireObject(object, "term");
    std::string text = JsonFields::readString(JsonFields::required(object, "text"), "text");
    std::optional<std::vector<std::string>> aliases;
    if (const json *value = vocabularyOptionalKey(object, "aliases")) {
        JsonFields::requireArray(*value, "aliases");
        aliases.emplace();
        for (const auto &alias : *value)
            aliases->push_back(JsonFields::readString(alias, "aliases"));
    }
    return CustomVocabularyTerm(std::move(text), vocabularyOptionalFloat(object, "weight"),
                                std::move(aliases), vocabularyOptionalInts(object, "tokenIds"),
                                vocabularyOptionalInts(object, "ctcTokenIds"),
                                vocabularyOptionalFloat(object, "minSimilarity"));
}

nlohmann::ordered_json CustomVocabularyTerm::toJson() const {
    nlohmann::ordered_json out;
    out["text"] = text_;
    if (weight_)
        out["weight"] = JsonFields::writeFloat(*weight_, "weight");
    if (aliases_)
        out["aliases"] = *aliases_;
    if (tokenIds_)
        out["tokenIds"] = *tokenIds_;
    if (ctcTokenIds_)
        out["ctcTokenIds"] = *ctcTokenIds_;
    if (minSimilarity_)
        out["minSimilarity"] = JsonFields::writeFloat(*minSimilarity_, "minSimilarity");
    return out;
}

CustomVocabularyConfig CustomVocabularyConfig::fromJson(const json &object) {
    JsonFields::requireObject(object, "vocabulary");
    CustomVocabularyConfig config;
    config.alpha = vocabularyOptionalFloat(object, "alpha");
    const json &terms = JsonFields::required(object, "terms");
    JsonFields::requireArray(terms, "terms");
    for (const auto &term : terms)
        config.terms.push_back(CustomVocabularyTerm::fromJson(term));
    config.minCtcScore = vocabularyOptionalFloat(object, "minCtcScore");
    config.minSimilarity = vocabularyOptionalFloat(object, "minSimilarity");
    config.minCombinedConfidence = vocabularyOptionalFloat(object, "minCombinedConfidence");
    if (const json *value = vocabularyOptionalKey(object, "minTermLength"))
        config.minTermLength = JsonFields::readInt(*value, "minTermLength");
    return config;
}

nlohmann::ordered_json CustomVocabularyConfig::toJson() const {
    nlohmann::ordered_json out;
    if (alpha)
        out["alpha"] = JsonFields::writeFloat(*alpha, "alpha");
    out["terms"] = nlohmann::ordered_json::array();
    for (const auto &term : terms)
        out["terms"].push_back(term.toJson());
    if (minCtcScore)
        out["minCtcScore"] = JsonFields::writeFloat(*minCtcScore, "minCtcScore");
    if (minSimilarity)
        out["minSimilarity"] = JsonFields::writeFloat(*minSimilarity, "minSimilarity");
    if (minCombinedConfidence)
        out["minCombinedConfidence"] =
            JsonFields::writeFloat(*minCombinedConfidence, "minCombinedConfidence");
    if (minTermLength)
        out["minTermLength"] = *minTermLength;
    return out;
}

CustomVocabularyContext::CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha,
                                                 float minCtcScore, float minSimilarity,
                                                 float minCombinedConfidence, int minTermLength)
    : terms(std::move(terms)), alpha(alpha), minCtcScore(minCtcScore), minSimilarity(minSimilarity),
      minCombinedConfidence(minCombinedConfidence), minTermLength(minTermLength) {}

CustomVocabularyContext::SanitizedTerm
CustomVocabularyContext::sanitizeVocabularyTerm(std::string_view text) {
    SanitizedTerm result;
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    bool hasControl = false;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const int8_t type = u_charType(unicode.char32At(i));
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) {
            hasControl = true;
            break;
        }
    }
    if (hasControl) {
        result.warnings.emplace_back("contains control characters");
        icu::UnicodeString kept;
        for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
            const UChar32 c = unicode.char32At(i);
            if (c == ' ' || (!isVocabularyNewline(c) && !UnicodeText::isWhiteSpace(c)))
                kept.append(c);
        }
        unicode = kept;
        result.sanitized = UnicodeText::toUtf8(unicode);
    } else {
        result.sanitized = std::string(text);
    }

    if (UnicodeText::diacriticFolded(unicode) != UnicodeText::canonicalDecomposed(unicode))
        result.warnings.emplace_back("contains diacritics - consider adding ASCII alias");

    bool hasDigit = false;
    bool hasUnusual = false;
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
        const UChar32 c = unicode.char32At(i);
        if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER)
            hasDigit = true;
        const bool letterOrMark = (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        if (!letterOrMark && !UnicodeText::isBlank(c) && c != '-' && c != '\'')
            hasUnusual = true;
    }
    if (hasDigit)
        result.warnings.emplace_back("contains numbers");
    if (hasUnusual)
        result.warnings.emplace_back("contains unusual characters");
    return result;
}

CustomVocabularyContext CustomVocabularyContext::load(const fs::path &from) {
    const std::string bytes = vocabularyReadBytes(from);
    CustomVocabularyConfig config;
    try {
        config = CustomVocabularyConfig::fromJson(json::parse(bytes));
    } catch (const json::exception &error) {
        throw LoadError(from.string() + ": " + error.what());
    }
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &term : config.terms) {
        SanitizedTerm cleaned = sanitizeVocabularyTerm(term.text());
        if (!cleaned.warnings.empty()) {
            std::string joined;
            for (const auto &warning : cleaned.warnings)
                joined += (joined.empty() ? "" : ", ") + warning;
            vocabularyLogger().warning("Term '" + term.text() + "': " + joined);
        }
        if (cleaned.sanitized.empty()) {
            vocabularyLogger().warning("Term '" + term.text() + "' is empty after sanitization, skipping");
            continue;
        }
        std::optional<std::vector<std::string>> aliases;
        if (term.aliases())
            aliases = vocabularyCleanAliases(*term.aliases(), &sanitizeVocabularyTerm);
        terms.emplace_back(std::move(cleaned.sanitized), term.weight(), std::move(aliases), term.tokenIds(),
                           term.ctcTokenIds(), term.minSimilarity());
    }
    return CustomVocabularyContext(
        std::move(terms), config.alpha.value_or(ContextBiasingConstants::defaultAlpha),
        config.minCtcScore.value_or(ContextBiasingConstants::defaultMinVocabCtcScore),
        config.minSimilarity.value_or(ContextBiasingConstants::defaultMinSimilarity),
        config.minCombinedConfidence.value_or(ContextBiasingConstants::defaultMinCombinedConfidence),
        config.minTermLength.value_or(3));
}

CustomVocabularyContext CustomVocabularyContext::loadFromSimpleFormat(const fs::path &from) {
    const icu::UnicodeString text = vocabularyStrictUtf8(from, vocabularyReadBytes(from));
    std::vector<icu::UnicodeString> lines;
    // A byte-order mark is the file's encoding signature, not part of its first term: kept, it would make
    // that term one the transcript never holds.
    int32_t lineStart = text.startsWith(icu::UnicodeString(static_cast<UChar32>(0xFEFF))) ? 1 : 0;
    for (int32_t i = lineStart; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const int32_t next = text.moveIndex32(i, 1);
        if (!isVocabularyNewline(c)) {
            i = next;
            continue;
        }
        if (i > lineStart)
            lines.push_back(text.tempSubStringBetween(lineStart, i));
        i = (c == '\r' && next < text.length() && text.charAt(next) == '\n') ? next + 1 : next;
        lineStart = i;
    }
    if (lineStart < text.length())
        lines.push_back(text.tempSubStringBetween(lineStart));

    std::vector<CustomVocabularyTerm> terms;
    for (const auto &raw : lines) {
        const icu::UnicodeString line = UnicodeText::trimmedWhiteSpace(raw);
        if (line.isEmpty() || line.startsWith(icu::UnicodeString(u"#")))
            continue;
        const int32_t colon = line.indexOf(u':');
        std::string canonical;
        std::optional<std::vector<std::string>> aliases;
        if (colon >= 0) {
            canonical = UnicodeText::trimmedBlanks(UnicodeText::toUtf8(line.tempSubStringBetween(0, colon)));
            const icu::UnicodeString rest = line.tempSubStringBetween(colon + 1);
            std::vector<std::string> pieces;
            int32_t pieceStart = 0;
            while (true) {
                const int32_t comma = rest.indexOf(u',', pieceStart);
                const int32_t pieceEnd = comma < 0 ? rest.length() : comma;
                std::string piece = UnicodeText::trimmedBlanks(
                    UnicodeText::toUtf8(rest.tempSubStringBetween(pieceStart, pieceEnd)));
                if (!piece.empty())
                    pieces.push_back(std::move(piece));
                if (comma < 0)
                    break;
                pieceStart = comma + 1;
            }
            aliases = vocabularyCleanAliases(pieces, &sanitizeVocabularyTerm);
        } else {
            canonical = UnicodeText::toUtf8(line);
        }
        std::string cleaned = sanitizeVocabularyTerm(canonical).sanitized;
        if (cleaned.empty())
            continue;
        terms.emplace_back(std::move(cleaned), 10.0f, std::move(aliases));
    }
    return CustomVocabularyContext(std::move(terms), ContextBiasingConstants::defaultAlpha,
                                   ContextBiasingConstants::defaultMinVocabCtcScore,
                                   ContextBiasingConstants::defaultMinSimilarity,
                                   ContextBiasingConstants::defaultMinCombinedConfidence, 3);
}

CustomVocabularyContext CustomVocabularyContext::loadVocabularyFile(const fs::path &at) {
    const std::string bytes = vocabularyReadBytes(at);
    std::size_t i = 0;
    // A byte-order mark would otherwise send a JSON file to the line reader, which accepts anything.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r'))
        ++i;
    if (i < bytes.size() && bytes[i] == '{')
        return load(at);
    return loadFromSimpleFormat(at);
}

CustomVocabularyContext::CtcVocabulary
CustomVocabularyContext::loadWithCtcTokens(const std::string &from, CtcModelVariant ctcVariant,
                                           const ModelHub::CallOptions &options) {
    const fs::path folder = CtcModels::download(std::nullopt, ctcVariant, false, options);
    CtcModels models = CtcModels::load(folder, ctcVariant, options);
    CustomVocabularyContext vocabulary = loadVocabularyFile(fs::path(from));
    auto tokenizer = CtcTokenizer::loadCached(folder, repo(ctcVariant), options);
    std::vector<CustomVocabularyTerm> terms;
    for (const auto &term : vocabulary.terms) {
        std::vector<int> ids = tokenizer->encode(term.text());
        if (ids.empty())
            continue;
        terms.emplace_back(term.text(), term.weight(), term.aliases(), std::nullopt, std::move(ids),
                           term.minSimilarity());
    }
    vocabulary.terms = std::move(terms);
    return CtcVocabulary{std::move(vocabulary), std::move(models)};
}

} // namespace DuzezorEduzu
