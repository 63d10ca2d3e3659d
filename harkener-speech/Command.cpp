#include "harkener-speech/Command.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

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

// Builds the value as the default reader does, and keeps the text of a top-level "id" that is a
// number the reader could only hold as a double: a whole number beyond 64 bits would otherwise
// come back to the front end rounded, as 1.2345678901234568e+22.
class CommandReader {
public:
    using Json = nlohmann::json;
    explicit CommandReader(Json &root) : dom_(root, false) {}

    bool null() { return scalar(dom_.null()); }
    bool boolean(bool value) { return scalar(dom_.boolean(value)); }
    bool number_integer(Json::number_integer_t value) { return scalar(dom_.number_integer(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(dom_.number_unsigned(value)); }
    bool number_float(Json::number_float_t value, const Json::string_t &text) {
        if (takeId())
            idText_ = text;
        return dom_.number_float(value, text);
    }
    bool string(Json::string_t &value) { return scalar(dom_.string(value)); }
    bool binary(Json::binary_t &value) { return scalar(dom_.binary(value)); }
    bool start_object(std::size_t size) {
        takeId();
        ++depth_;
        return dom_.start_object(size);
    }
    bool end_object() {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) {
        takeId();
        ++depth_;
        return dom_.start_array(size);
    }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool key(Json::string_t &name) {
        idNext_ = depth_ == 1 && name == "id";
        return dom_.key(name);
    }
    bool parse_error(std::size_t position, const std::string &token,
                     const nlohmann::detail::exception &error) {
        return dom_.parse_error(position, token, error);
    }

    bool failed() const { return dom_.is_errored(); }
    // The text of the last top-level "id" when it was a number read as a double, else empty.
    const std::string &idText() const { return idText_; }

private:
    // Whether this value is the one of a top-level "id"; a later "id" replaces an earlier one.
    bool takeId() {
        const bool id = idNext_;
        idNext_ = false;
        if (id)
            idText_.clear();
        return id;
    }
    bool scalar(bool accepted) {
        takeId();
        return accepted;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    int depth_ = 0;
    bool idNext_ = false;
    std::string idText_;
};

// A whole number written without fraction or exponent: its digits are the id as sent.
bool wholeNumberText(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::optional<Command> Command::parse(std::string_view line) {
    if (nestsTooDeep(line))
        return std::nullopt;
    nlohmann::json value;
    CommandReader reader(value);
    if (!nlohmann::json::sax_parse(line.begin(), line.end(), &reader) || reader.failed() ||
        !value.is_object())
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
        else if (id->is_number_float() && wholeNumberText(reader.idText()))
            command.id = reader.idText();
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

std::optional<std::string> Command::pathWithNul() const {
    // Every member of any command that names a file or a folder.
    static constexpr std::string_view pathMembers[] = {
        "path",          "dataRoot",           "importFrom",
        "termsDir",      "modelDir",           "vadFile",
        "recordingPath", "termBlocksPath",     "correctionsPath",
        "userTermsPath", "correctionsMetaPath"};
    const auto holdsNul = [](const nlohmann::json *value) {
        return value && value->is_string() &&
               value->get_ref<const std::string &>().find('\0') != std::string::npos;
    };
    for (const std::string_view key : pathMembers)
        if (holdsNul(member(key)))
            return std::string(key);
    if (const nlohmann::json *test = member("test"); test && test->is_object()) {
        const auto mic = test->find("micFile");
        if (mic != test->end() && holdsNul(&*mic))
            return "test.micFile";
    }
    return std::nullopt;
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
