#pragma once
#include <string>

namespace DuzezorEduzu {

// Why a commit layer update committed text. Two punctuation reasons are equal when their marks are.
struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };

    Kind kind = Kind::manualCommit;
    // The mark (one user-perceived character, UTF-8) of a punctuation commit; empty otherwise.
    std::string character;

    static CommitReason punctuation(std::string mark) { return {Kind::punctuation, std::move(mark)}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, {}}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, {}}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, {}}; }

    bool operator==(const CommitReason &) const = default;
};

} // namespace DuzezorEduzu
