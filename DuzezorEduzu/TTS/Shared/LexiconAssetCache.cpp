#include "DuzezorEduzu/TTS/Shared/LexiconAssetCache.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Shared/TTSError.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

LexiconAssetCache::WordMap lexiconSection(nlohmann::json &root, const char *key) {
    const auto found = root.find(key);
    if (found == root.end())
        throw std::invalid_argument(std::string("missing member \"") + key + "\"");
    if (!found->is_object())
        throw std::invalid_argument(std::string("\"") + key + "\" is not an object");
    LexiconAssetCache::WordMap section;
    section.reserve(found->size());
    for (auto it = found->begin(); it != found->end(); ++it) {
        nlohmann::json &tokens = it.value();
        if (!tokens.is_array())
            throw std::invalid_argument(std::string("\"") + key + "\" entry \"" + it.key() +
                                        "\" is not an array of strings");
        std::vector<std::string> list;
        list.reserve(tokens.size());
        for (auto &token : tokens) {
            if (!token.is_string())
                throw std::invalid_argument(std::string("\"") + key + "\" entry \"" + it.key() +
                                            "\" is not an array of strings");
            // The parsed document is thrown away afterwards, so its strings can be taken.
            list.push_back(std::move(token.get_ref<std::string &>()));
        }
        section.emplace(it.key(), std::move(list));
    }
    return section;
}

nlohmann::json lexiconSectionJson(const LexiconAssetCache::WordMap &section) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto &[word, tokens] : section)
        object[word] = tokens;
    return object;
}

void keepAllowedTokens(LexiconAssetCache::WordMap &section, const std::unordered_set<std::string> &allowed) {
    for (auto &entry : section) {
        auto &tokens = entry.second;
        tokens.erase(
            std::remove_if(tokens.begin(), tokens.end(),
                           [&allowed](const std::string &token) { return !allowed.contains(token); }),
            tokens.end());
    }
}

} // namespace

LexiconAssetCache::CachePayload LexiconAssetCache::CachePayload::decode(std::string_view json) {
    nlohmann::json root = nlohmann::json::parse(json);
    if (!root.is_object())
        throw std::invalid_argument("the top level is not an object");
    CachePayload payload;
    payload.lower = lexiconSection(root, "lower");
    payload.caseSensitive = lexiconSection(root, "caseSensitive");
    return payload;
}

std::string LexiconAssetCache::CachePayload::encoded() const {
    nlohmann::json root = nlohmann::json::object();
    root["lower"] = lexiconSectionJson(lower);
    root["caseSensitive"] = lexiconSectionJson(caseSensitive);
    return root.dump();
}

const AppLogger &LexiconAssetCache::logger() {
    static const AppLogger value("LexiconAssetCache");
    return value;
}

void LexiconAssetCache::CachePayload::requireWords(std::string_view json) {
    if (decode(json).lower.empty())
        throw std::invalid_argument(std::string(fileName) + " holds no \"lower\" words");
}

void LexiconAssetCache::ensureLoaded(const std::filesystem::path &kokoroDirectory,
                                     const std::unordered_set<std::string> &allowedTokens) {
    std::lock_guard lock(mutex_);
    // A load whose case-sensitive section came out empty is read again on every call.
    if (isLoaded && !caseSensitiveWordToPhonemes.empty())
        return;
    const std::filesystem::path file = kokoroDirectory / fileName;
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        throw TTSError::processingFailed("Missing lexicon cache (expected " + std::string(fileName) + ")");
    try {
        CachePayload payload = CachePayload::decode(readFileContents(file));
        keepAllowedTokens(payload.lower, allowedTokens);
        keepAllowedTokens(payload.caseSensitive, allowedTokens);
        if (payload.lower.empty())
            throw TTSError::processingFailed(std::string(fileName) +
                                             " had no entries within the allowed token set");
        const std::size_t words = payload.lower.size();
        wordToPhonemes = std::move(payload.lower);
        caseSensitiveWordToPhonemes = std::move(payload.caseSensitive);
        isLoaded = true;
        logger().info("Loaded lexicon cache: " + std::to_string(words) + " entries");
    } catch (const TTSError &) {
        throw;
    } catch (const std::exception &error) {
        wordToPhonemes.clear();
        caseSensitiveWordToPhonemes.clear();
        isLoaded = false;
        throw TTSError::processingFailed(std::string("Failed to load lexicon cache: ") + error.what());
    }
}

LexiconAssetCache::Lexicons LexiconAssetCache::lexicons() const {
    std::lock_guard lock(mutex_);
    return {wordToPhonemes, caseSensitiveWordToPhonemes};
}

} // namespace DuzezorEduzu
