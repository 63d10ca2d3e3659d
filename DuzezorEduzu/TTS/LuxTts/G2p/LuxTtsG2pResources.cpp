#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsLexicon.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "platform/compression/RawDeflate.h"
#include "platform/text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace DuzezorEduzu {

namespace {

namespace LuxTtsResourceDetail {

constexpr std::size_t lexiconCapacity = 140000;

LuxTtsError malformedAux() {
    return LuxTtsError::tokenizerFailed("malformed G2P aux JSON");
}

bool isObjectOf(const nlohmann::json &value, nlohmann::json::value_t memberType) {
    if (!value.is_object())
        return false;
    for (const auto &member : value)
        if (member.type() != memberType)
            return false;
    return true;
}

std::optional<std::string> stringMember(const nlohmann::json &object, const char *name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

// "flags" counts only as an array of strings; anything else reads as no flags.
bool hasAtEndFlag(const nlohmann::json &phrase) {
    const auto flags = phrase.find("flags");
    if (flags == phrase.end() || !flags->is_array())
        return false;
    bool atEnd = false;
    for (const auto &flag : *flags) {
        if (!flag.is_string())
            return false;
        atEnd = atEnd || flag.get_ref<const std::string &>() == "$atend";
    }
    return atEnd;
}

std::vector<std::string> wordsOf(std::string_view key) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= key.size()) {
        std::size_t space = key.find(' ', start);
        if (space == std::string_view::npos)
            space = key.size();
        if (space > start)
            words.emplace_back(key.substr(start, space - start));
        start = space + 1;
    }
    return words;
}

} // namespace LuxTtsResourceDetail

} // namespace

LuxTtsG2p::LuxTtsG2p(const std::filesystem::path &lexiconURL, const std::filesystem::path &auxURL) {
    readLexicon(lexiconURL);
    readAux(auxURL);
}

LuxTtsG2p::LuxTtsG2p() : LuxTtsG2p(fromResourceFolder(bundledResourceFolder())) {}

LuxTtsG2p LuxTtsG2p::fromResourceFolder(const std::filesystem::path &folder) {
    const std::filesystem::path lexicon = folder / lexiconFileName;
    const std::filesystem::path aux = folder / auxFileName;
    std::error_code ignored;
    if (!std::filesystem::exists(lexicon, ignored) || !std::filesystem::exists(aux, ignored))
        throw LuxTtsError::tokenizerFailed("bundled G2P resources missing");
    return LuxTtsG2p(lexicon, aux);
}

void LuxTtsG2p::readLexicon(const std::filesystem::path &lexiconURL) {
    using namespace LuxTtsResourceDetail;
    const std::string compressed = readFileContents(lexiconURL);
    std::string text;
    try {
        text = platform::compression::inflateRaw(compressed);
    } catch (const platform::compression::DecompressionError &error) {
        throw LuxTtsError::tokenizerFailed(std::string("cannot decompress lexicon: ") + error.what());
    }
    if (!platform::text::UnicodeText::isValidUtf8(text))
        throw LuxTtsError::tokenizerFailed("lexicon is not UTF-8");
    auto lexicon = std::make_shared<Lexicon>(std::move(text));
    lexicon->reserve(lexiconCapacity);
    // Lines are read from the inflated part only; keys appended in NFC come after it.
    const std::size_t inflatedSize = lexicon->text.size();
    std::size_t lineStart = 0;
    while (lineStart < inflatedSize) {
        std::size_t lineEnd = lexicon->text.find('\n', lineStart);
        if (lineEnd == std::string::npos || lineEnd > inflatedSize)
            lineEnd = inflatedSize;
        // Views are taken afresh for each line: appending a key may move the text.
        const std::string_view line = std::string_view(lexicon->text).substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        const std::size_t tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos)
            continue; // fewer than two fields
        lexicon->insertOrAssign(line.substr(0, tab), line.substr(tab + 1));
    }
    lexicon_ = std::move(lexicon);
}

std::size_t LuxTtsG2p::entryCount() const {
    return lexicon_->size();
}

void LuxTtsG2p::readAux(const std::filesystem::path &auxURL) {
    using namespace LuxTtsResourceDetail;
    using Type = nlohmann::json::value_t;
    const nlohmann::json root = nlohmann::json::parse(readFileContents(auxURL));
    if (!root.is_object())
        throw malformedAux();
    const auto phrases = root.find("phrases");
    const auto homographs = root.find("homographs");
    const auto flagSets = root.find("flag_sets");
    const auto letters = root.find("letters");
    if (phrases == root.end() || homographs == root.end() || flagSets == root.end() || letters == root.end())
        throw malformedAux();
    if (!isObjectOf(*phrases, Type::object) || !isObjectOf(*homographs, Type::object) ||
        !isObjectOf(*flagSets, Type::array) || !isObjectOf(*letters, Type::string))
        throw malformedAux();
    for (const auto &readings : *homographs)
        if (!isObjectOf(readings, Type::string))
            throw malformedAux();
    for (const auto &set : *flagSets)
        for (const auto &member : set)
            if (!member.is_string())
                throw malformedAux();

    for (const auto &[key, value] : phrases->items()) {
        PhraseEntry entry;
        entry.mid = stringMember(value, "mid");
        entry.midcap = stringMember(value, "midcap");
        entry.final = stringMember(value, "final");
        entry.vowel = stringMember(value, "vowel");
        entry.start = stringMember(value, "start");
        entry.startcap = stringMember(value, "startcap");
        entry.rvar = stringMember(value, "r");
        entry.atEndOnly = hasAtEndFlag(value);
        entry.flagWords = wordsOf(key);
        maxPhraseLength_ = std::max(maxPhraseLength_, entry.flagWords.size());
        phrases_.insertOrAssign(key, std::move(entry));
    }
    for (const auto &[word, readings] : homographs->items()) {
        CanonicalStringMap<std::string> byContext;
        for (const auto &[context, pron] : readings.items())
            byContext.insertOrAssign(context, pron.get<std::string>());
        homographs_.insertOrAssign(word, std::move(byContext));
    }
    const auto fillSet = [&](const char *name, CanonicalStringSet &set) {
        const auto found = flagSets->find(name);
        if (found != flagSets->end())
            for (const auto &member : *found)
                set.insert(member.get_ref<const std::string &>());
    };
    fillSet("verbf", verbf_);
    fillSet("verbsf", verbsf_);
    fillSet("nounf", nounf_);
    fillSet("pastf", pastf_);
    fillSet("verbextend", verbextend_);
    fillSet("pause", pauseWords_);
    fillSet("brk", pauseWords_);
    CanonicalStringSet allcaps;
    CanonicalStringSet abbrev;
    fillSet("allcaps", allcaps);
    fillSet("abbrev", abbrev);
    for (const std::string &word : allcaps)
        if (!abbrev.contains(word))
            allcapsWords_.insert(word);
    for (const auto &[letter, name] : letters->items())
        letters_.insertOrAssign(letter, name.get<std::string>());
}

} // namespace DuzezorEduzu
