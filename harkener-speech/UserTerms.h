#pragma once
#include "harkener-speech/UserCase.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace HarkenerCore {
class TermDictionary;
}

namespace harkener {

// One row of user-terms.tsv.
struct UserTerm {
    std::string term;
    std::string spoken;
    std::string area;
    std::string added; // ISO 8601, may be empty
    bool operator==(const UserTerm &) const = default;
};

// The user's own term list (user-terms.tsv): reading, writing, and the dictionary and casing rules
// made from it.
namespace UserTerms {

inline constexpr const char *header = "termine\ttipo\tarea\tsotto_area\tcome_si_dice\tlingua\taggiunto";
inline constexpr const char *kind = "utente";

using IsKnown = std::function<bool(const std::string &)>;

// File order; empty without a path or when the file cannot be read.
std::vector<UserTerm> read(const std::optional<std::string> &path);
// The list a change starts from: file order; empty when there is no file yet. A file there that
// cannot be read is first moved aside (and reported), so the rewrite never replaces it; when it is
// not a regular file or cannot be moved, the change must not be written: StoreWriteError.
std::vector<UserTerm> readForChange(const std::string &path,
                                    const std::function<std::chrono::system_clock::time_point()> &clock,
                                    const std::function<void(const std::string &)> &report);
// Replaces the whole file atomically; StoreWriteError when it could not be written.
void write(const std::vector<UserTerm> &terms, const std::string &path);
// Lower-case runs of letters, digits and "-" of the built-in terms.
std::set<std::string> knownWords(const HarkenerCore::TermDictionary *builtin);
// The known-word test of the user's dictionary and casing rules: a built-in word, else systemKnows.
IsKnown knownTest(const HarkenerCore::TermDictionary *builtin, IsKnown systemKnows);
// None without a path, file or row; the thresholds are lower than the built-in dictionary's.
std::shared_ptr<HarkenerCore::TermDictionary> dictionary(const std::optional<std::string> &path,
                                                         const HarkenerCore::TermDictionary *builtin,
                                                         IsKnown systemKnows);
// Rules for the terms that carry capitals; none when there is none.
std::shared_ptr<const UserCase> caseFixer(const std::optional<std::string> &path,
                                          const HarkenerCore::TermDictionary *builtin, IsKnown systemKnows);

inline constexpr int minKey = 5;
inline constexpr int minNearKey = 9;

} // namespace UserTerms

} // namespace harkener
