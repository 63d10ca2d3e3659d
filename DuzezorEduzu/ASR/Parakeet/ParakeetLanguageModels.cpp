#include "DuzezorEduzu/ASR/Parakeet/ParakeetLanguageModels.h"

#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "platform/sys/RegularFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace DuzezorEduzu::ParakeetLanguageModelsSupport {

namespace fs = std::filesystem;

namespace {

// An optional sign followed by decimal digits only, within the range of an int.
std::optional<int> familyTokenId(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (key.front() == '+')
        key.remove_prefix(1);
    int value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return value;
}

std::string familyReadWholeFile(const fs::path &path) {
    platform::sys::requireRegularFile(path);
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return std::move(bytes).str();
}

[[noreturn]] void familyVocabularyFormatError() {
    throw AsrModelsError::loadingFailed("Failed to parse vocab.json - expected array or dictionary format");
}

} // namespace

fs::path familyFolder(const fs::path &named, Repo repo) {
    return callerFolder(named).parent_path() / std::string(folderName(repo));
}

bool itemExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

Vocabulary parseVocabularyFile(const fs::path &path) {
    const std::string text = familyReadWholeFile(path);
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    Vocabulary vocabulary;
    if (document.is_array()) {
        int index = 0;
        for (const auto &element : document) {
            if (!element.is_string())
                familyVocabularyFormatError();
            vocabulary.emplace(index++, element.get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object()) {
        for (const auto &[key, value] : document.items()) {
            if (!value.is_string())
                familyVocabularyFormatError();
            if (const auto id = familyTokenId(key))
                vocabulary.emplace(*id, value.get<std::string>());
        }
        return vocabulary;
    }
    familyVocabularyFormatError();
}

} // namespace DuzezorEduzu::ParakeetLanguageModelsSupport
