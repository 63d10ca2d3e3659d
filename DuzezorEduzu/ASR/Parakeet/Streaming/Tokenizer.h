#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

class HubFileCheck;

// A vocabulary file whose JSON is not an object of strings.
class TokenizerError : public std::runtime_error {
public:
    explicit TokenizerError(const std::string &message) : std::runtime_error(message) {}
};

// Token ids to text for the streaming recognisers, from a JSON object of "id": "piece" members.
// Immutable once built, so one instance is shared (std::shared_ptr<const Tokenizer>) by many readers.
class Tokenizer {
public:
    // Read errors (std::filesystem::filesystem_error) and JSON parse errors pass through unchanged; a
    // document of the wrong shape throws TokenizerError. Members whose name is not a decimal id are
    // skipped; when two names denote one id, the first in the file wins.
    explicit Tokenizer(const std::filesystem::path &vocabPath);
    static std::shared_ptr<const Tokenizer> load(const std::filesystem::path &vocabPath);
    // A recogniser's vocabulary file as the hub must hand it out: load's checks, and at least one piece.
    // A {} or the hub's error document stored as the file ({"error":"Entry not found"}) would spell
    // every token as "" and call that a transcript; it is refused (TokenizerError naming the file) like
    // a damaged copy, so a load through the hub sets it aside and fetches it again. The tokenizer read
    // is handed out through `read`, which must outlive the check.
    static HubFileCheck hubFileCheck(std::shared_ptr<const Tokenizer> &read);

    // Known pieces joined, every "▁" as one space, Zs spaces and tabs trimmed at both ends (line breaks
    // kept). Unknown ids contribute nothing.
    std::string decode(std::span<const int> ids) const;
    std::string decode(std::span<const std::int64_t> ids) const;

    // The piece as stored, marker included; nothing for an unknown id.
    std::optional<std::string> piece(std::int64_t id) const;
    std::optional<std::string> rawToken(std::int64_t id) const { return piece(id); }

    const std::map<std::int64_t, std::string> &vocabulary() const { return idToToken_; }

private:
    template <typename Id> std::string decodeIds(std::span<const Id> ids) const;

    std::map<std::int64_t, std::string> idToToken_;
};

} // namespace DuzezorEduzu
