#pragma once
// Input helpers of the speech-data targets.
#include "FuzzScratchFolder.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tts_fuzz {

using harkener_fuzz::inputText;
using harkener_fuzz::ScratchFolder;

// The text cut at NUL bytes into at most `count` parts (the last keeps any further NULs); missing parts
// are empty. Text formats never hold a NUL, so the cut leaves every part free to be any file.
inline std::vector<std::string_view> nulSeparated(std::string_view text, std::size_t count) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < count) {
        const auto nul = text.find('\0');
        if (nul == std::string_view::npos)
            break;
        parts.push_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    parts.push_back(text);
    parts.resize(count);
    return parts;
}

// Whether a JSON exception comes from parsing the text: a syntax error, or a number too large for any
// type (out_of_range 406, which the parser raises while reading). Readers pass these on unchanged; any
// other JSON exception escaping a reader is a finding.
inline bool fromJsonParser(const nlohmann::json::exception &error) {
    return dynamic_cast<const nlohmann::json::parse_error *>(&error) != nullptr ||
           (dynamic_cast<const nlohmann::json::out_of_range *>(&error) != nullptr && error.id == 406);
}

} // namespace tts_fuzz
