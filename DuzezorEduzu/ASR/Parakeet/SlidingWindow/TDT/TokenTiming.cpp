#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"

#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace DuzezorEduzu {
namespace {

// Only spaces and tabs: a newline inside a token is kept.
std::string trimSpacesAndTabs(const std::string &text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming> &from) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    std::vector<WordTiming> words;
    std::string current;
    double start = 0.0;
    double end = 0.0;

    auto close = [&] {
        if (current.empty()) {
            return;
        }
        std::string trimmed = trimSpacesAndTabs(current);
        if (!trimmed.empty()) {
            words.push_back(WordTiming{std::move(trimmed), start, end});
        }
    };

    for (const auto &timing : from) {
        const std::string &text = timing.token;
        if (text.empty() || text == "<blank>" || text == "<pad>") {
            continue;
        }
        const bool hasMarker = std::string_view(text).starts_with(marker);
        const bool hasSpace = text.front() == ' ';
        if (!hasMarker && !hasSpace && !current.empty()) {
            current += text;
            end = timing.endTime;
            continue;
        }
        close();
        if (hasMarker) {
            current = text.substr(marker.size());
        } else if (hasSpace) {
            current = text.substr(1);
        } else {
            current = text;
        }
        start = timing.startTime;
        end = timing.endTime;
    }
    close();
    return words;
}

void to_json(nlohmann::json &j, const TokenTiming &value) {
    // Built aside and moved in at the end: a refused value must not leave a half-built j.
    nlohmann::json out = nlohmann::json::object();
    out["token"] = value.token;
    out["tokenId"] = value.tokenId;
    out["startTime"] = JsonFields::writeDouble(value.startTime, "startTime");
    out["endTime"] = JsonFields::writeDouble(value.endTime, "endTime");
    out["confidence"] = JsonFields::writeFloat(value.confidence, "confidence");
    j = std::move(out);
}

void from_json(const nlohmann::json &j, TokenTiming &value) {
    using namespace JsonFields;
    requireObject(j, "TokenTiming");
    TokenTiming read;
    read.token = readString(required(j, "token"), "token");
    read.tokenId = readInt(required(j, "tokenId"), "tokenId");
    read.startTime = readDouble(required(j, "startTime"), "startTime");
    read.endTime = readDouble(required(j, "endTime"), "endTime");
    read.confidence = readFloat(required(j, "confidence"), "confidence");
    value = std::move(read);
}

void to_json(nlohmann::json &j, const WordTiming &value) {
    // Built aside and moved in at the end: a refused value must not leave a half-built j.
    nlohmann::json out = nlohmann::json::object();
    out["word"] = value.word;
    out["startTime"] = JsonFields::writeDouble(value.startTime, "startTime");
    out["endTime"] = JsonFields::writeDouble(value.endTime, "endTime");
    j = std::move(out);
}

void from_json(const nlohmann::json &j, WordTiming &value) {
    using namespace JsonFields;
    requireObject(j, "WordTiming");
    WordTiming read;
    read.word = readString(required(j, "word"), "word");
    read.startTime = readDouble(required(j, "startTime"), "startTime");
    read.endTime = readDouble(required(j, "endTime"), "endTime");
    value = std::move(read);
}

} // namespace DuzezorEduzu
