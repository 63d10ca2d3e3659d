#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace DuzezorEduzu {

/// One emitted token with its time span in seconds.
struct TokenTiming {
    std::string token;
    int tokenId = 0;
    double startTime = 0.0;
    double endTime = 0.0;
    float confidence = 0.0f;

    bool operator==(const TokenTiming &) const = default;
};

/// One word with its time span in seconds.
struct WordTiming {
    std::string word;
    double startTime = 0.0;
    double endTime = 0.0;

    bool operator==(const WordTiming &) const = default;
};

/// Groups token timings into words: a token starting with "▁" or a space starts a word, others continue it.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &from);

void to_json(nlohmann::json &j, const TokenTiming &value);
void from_json(const nlohmann::json &j, TokenTiming &value);
void to_json(nlohmann::json &j, const WordTiming &value);
void from_json(const nlohmann::json &j, WordTiming &value);

} // namespace DuzezorEduzu
