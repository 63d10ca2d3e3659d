#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/ARPALanguageModel.h"

#include "platform/sys/RegularFile.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/text/UnicodeText.h"

namespace DuzezorEduzu {

namespace {

constexpr std::size_t arpaChunkSize = 65536;

// Lines of a file read in fixed chunks, so a large model is never held whole.
class ArpaLineReader {
public:
    explicit ArpaLineReader(std::FILE *file) : file_(file, &std::fclose) {}

    // Whether the lines ended at a read error rather than at the end of the file.
    bool failed() const { return failed_; }

    // The next line without its line feed (a last line without one too); false at the end.
    bool next(std::string &line) {
        for (;;) {
            const auto feed = buffer_.find('\n', scanned_);
            if (feed != std::string::npos) {
                line.assign(buffer_, 0, feed);
                buffer_.erase(0, feed + 1);
                scanned_ = 0;
                return true;
            }
            scanned_ = buffer_.size();
            if (endOfFile_)
                break;
            char chunk[arpaChunkSize];
            const std::size_t count = std::fread(chunk, 1, sizeof chunk, file_.get());
            if (count == 0) {
                // A failed read ends the lines too, but must not pass for the end of the file.
                failed_ = std::ferror(file_.get()) != 0;
                endOfFile_ = true;
            } else
                buffer_.append(chunk, count);
        }
        if (buffer_.empty())
            return false;
        line = std::move(buffer_);
        buffer_.clear();
        scanned_ = 0;
        return true;
    }

private:
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> file_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool endOfFile_ = false;
    bool failed_ = false;
};

// Trimmed of white space and line breaks; non-ASCII ends take the Unicode route.
std::string arpaTrimmed(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    if (!text.empty() &&
        (static_cast<unsigned char>(text.front()) >= 0x80 || static_cast<unsigned char>(text.back()) >= 0x80))
        return platform::text::UnicodeText::trimmedWhiteSpace(text);
    return std::string(text);
}

std::vector<std::string_view> arpaFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

} // namespace

const float ARPALanguageModel::log10ToNat = static_cast<float>(std::log(10.0));

namespace {

// A base-10 value from the file in natural logarithms, when it is finite both ways.
std::optional<float> finiteNatural(std::optional<float> log10Value) {
    if (!log10Value)
        return std::nullopt;
    const float natural = *log10Value * ARPALanguageModel::log10ToNat;
    if (!std::isfinite(natural))
        return std::nullopt;
    return natural;
}

} // namespace

ARPAError::ARPAError(Case errorCase, std::filesystem::path path, const std::string &description)
    : std::runtime_error(description), case_(errorCase), path_(std::move(path)) {}

ARPAError ARPAError::cannotOpen(const std::filesystem::path &path) {
    return ARPAError(Case::cannotOpen, path, "Cannot open ARPA file: " + path.string());
}

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path &from) {
    if (!platform::sys::isRegularFile(from))
        throw ARPAError::cannotOpen(from);
    std::FILE *file = std::fopen(from.c_str(), "rb");
    if (file == nullptr)
        throw ARPAError::cannotOpen(from);
    ArpaLineReader reader(file);
    const AppLogger logger("ARPALanguageModel");

    ARPALanguageModel model;
    std::string section;
    std::string raw;
    while (reader.next(raw)) {
        if (!platform::text::UnicodeText::isValidUtf8(raw)) {
            // Shown with the bad bytes replaced; the rest of the file still counts.
            logger.warning(
                "Skipping malformed ARPA line: " +
                arpaTrimmed(platform::text::UnicodeText::toUtf8(platform::text::UnicodeText::fromUtf8(raw))));
            continue;
        }
        const std::string line = arpaTrimmed(raw);
        if (line.empty() || line.starts_with("\\data\\") || line.starts_with("ngram "))
            continue;
        if (line == "\\end\\")
            break;
        if (line.starts_with("\\")) {
            section = line;
            continue;
        }
        const std::vector<std::string_view> fields = arpaFields(line);
        // "nan" and "inf" read as numbers, but one of them makes every score it enters NaN: such a
        // probability is no number here, and such a back-off counts as a missing one.
        const std::optional<float> probability = finiteNatural(StringUtils::parseFloat(fields[0]));
        if (!probability) {
            logger.warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        auto backoffAt = [&](std::size_t index) {
            return index < fields.size()
                       ? finiteNatural(StringUtils::parseFloat(fields[index])).value_or(0.0f)
                       : 0.0f;
        };
        if (section == "\\1-grams:" && fields.size() >= 2) {
            model.unigrams[std::string(fields[1])] = Entry{*probability, backoffAt(2)};
        } else if (section == "\\2-grams:" && fields.size() >= 3) {
            model.bigrams[std::string(fields[1])][std::string(fields[2])] = Entry{*probability, backoffAt(3)};
        }
    }
    if (reader.failed())
        throw ARPAError::cannotOpen(from);
    return model;
}

float ARPALanguageModel::score(const std::string &word, const std::optional<std::string> &prev) const {
    float backoff = 0.0f;
    if (prev) {
        if (auto history = bigrams.find(*prev); history != bigrams.end())
            if (auto entry = history->second.find(word); entry != history->second.end())
                return entry->second.logProb;
        if (auto unigram = unigrams.find(*prev); unigram != unigrams.end())
            backoff = unigram->second.backoff;
    }
    const auto unigram = unigrams.find(word);
    return backoff + (unigram == unigrams.end() ? unkLogProb : unigram->second.logProb);
}

} // namespace DuzezorEduzu
