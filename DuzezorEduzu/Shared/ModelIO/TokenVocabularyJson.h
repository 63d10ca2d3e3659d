#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu::TokenVocabularyJson {

// The whole file as bytes; a file that cannot be opened or read (a folder included) throws
// std::filesystem::filesystem_error, a std::system_error.
std::string readWholeFile(const std::filesystem::path &path);

// A "vocab.json" text: an array of strings (ids from positions) or an object of strings whose keys are
// decimal ids with an optional sign (other keys, and ids beyond 64 bits, skipped; the first key of an id
// wins). Anything else, invalid JSON included, gives no vocabulary.
std::optional<std::map<int64_t, std::string>> parse(std::string_view text);
// parse of the whole file; read errors throw as readWholeFile does.
std::optional<std::map<int64_t, std::string>> readFile(const std::filesystem::path &path);

} // namespace DuzezorEduzu::TokenVocabularyJson
