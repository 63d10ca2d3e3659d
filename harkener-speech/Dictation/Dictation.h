#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace harkener {

// One hot-key dictation as the history keeps it.
struct Dictation {
    std::string id;                     // the history folder's name
    std::chrono::sys_seconds date{};    // when the recording started, whole seconds
    double seconds = 0;                 // length of the recording
    std::string text;                   // the final text
    std::optional<std::string> app;     // the front application at the start
    bool wrong = false;                 // true exactly when `corrected` is not empty
    std::string corrected;              // the user's correction, trimmed
    std::optional<std::string> raw;     // the text before the final-text chain
    std::optional<std::string> learned; // the correction last learned
    std::optional<std::string> mic;     // the default input at the start

    bool operator==(const Dictation &) const = default;

    // The record as a JSON object: sorted keys, the date as "2025-03-01T13:25:30Z", absent
    // optional fields left out.
    nlohmann::json json() const;
    // The record of a JSON value, or none when it is not an object with "id", "date", "seconds",
    // "text", "wrong" and "corrected" of the right types and a date in whole UTC seconds.
    static std::optional<Dictation> fromJson(const nlohmann::json &value);
};

} // namespace harkener
