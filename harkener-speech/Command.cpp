#include "harkener-speech/Command.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace harkener {

namespace {

// Whether the JSON text nests deeper than maxCommandDepth, counted outside strings. Such
// input is refused before parsing, so a hostile line costs neither memory nor stack.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxCommandDepth)
                return true;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::optional<Command> Command::parse(std::string_view line) {
    if (nestsTooDeep(line))
        return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(line.begin(), line.end(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        return std::nullopt;
    const auto cmd = value.find("cmd");
    if (cmd == value.end() || !cmd->is_string())
        return std::nullopt;
    Command command;
    command.cmd = cmd->get<std::string>();
    const auto id = value.find("id");
    if (id != value.end()) {
        if (id->is_string())
            command.id = id->get<std::string>();
        else if (id->is_number())
            command.id = numberText(*id);
    }
    command.raw = std::move(value);
    return command;
}

const nlohmann::json *Command::member(std::string_view key) const {
    if (!raw.is_object())
        return nullptr;
    const auto it = raw.find(key);
    return it == raw.end() ? nullptr : &*it;
}

std::optional<std::string> Command::string(std::string_view key) const {
    const auto *v = member(key);
    if (!v || !v->is_string() || v->get_ref<const std::string &>().empty())
        return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> Command::boolean(std::string_view key) const {
    const auto *v = member(key);
    if (!v || !v->is_boolean())
        return std::nullopt;
    return v->get<bool>();
}

std::optional<double> Command::number(std::string_view key) const {
    const auto *v = member(key);
    if (!v || !v->is_number())
        return std::nullopt;
    return v->get<double>();
}

std::optional<int64_t> Command::integer(std::string_view key) const {
    const auto *v = member(key);
    return v ? saturatedInteger(*v) : std::nullopt;
}

std::optional<int64_t> saturatedInteger(const nlohmann::json &value) {
    constexpr int64_t hi = std::numeric_limits<int64_t>::max();
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    if (value.is_number_integer() && !value.is_number_unsigned())
        return value.get<int64_t>();
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        return u > static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d))
            return std::nullopt;
        // 2^63 is exact as a double; converting anything at or beyond it is undefined.
        if (d >= 9223372036854775808.0)
            return hi;
        if (d < -9223372036854775808.0)
            return lo;
        return static_cast<int64_t>(d); // drops the fraction
    }
    return std::nullopt;
}

std::string numberText(const nlohmann::json &number) {
    if (number.is_number_unsigned())
        return std::to_string(number.get<uint64_t>());
    if (number.is_number_integer())
        return std::to_string(number.get<int64_t>());
    const double d = number.get<double>();
    char buffer[64];
    // Shortest text that reads back as the same double: 2.5 -> "2.5", 7.0 -> "7".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

} // namespace harkener
