#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.h"

#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace UnicodeText = platform::text::UnicodeText;

namespace {

std::string bpeErrorText(BpeTokenizer::Error::Kind kind, const std::string &payload) {
    switch (kind) {
    case BpeTokenizer::Error::Kind::fileNotFound:
        return "tokenizer.json not found at " + payload;
    case BpeTokenizer::Error::Kind::invalidJSON:
        return "Invalid JSON: " + payload;
    case BpeTokenizer::Error::Kind::missingField:
        return "Missing required field: " + payload;
    case BpeTokenizer::Error::Kind::unsupportedTokenizerType:
        return "Unsupported tokenizer type: " + payload + ". Only 'BPE' is supported.";
    }
    return payload;
}

// Splits at the first space; empty parts are dropped, and exactly two must remain.
bool bpeSplitMerge(const std::string &text, std::pair<std::string, std::string> &pair) {
    auto space = text.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 >= text.size())
        return false;
    pair = {text.substr(0, space), text.substr(space + 1)};
    return true;
}

// Token ids are 32-bit and never negative everywhere they go: a wider integer would wrap into another
// token's id, and a negative one would act as the word-spotting program's wildcard (-1), so it is no id.
std::optional<int> bpeTokenId(const nlohmann::json &value) {
    if (value.is_number_unsigned())
        return value.get<unsigned long long>() <=
                       static_cast<unsigned long long>(std::numeric_limits<int>::max())
                   ? std::optional<int>(static_cast<int>(value.get<unsigned long long>()))
                   : std::nullopt;
    if (!value.is_number_integer())
        return std::nullopt;
    const long long id = value.get<long long>();
    if (id < 0 || id > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(id);
}

} // namespace

BpeTokenizer::Error::Error(Kind kind, std::string payload)
    : std::runtime_error(bpeErrorText(kind, payload)), kind_(kind), payload_(std::move(payload)) {}

std::size_t BpeTokenizer::PairHash::operator()(const std::pair<std::string, std::string> &pair) const {
    std::size_t h = std::hash<std::string>{}(pair.first);
    return h ^ (std::hash<std::string>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::shared_ptr<BpeTokenizer> BpeTokenizer::load(const std::filesystem::path &from) {
    using nlohmann::json;
    const auto file = from / "tokenizer.json";
    if (!std::filesystem::exists(file))
        throw Error(Error::Kind::fileNotFound, file.string());
    json root = json::parse(readFileContents(file));
    if (!root.is_object())
        throw Error(Error::Kind::invalidJSON, "Root is not a dictionary");
    auto model = root.find("model");
    if (model == root.end() || !model->is_object())
        throw Error(Error::Kind::missingField, "model");
    auto type = model->find("type");
    if (type == model->end() || !type->is_string())
        throw Error(Error::Kind::missingField, "model.type");
    if (type->get<std::string>() != "BPE")
        throw Error(Error::Kind::unsupportedTokenizerType, type->get<std::string>());
    auto vocab = model->find("vocab");
    bool vocabValid = vocab != model->end() && vocab->is_object();
    if (vocabValid)
        for (const auto &item : vocab->items())
            if (!item.value().is_number_integer())
                vocabValid = false;
    if (!vocabValid)
        throw Error(Error::Kind::missingField, "model.vocab");
    for (const auto &item : vocab->items())
        if (!bpeTokenId(item.value()))
            throw Error(Error::Kind::invalidJSON, "model.vocab id " + item.value().dump() + " of '" +
                                                      item.key() +
                                                      "' is no token id; it must be from 0 to 2147483647");
    auto merges = model->find("merges");
    bool mergesValid = merges != model->end() && merges->is_array();
    if (mergesValid)
        for (const auto &merge : *merges)
            if (!merge.is_string())
                mergesValid = false;
    if (!mergesValid)
        throw Error(Error::Kind::missingField, "model.merges");

    auto tokenizer = std::make_shared<BpeTokenizer>();
    // One id for two pieces would encode one as the other.
    std::map<int, std::string> pieceOfId;
    for (const auto &item : vocab->items()) {
        const int id = *bpeTokenId(item.value());
        if (const auto [held, added] = pieceOfId.try_emplace(id, item.key()); !added)
            throw Error(Error::Kind::invalidJSON, "model.vocab id " + std::to_string(id) + " names both '" +
                                                      held->second + "' and '" + item.key() + "'");
        tokenizer->vocab_[item.key()] = id;
    }
    for (const auto &merge : *merges) {
        std::pair<std::string, std::string> pair;
        if (!bpeSplitMerge(merge.get<std::string>(), pair))
            continue;
        tokenizer->ranks_.try_emplace(pair, tokenizer->merges_.size());
        tokenizer->merges_.push_back(std::move(pair));
    }
    auto added = root.find("added_tokens");
    if (added != root.end() && added->is_array()) {
        for (const auto &entry : *added) {
            if (!entry.is_object())
                continue;
            auto content = entry.find("content");
            auto id = entry.find("id");
            if (content == entry.end() || !content->is_string() || id == entry.end() || !bpeTokenId(*id))
                continue;
            tokenizer->addedTokens_[content->get<std::string>()] = *bpeTokenId(*id);
        }
    }
    return tokenizer;
}

std::vector<std::string> BpeTokenizer::initialSymbols(std::string_view text, bool prependWordBoundary) {
    icu::UnicodeString unicode =
        UnicodeText::compatibilityComposed(UnicodeText::lowercased(UnicodeText::fromUtf8(text)));
    unicode.findAndReplace(icu::UnicodeString(u' '), icu::UnicodeString(static_cast<UChar32>(0x2581)));
    if (prependWordBoundary)
        unicode.insert(0, static_cast<UChar32>(0x2581));
    if (unicode.isEmpty())
        return {};
    return UnicodeText::characters(UnicodeText::toUtf8(unicode));
}

int BpeTokenizer::idFor(const std::string &symbol) const {
    if (auto it = addedTokens_.find(symbol); it != addedTokens_.end())
        return it->second;
    if (auto it = vocab_.find(symbol); it != vocab_.end())
        return it->second;
    if (auto it = addedTokens_.find("<unk>"); it != addedTokens_.end())
        return it->second;
    if (auto it = vocab_.find("<unk>"); it != vocab_.end())
        return it->second;
    return 0;
}

std::vector<int> BpeTokenizer::encode(std::string_view text, bool /*addSpecialTokens*/,
                                      bool prependWordBoundary) const {
    std::vector<std::string> symbols = initialSymbols(text, prependWordBoundary);
    std::pair<std::string, std::string> key;
    while (symbols.size() >= 2) {
        std::size_t bestRank = std::numeric_limits<std::size_t>::max();
        std::size_t bestAt = 0;
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            key.first = symbols[i];
            key.second = symbols[i + 1];
            auto found = ranks_.find(key);
            if (found != ranks_.end() && found->second < bestRank) {
                bestRank = found->second;
                bestAt = i;
            }
        }
        if (bestRank == std::numeric_limits<std::size_t>::max())
            break;
        const std::string left = symbols[bestAt];
        const std::string right = symbols[bestAt + 1];
        std::vector<std::string> merged;
        merged.reserve(symbols.size());
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(std::move(symbols[i]));
                ++i;
            }
        }
        symbols = std::move(merged);
    }
    std::vector<int> ids;
    ids.reserve(symbols.size());
    for (const auto &symbol : symbols)
        ids.push_back(idFor(symbol));
    return ids;
}

} // namespace DuzezorEduzu
