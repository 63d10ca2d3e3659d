#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace HarkenerCore {

// Hunspell with a list of dictionaries; a word is correctly spelled when any of them accepts it.
// Thread-safe: hunspell itself is not, so every check is serialised.
class SpellChecker {
public:
    // Dictionary base names (for example "it_IT"), looked up as NAME.aff and NAME.dic in the folder.
    SpellChecker(const std::filesystem::path &folder, const std::vector<std::string> &names);
    ~SpellChecker();
    SpellChecker(const SpellChecker &) = delete;
    SpellChecker &operator=(const SpellChecker &) = delete;

    bool knows(const std::string &word) const;
    std::size_t dictionaryCount() const;

    // Italian, American English and British English from the system's hunspell folder.
    static const SpellChecker &system();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace HarkenerCore
