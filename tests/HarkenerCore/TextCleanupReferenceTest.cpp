// Clean-up steps with fast paths, against a direct reading of their rules on generated texts:
// capitals walks code units when every unit is a character; acronyms look names up in a word index.
#include "HarkenerCore/TextCleanup.h"
#include "HarkenerCore/UnicodeText.h"

#include <gtest/gtest.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <map>
#include <memory>
#include <random>

namespace {

namespace TextCleanup = HarkenerCore::TextCleanup;
namespace UT = HarkenerCore::UnicodeText;

std::string referenceCapitals(const std::string &text) {
    std::vector<std::string> chars = UT::characters(text);
    auto first = [](const std::string &c) {
        icu::UnicodeString u = UT::fromUtf8(c);
        return u.isEmpty() ? UChar32(-1) : u.char32At(0);
    };
    auto white = [&](const std::string &c) { return u_isUWhiteSpace(first(c)) != 0; };
    std::string out;
    bool next = true;
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const std::string &c = chars[i];
        if (next && u_isalpha(first(c))) {
            out += UT::uppercased(std::string_view(c));
            next = false;
        } else {
            out += c;
            bool nextWhite = i + 1 < chars.size() && white(chars[i + 1]);
            if (c.find('\n') != std::string::npos) {
                next = true;
            } else if ((c == "?" || c == "!") && nextWhite) {
                next = true;
            } else if (c == "." && nextWhite) {
                std::string word;
                for (std::size_t k = wordStart; k < i; ++k)
                    word += chars[k];
                word = UT::lowercased(std::string_view(word));
                auto trimmable = [](char ch) { return ch == '(' || ch == '"' || ch == '\''; };
                // Trim the ASCII marks and « from both ends.
                bool changed = true;
                while (changed) {
                    changed = false;
                    if (!word.empty() && trimmable(word.front())) {
                        word.erase(0, 1);
                        changed = true;
                    } else if (word.rfind("«", 0) == 0) {
                        word.erase(0, 2);
                        changed = true;
                    }
                    if (!word.empty() && trimmable(word.back())) {
                        word.pop_back();
                        changed = true;
                    } else if (word.size() >= 2 && word.compare(word.size() - 2, 2, "«") == 0) {
                        word.erase(word.size() - 2);
                        changed = true;
                    }
                }
                if (TextCleanup::abbreviations().count(word) || UT::characterCount(std::string_view(word)) == 1)
                    next = false;
                else
                    next = word.find('.') == std::string::npos;
            } else if (white(c) || c == "«" || c == "(") {
            } else {
                next = false;
            }
        }
        if (white(c))
            wordStart = i + 1;
    }
    return out;
}

TEST(TextCleanupReference, CapitalsMatchTheRule) {
    static const char *const parts[] = {
        "a", "b", "art", "dott", "s.p.a", "e.g", "mele", "x", "3", ".", ".", "?", "!", ",", " ", " ", "  ",
        "\n", "\t", "«", "(", "\"", "'", "à", "è", "ß", "\xC5\x89" /* n preceded by apostrophe */,
        "\xC2\xA0" /* no-break space */, "\xCC\x81" /* combining acute */, "\r\n", "\xE2\x80\x99", "A",
    };
    std::mt19937 rng(83);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int k = 1 + static_cast<int>(rng() % 25); k > 0; --k)
            text += parts[rng() % std::size(parts)];
        ASSERT_EQ(TextCleanup::capitals(text), referenceCapitals(text)) << text;
    }
}

std::string icuAcronyms(std::string text) {
    static std::map<std::string, std::unique_ptr<icu::RegexPattern>> compiled;
    for (const std::string &a : TextCleanup::acronyms()) {
        icu::UnicodeString name = UT::fromUtf8(a);
        auto &p = compiled[a];
        UErrorCode status = U_ZERO_ERROR;
        if (!p) {
            UParseError pe;
            p.reset(icu::RegexPattern::compile(
                icu::UnicodeString(u"(?<![\\p{L}\\p{N}])") + UT::escapedPattern(name) + u"(?![\\p{L}\\p{N}])",
                UREGEX_CASE_INSENSITIVE, pe, status));
        }
        icu::UnicodeString u = UT::fromUtf8(text);
        std::unique_ptr<icu::RegexMatcher> m(p->matcher(u, status));
        text = UT::toUtf8(m->replaceAll(UT::escapedTemplate(name), status));
    }
    return text;
}

TEST(TextCleanupReference, ChosenAcronymTablesMatchOneExpressionPerName) {
    const auto saved = TextCleanup::acronyms();
    // Names of several words, with marks, accents, a sharp s (which matches "ss"), a Greek letter whose
    // folding is three characters, and ASCII ones.
    TextCleanup::setAcronyms({"IVA", "F24", "NASpI", "S.P.A.", "CAFÉ", "\xC3\x9F", "A B", "IT", "SS", "A\xC3\x9F", "AA", "A\xCE\x90"});
    static const char *const parts[] = {"iva", "IVA", "f24", "naspi", "s.p.a.", "caffè", "café", "CAFÉ", "ß", "ss",
                                        "a b", "a", "b", "it", "it2", " ", " ", ".", "'", "\xC5\xBF" /* long s */,
                                        "\xE2\x84\xAA" /* Kelvin */, "x", "\xCD\x85", "ass", "a\xC3\x9F", "aa", "a\xCE\xB9\xCC\x88\xCC\x81", "iva"};
    std::mt19937 rng(89);
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        for (int k = 1 + static_cast<int>(rng() % 20); k > 0; --k)
            text += parts[rng() % std::size(parts)];
        ASSERT_EQ(TextCleanup::fixAcronyms(text), icuAcronyms(text)) << text;
    }
    TextCleanup::setAcronyms(saved);
}

} // namespace
