#include "HarkenerCore/SpellChecker.h"

#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/UnicodeText.h"

#include <hunspell.hxx>

#include <mutex>

namespace HarkenerCore {

struct SpellChecker::Impl {
    struct Dictionary {
        std::unique_ptr<Hunspell> hunspell;
        std::string encoding; // empty for UTF-8
    };
    std::vector<Dictionary> dictionaries;
    mutable std::mutex mutex;

    bool spells(Dictionary &d, const std::string &word) const {
        if (d.encoding.empty())
            return d.hunspell->spell(word);
        icu::UnicodeString u = UnicodeText::fromUtf8(word);
        std::string bytes(static_cast<std::size_t>(u.length()) * 4 + 1, '\0');
        int32_t n =
            u.extract(0, u.length(), bytes.data(), static_cast<uint32_t>(bytes.size()), d.encoding.c_str());
        if (n <= 0 || static_cast<std::size_t>(n) >= bytes.size())
            return false;
        bytes.resize(static_cast<std::size_t>(n));
        return d.hunspell->spell(bytes);
    }
};

SpellChecker::SpellChecker(const std::filesystem::path &folder, const std::vector<std::string> &names)
    : impl_(std::make_unique<Impl>()) {
    for (const std::string &name : names) {
        std::filesystem::path aff = folder / (name + ".aff"), dic = folder / (name + ".dic");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(aff, ec) || !std::filesystem::is_regular_file(dic, ec))
            continue;
        Impl::Dictionary d;
        d.hunspell = std::make_unique<Hunspell>(aff.c_str(), dic.c_str());
        std::string encoding = d.hunspell->get_dic_encoding() ? d.hunspell->get_dic_encoding() : "UTF-8";
        if (encoding != "UTF-8" && encoding != "utf-8")
            d.encoding = encoding;
        impl_->dictionaries.push_back(std::move(d));
    }
}

SpellChecker::~SpellChecker() = default;

std::size_t SpellChecker::dictionaryCount() const {
    return impl_->dictionaries.size();
}

bool SpellChecker::knows(const std::string &word) const {
    // Like a spell checker run over the text: only its words are checked, so a text without any is fine.
    std::vector<std::string> parts;
    icu::UnicodeString u = UnicodeText::fromUtf8(word);
    for (const WordRange &r : TermDictionary::wordRanges(word))
        parts.push_back(UnicodeText::toUtf8(
            icu::UnicodeString(u, static_cast<int32_t>(r.start), static_cast<int32_t>(r.length))));
    if (parts.empty())
        return true;
    std::lock_guard lock(impl_->mutex);
    for (auto &d : impl_->dictionaries) {
        bool all = true;
        for (const std::string &part : parts) {
            if (impl_->spells(d, part))
                continue;
            // Hyphenated words: accept when every piece is a word of this language.
            bool pieces = part.find('-') != std::string::npos;
            std::size_t start = 0;
            while (pieces) {
                std::size_t dash = part.find('-', start);
                std::string piece =
                    part.substr(start, dash == std::string::npos ? std::string::npos : dash - start);
                if (!impl_->spells(d, piece))
                    pieces = false;
                if (dash == std::string::npos)
                    break;
                start = dash + 1;
            }
            if (!pieces) {
                all = false;
                break;
            }
        }
        if (all)
            return true;
    }
    return false;
}

const SpellChecker &SpellChecker::system() {
    static const SpellChecker checker("/usr/share/hunspell", {"it_IT", "en_US", "en_GB"});
    return checker;
}

} // namespace HarkenerCore
