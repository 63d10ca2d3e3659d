#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

namespace {

[[noreturn]] void polyphoneCatalogFail(std::string detail) {
    throw MandarinPolyphoneCatalog::LoadError::malformed(std::move(detail));
}

} // namespace

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : std::runtime_error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(std::string detail) {
    return LoadError(std::move(detail));
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::vector<std::string>> readingsByChar; // parallel to `chars`
    std::vector<std::string> readings;                    // every reading, repeats included
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = UnicodeUtf8::trimmedBlanks(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t separator = line.find_first_of("\t ");
        if (separator == std::string::npos)
            polyphoneCatalogFail("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string character = line.substr(0, separator);
        if (UnicodeUtf8::characterCount(character) != 1)
            polyphoneCatalogFail("expected single hanzi in column 1, got '" + character + "'");
        std::string reading = UnicodeUtf8::trimmedBlanks(std::string_view(line).substr(separator + 1));
        if (reading.empty())
            polyphoneCatalogFail("empty bopomofo for '" + character + "'");
        const std::size_t *index = charIndex.find(character);
        if (!index) {
            charIndex.insertOrAssign(character, chars.size());
            chars.push_back(character);
            readingsByChar.emplace_back();
        }
        std::vector<std::string> *list = &readingsByChar[index ? *index : chars.size() - 1];
        list->push_back(reading);
        readings.push_back(std::move(reading));
    }
    std::sort(readings.begin(), readings.end());
    readings.erase(std::unique(readings.begin(), readings.end()), readings.end());
    labels = std::move(readings);
    for (std::size_t c = 0; c < chars.size(); ++c) {
        std::vector<int64_t> indexes;
        for (const std::string &reading : readingsByChar[c]) {
            const auto label = std::lower_bound(labels.begin(), labels.end(), reading);
            const int64_t index = label - labels.begin();
            if (std::find(indexes.begin(), indexes.end(), index) == indexes.end())
                indexes.push_back(index);
        }
        candidatesByChar.insertOrAssign(chars[c], std::move(indexes));
    }
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path &fileURL) {
    return MandarinPolyphoneCatalog(readUtf8FileContents(fileURL));
}

const std::vector<int64_t> *MandarinPolyphoneCatalog::candidates(std::string_view character) const {
    return candidatesByChar.find(character);
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(int64_t label) const {
    if (label < 0 || label >= static_cast<int64_t>(labels.size()))
        return std::nullopt;
    return labels[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(int64_t label) const {
    const std::optional<std::string> reading = bopomofo(label);
    if (!reading)
        return std::nullopt;
    return toneDigitForm(*reading);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    if (reading.empty())
        return {};
    const std::string_view last = UnicodeUtf8::lastCharacter(reading);
    const std::pair<std::string_view, const char *> marks[] = {
        {"\u02CA", "2"}, {"\u02C7", "3"}, {"\u02CB", "4"}, {"\u02D9", "5"}};
    for (const auto &[mark, digit] : marks)
        if (last == mark)
            return std::string(reading.substr(0, reading.size() - last.size())) + digit;
    return std::string(reading) + "1";
}

} // namespace DuzezorEduzu
