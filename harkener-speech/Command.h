#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace harkener {

// One command line from the front end.
struct Command {
    std::string cmd;
    std::optional<std::string> id;
    nlohmann::json raw; // the whole object, "cmd" and "id" included

    // A command from one trimmed line, or none when the line is not a JSON object with a
    // text "cmd" (or nests deeper than the reader accepts).
    static std::optional<Command> parse(std::string_view line);

    // Arguments. A member of another type counts as absent.
    // A non-empty text member.
    std::optional<std::string> string(std::string_view key) const;
    std::optional<bool> boolean(std::string_view key) const;
    std::optional<double> number(std::string_view key) const;
    // A number member as a whole number: the fraction dropped, saturated to the 64-bit range.
    std::optional<int64_t> integer(std::string_view key) const;
    const nlohmann::json *member(std::string_view key) const;
    // The name of the first path member ("path", "dataRoot", "test.micFile", ...) whose text holds a
    // NUL byte, which every file-system call would take for the end of the path; none otherwise.
    std::optional<std::string> pathWithNul() const;
};

// Deepest nesting of arrays and objects that a command line may have.
inline constexpr int maxCommandDepth = 512;

// A JSON number as a whole number: the fraction dropped, saturated to the 64-bit range;
// none for other values.
std::optional<int64_t> saturatedInteger(const nlohmann::json &value);

// The decimal text of a JSON number as a correlation id: 7 gives "7", 2.5 gives "2.5".
std::string numberText(const nlohmann::json &number);

} // namespace harkener
