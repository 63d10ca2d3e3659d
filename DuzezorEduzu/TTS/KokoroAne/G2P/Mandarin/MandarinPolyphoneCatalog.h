#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The polyphonic characters the g2pW model settles, their candidate readings (Bopomofo with a tone
// mark) and the model's label list: every reading of the file, sorted by code point, so a label's
// index is its class in the model's output. Immutable.
struct MandarinPolyphoneCatalog {
    class LoadError : public std::runtime_error {
    public:
        enum class Case { malformed };

        static LoadError malformed(std::string detail);

        Case errorCase() const noexcept { return Case::malformed; }
        const std::string &detail() const noexcept { return detail_; }

    private:
        explicit LoadError(std::string detail);
        std::string detail_;
    };

    std::vector<std::string> chars;  // in order of first appearance
    std::vector<std::string> labels; // ascending by code point
    CanonicalStringMap<std::vector<int64_t>> candidatesByChar;
    CanonicalStringMap<std::size_t> charIndex;

    // One "<character><tab or spaces><reading>" per line; blank lines and "#" lines are skipped.
    // Throws LoadError at the first bad line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Unreadable or non-UTF-8 files fail with std::filesystem::filesystem_error.
    static MandarinPolyphoneCatalog load(const std::filesystem::path &fileURL);

    // Label indexes of the character's readings in file order; nothing for a character not listed.
    const std::vector<int64_t> *candidates(std::string_view character) const;
    std::optional<std::string> bopomofo(int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(int64_t label) const;

    // The trailing tone mark as a digit ("ˊ" 2, "ˇ" 3, "ˋ" 4, "˙" 5), or "1" appended when there is
    // none; the empty text stays empty.
    static std::string toneDigitForm(std::string_view reading);
};

} // namespace DuzezorEduzu
