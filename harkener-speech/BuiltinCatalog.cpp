#include "harkener-speech/BuiltinCatalog.h"

#include "HarkenerCore/AtomicFile.h"
#include "HarkenerCore/TermDictionary.h"
#include "HarkenerCore/TermListRows.h"
#include "HarkenerCore/UnicodeText.h"

#include <algorithm>
#include <memory>
#include <set>
#include <unicode/coll.h>
#include <unicode/sortkey.h>
#include <unordered_map>

namespace harkener {

namespace UT = HarkenerCore::UnicodeText;

namespace {

// Term -> spoken form from column 4 of the lists; a later row overrides an earlier one.
std::unordered_map<std::string, std::string> catalogSpokenForms(const std::optional<std::string> &termsDir) {
    std::unordered_map<std::string, std::string> spoken;
    if (!termsDir)
        return spoken;
    for (const char *name : {BuiltinCatalog::legalFile, BuiltinCatalog::professionsFile}) {
        const auto data = HarkenerCore::AtomicFile::read(*termsDir + "/" + name);
        if (!data)
            continue;
        for (const std::vector<std::string> &fields : HarkenerCore::termListRows(*data)) {
            if (fields.size() < 5)
                continue;
            std::string form = UT::trimmedBlanks(fields[4]);
            if (!form.empty())
                spoken[UT::trimmedBlanks(fields[0])] = std::move(form);
        }
    }
    return spoken;
}

// The text from its first letter or digit on.
icu::UnicodeString catalogSortText(const std::string &text) {
    const icu::UnicodeString u = UT::fromUtf8(text);
    int32_t i = 0;
    while (i < u.length()) {
        const UChar32 c = u.char32At(i);
        if (UT::isLetterOrNumber(c))
            return icu::UnicodeString(u, i);
        i += U16_LENGTH(c);
    }
    return {};
}

} // namespace

std::string BuiltinCatalog::group(const std::string &area) {
    for (const auto &[name, areas] : HarkenerCore::TermDictionary::groups())
        if (std::find(areas.begin(), areas.end(), area) != areas.end())
            return name;
    return defaultGroup;
}

BuiltinCatalog::BuiltinCatalog(const HarkenerCore::TermDictionary &dictionary,
                               const std::optional<std::string> &termsDir) {
    const auto spoken = catalogSpokenForms(termsDir);
    std::set<std::string> seen;
    std::vector<Entry> made;
    for (const auto &term : dictionary.terms()) {
        if (!seen.insert(term.text + '\0' + term.area).second)
            continue;
        const auto form = spoken.find(term.text);
        const std::string said = form == spoken.end() ? "" : form->second;
        made.push_back(
            {term.text, term.area, group(term.area), said, UT::lowercased(term.text), UT::lowercased(said)});
    }

    // Italian order, case and accents ignored; equal keys keep the list order.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("it", "IT"), status));
    std::vector<std::string> keys(made.size());
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::PRIMARY);
        for (std::size_t k = 0; k < made.size(); ++k) {
            icu::CollationKey key;
            UErrorCode keyStatus = U_ZERO_ERROR;
            collator->getCollationKey(catalogSortText(made[k].text), key, keyStatus);
            int32_t length = 0;
            const uint8_t *bytes = key.getByteArray(length);
            if (U_SUCCESS(keyStatus) && bytes)
                keys[k].assign(reinterpret_cast<const char *>(bytes), static_cast<std::size_t>(length));
        }
    }
    std::vector<std::size_t> order(made.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(
            keys[a].begin(), keys[a].end(), keys[b].begin(), keys[b].end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    entries.reserve(made.size());
    for (std::size_t k : order) {
        ++byGroup[made[k].group];
        entries.push_back(std::move(made[k]));
    }
}

} // namespace harkener
