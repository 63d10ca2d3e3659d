#include "harkener-speech/UserTerms.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/CorrectionStore.h"
#include "HarkenerCore/KeptAside.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/TermListRows.h"
#include "HarkenerCore/UnicodeText.h"
#include "harkener-speech/StoreWriteError.h"

#include <filesystem>
#include <system_error>

namespace harkener::UserTerms {

namespace UT = HarkenerCore::UnicodeText;

namespace {

bool userTermsFileExists(const std::optional<std::string> &path) {
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

std::vector<UserTerm> parse(const std::string &data) {
    std::vector<UserTerm> out;
    for (const std::vector<std::string> &f : HarkenerCore::termListRows(data)) {
        if (f.size() < 3)
            continue;
        std::string term = UT::trimmedBlanks(f[0]);
        if (term.empty())
            continue;
        out.push_back({std::move(term), f.size() >= 5 ? f[4] : std::string(), f[2],
                       f.size() >= 7 ? f[6] : std::string()});
    }
    return out;
}

} // namespace

std::vector<UserTerm> read(const std::optional<std::string> &path) {
    if (!path)
        return {};
    const auto data = HarkenerCore::AtomicFile::read(*path);
    return data ? parse(*data) : std::vector<UserTerm>{};
}

std::vector<UserTerm> readForChange(const std::string &path,
                                    const std::function<std::chrono::system_clock::time_point()> &clock,
                                    const std::function<void(const std::string &)> &report) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)))
        return {};
    if (const auto data = HarkenerCore::AtomicFile::read(path))
        return parse(*data);
    const std::string file = "the user terms file " + path;
    if (!std::filesystem::is_regular_file(path, ec)) {
        const std::string why = std::filesystem::is_directory(path, ec)
                                    ? std::make_error_code(std::errc::is_a_directory).message()
                                    : "it is not a regular file";
        report(file + ": " + why + "; the change is not saved");
        throw StoreWriteError(path, why);
    }
    // Unreadable (no permission, larger than a term list can be): the rewrite must not replace it.
    try {
        const auto aside =
            HarkenerCore::keepFileAside(path, HarkenerCore::CorrectionStore::unreadableName(path, clock()));
        report(file + " cannot be read; kept as " + aside.string() + "; starting a new list");
        return {};
    } catch (const std::filesystem::filesystem_error &e) {
        const std::string why = "it cannot be read and could not be moved aside (" + e.code().message() + ")";
        report(file + ": " + why + "; the change is not saved");
        throw StoreWriteError(path, why);
    }
}

void write(const std::vector<UserTerm> &terms, const std::string &path) {
    std::string text = std::string(header) + "\n";
    for (const UserTerm &t : terms)
        text += t.term + "\t" + kind + "\t" + t.area + "\t\t" + t.spoken + "\t\t" + t.added + "\n";
    saveStoreFile(path, text);
}

std::set<std::string> knownWords(const HarkenerCore::TermDictionary *builtin) {
    std::set<std::string> words;
    if (!builtin)
        return words;
    for (const auto &term : builtin->terms()) {
        const icu::UnicodeString lower = UT::lowercased(UT::fromUtf8(term.text));
        UT::forEachRun(
            lower, [](UChar32 c) { return c == '-' || UT::isLetterOrNumber(c); },
            [&](int32_t s, int32_t e) {
                words.insert(UT::toUtf8(icu::UnicodeString(lower, s, e - s)));
                return true;
            });
    }
    return words;
}

IsKnown knownTest(const HarkenerCore::TermDictionary *builtin, IsKnown systemKnows) {
    auto known = std::make_shared<const std::set<std::string>>(knownWords(builtin));
    return [known, systemKnows = std::move(systemKnows)](const std::string &word) {
        return known->count(word) > 0 || (systemKnows && systemKnows(word));
    };
}

std::shared_ptr<HarkenerCore::TermDictionary> dictionary(const std::optional<std::string> &path,
                                                         const HarkenerCore::TermDictionary *builtin,
                                                         IsKnown systemKnows) {
    if (!userTermsFileExists(path) || read(path).empty())
        return nullptr;
    auto made = std::make_shared<HarkenerCore::TermDictionary>();
    made->minKey = minKey;
    made->minNearKey = minNearKey;
    made->isKnownWord = knownTest(builtin, std::move(systemKnows));
    made->load({std::filesystem::path(*path)});
    if (made->terms().empty())
        return nullptr;
    return made;
}

std::shared_ptr<const UserCase> caseFixer(const std::optional<std::string> &path,
                                          const HarkenerCore::TermDictionary *builtin, IsKnown systemKnows) {
    if (!userTermsFileExists(path))
        return nullptr;
    std::vector<std::string> capitalised;
    for (const UserTerm &t : read(path))
        if (UT::lowercased(t.term) != t.term)
            capitalised.push_back(t.term);
    if (capitalised.empty())
        return nullptr;
    return std::make_shared<const UserCase>(capitalised, knownTest(builtin, std::move(systemKnows)));
}

} // namespace harkener::UserTerms
