#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace HarkenerCore {
class TermDictionary;
}

namespace harkener {

// The built-in terms as the user browses them: one entry per distinct term and area, with its
// group and spoken form, in Italian alphabetical order. Immutable once built.
class BuiltinCatalog {
public:
    struct Entry {
        std::string text;
        std::string area;
        std::string group;
        std::string spoken; // may be empty
        std::string lower;  // text lower-cased, for searching
        std::string spokenLower;
        bool operator==(const Entry &) const = default;
    };

    // The two term lists of the terms folder, in the order they are read.
    static constexpr const char *legalFile = "glossario_legale_it_v1.tsv";
    static constexpr const char *professionsFile = "termini_professioni_v1.tsv";
    static constexpr const char *defaultGroup = "varie";

    BuiltinCatalog(const HarkenerCore::TermDictionary &dictionary,
                   const std::optional<std::string> &termsDir);

    // The group whose areas list the area; "varie" when none does.
    static std::string group(const std::string &area);

    std::vector<Entry> entries;
    std::map<std::string, int64_t> byGroup;
};

} // namespace harkener
