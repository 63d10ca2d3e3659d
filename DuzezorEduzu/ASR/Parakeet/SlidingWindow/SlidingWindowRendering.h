#pragma once
#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What each window of a stream put into the transcript, so that tokens a later window revises take back
// exactly the words they rendered. A vocabulary replacement over revised and kept words alike is undone,
// and its kept words are shown again as they were decoded.
class SlidingWindowRendering {
public:
    using TextOfTokens = std::function<std::string(const std::vector<int> &)>;
    // Two words with one key are one word told apart only by case or punctuation.
    using WordKey = std::function<std::string(const std::string &)>;

    // An applied vocabulary replacement: the decoded words it replaced and the words it shows.
    struct Replacement {
        std::string originalWords;
        std::string shownWords;
    };

    // One change at the end of the transcript: the words `shown` become `revised` (either may be empty).
    struct Revision {
        std::string shown;
        std::string revised;

        bool operator==(const Revision &) const = default;
    };

    // A window's tokens, the text they decode to, and the text the transcript shows for them with the
    // replacements that made it.
    void append(const std::vector<int> &tokens, const std::string &rawText, const std::string &finalText,
                const std::vector<Replacement> &replacements, const WordKey &wordKey);
    // Takes back the last `count` tokens of the stream (fewer when fewer are recorded): the changes to
    // make at the transcript's end, the latest window first. `textOf` renders tokens as decoded.
    std::vector<Revision> takeBack(std::size_t count, const TextOfTokens &textOf);
    void clear() { windows_.clear(); }

    // Applies a revision at the end of the volatile text, else of the confirmed one; false when neither
    // ends with the shown words.
    static bool revise(std::string &volatileText, std::string &confirmedText, const Revision &revision);
    // The pieces of `text` between spaces, empty ones left out.
    static std::vector<std::string> spaceSeparated(const std::string &text);

private:
    // Raw words [rawBegin, rawEnd) shown as `shownWords`: one word kept as it is, or a replacement.
    struct Group {
        std::size_t rawBegin = 0;
        std::size_t rawEnd = 0;
        std::vector<std::string> shownWords;
    };
    struct Window {
        std::vector<int> tokens;
        std::size_t kept = 0; // tokens not taken back
        std::vector<std::string> rawWords;
        std::vector<Group> groups;
        std::string shown;
        WordKey wordKey;
    };

    static std::vector<Group> alignedGroups(const std::vector<std::string> &rawWords,
                                            const std::vector<std::string> &shownWords,
                                            const std::vector<Replacement> &replacements,
                                            const WordKey &wordKey);
    static std::vector<Group> commonWordGroups(const std::vector<std::string> &rawWords,
                                               const std::vector<std::string> &shownWords);
    // What the window shows once only its first `kept` tokens remain.
    static std::string shownForKept(const Window &window, std::size_t kept, const TextOfTokens &textOf);

    std::vector<Window> windows_;
};

// Small and used by one recogniser: kept in the header.
namespace SlidingWindowRenderingText {

inline std::string joinedWords(const std::vector<std::string> &words) {
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

inline bool endsWithSpaced(const std::string &text, const std::string &words) {
    return text.size() > words.size() && text[text.size() - words.size() - 1] == ' ' &&
           text.compare(text.size() - words.size(), words.size(), words) == 0;
}

} // namespace SlidingWindowRenderingText

inline std::vector<std::string> SlidingWindowRendering::spaceSeparated(const std::string &text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Walks both texts word by word: a word shown as decoded is its own group, an applied replacement found
// where it stands is one group; where neither fits, the rest is aligned on the words both share.
inline std::vector<SlidingWindowRendering::Group>
SlidingWindowRendering::alignedGroups(const std::vector<std::string> &rawWords,
                                      const std::vector<std::string> &shownWords,
                                      const std::vector<Replacement> &replacements, const WordKey &wordKey) {
    auto sameWords = [&wordKey](const std::vector<std::string> &words, std::size_t at,
                                const std::vector<std::string> &expected) {
        if (expected.empty() || at + expected.size() > words.size())
            return false;
        for (std::size_t t = 0; t < expected.size(); ++t)
            if (wordKey(words[at + t]) != wordKey(expected[t]))
                return false;
        return true;
    };
    std::vector<Group> groups;
    std::vector<bool> used(replacements.size(), false);
    std::size_t i = 0, j = 0;
    while (i < rawWords.size() && j < shownWords.size()) {
        if (rawWords[i] == shownWords[j]) {
            groups.push_back({i, i + 1, {shownWords[j]}});
            ++i;
            ++j;
            continue;
        }
        bool found = false;
        for (std::size_t r = 0; r < replacements.size() && !found; ++r) {
            const auto original = spaceSeparated(replacements[r].originalWords);
            const auto shown = spaceSeparated(replacements[r].shownWords);
            if (used[r] || !sameWords(rawWords, i, original) || !sameWords(shownWords, j, shown))
                continue;
            groups.push_back({i,
                              i + original.size(),
                              {shownWords.begin() + static_cast<std::ptrdiff_t>(j),
                               shownWords.begin() + static_cast<std::ptrdiff_t>(j + shown.size())}});
            used[r] = found = true;
            i += original.size();
            j += shown.size();
        }
        if (!found)
            break;
    }
    const std::vector<std::string> rawRest(rawWords.begin() + static_cast<std::ptrdiff_t>(i), rawWords.end());
    const std::vector<std::string> shownRest(shownWords.begin() + static_cast<std::ptrdiff_t>(j),
                                             shownWords.end());
    for (Group group : commonWordGroups(rawRest, shownRest)) {
        group.rawBegin += i;
        group.rawEnd += i;
        groups.push_back(std::move(group));
    }
    return groups;
}

// The words both texts share, in order, each its own group; what lies between two shared words is one
// group, a replacement of the raw words by the shown ones.
inline std::vector<SlidingWindowRendering::Group>
SlidingWindowRendering::commonWordGroups(const std::vector<std::string> &rawWords,
                                         const std::vector<std::string> &shownWords) {
    const std::size_t n = rawWords.size(), m = shownWords.size();
    std::vector<std::vector<std::size_t>> common(n + 1, std::vector<std::size_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            common[i][j] = rawWords[i] == shownWords[j] ? common[i + 1][j + 1] + 1
                                                        : std::max(common[i + 1][j], common[i][j + 1]);
    std::vector<Group> groups;
    std::size_t i = 0, j = 0, rawFrom = 0, shownFrom = 0;
    auto closeReplacement = [&] {
        if (rawFrom < i || shownFrom < j)
            groups.push_back({rawFrom,
                              i,
                              {shownWords.begin() + static_cast<std::ptrdiff_t>(shownFrom),
                               shownWords.begin() + static_cast<std::ptrdiff_t>(j)}});
    };
    while (i < n && j < m) {
        if (rawWords[i] == shownWords[j] && common[i][j] == common[i + 1][j + 1] + 1) {
            closeReplacement();
            groups.push_back({i, i + 1, {shownWords[j]}});
            rawFrom = ++i;
            shownFrom = ++j;
        } else if (common[i + 1][j] >= common[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    i = n;
    j = m;
    closeReplacement();
    return groups;
}

inline std::string SlidingWindowRendering::shownForKept(const Window &window, std::size_t kept,
                                                        const TextOfTokens &textOf) {
    const std::vector<int> keptTokens(window.tokens.begin(),
                                      window.tokens.begin() + static_cast<std::ptrdiff_t>(kept));
    const std::vector<std::string> keptWords =
        kept == 0 ? std::vector<std::string>{} : spaceSeparated(textOf(keptTokens));
    // Raw words the kept tokens still give whole; past them at most the start of a word cut inside.
    std::size_t whole = 0;
    while (whole < keptWords.size() && whole < window.rawWords.size() &&
           keptWords[whole] == window.rawWords[whole])
        ++whole;
    // A last word that lost only trailing punctuation is still the word it was: what it is shown as stays,
    // less that punctuation. A word cut inside its letters was revised and is shown as the kept part.
    std::optional<std::string> cutPunctuation;
    if (whole + 1 == keptWords.size() && whole < window.rawWords.size() && window.wordKey &&
        window.rawWords[whole].starts_with(keptWords[whole]) &&
        window.wordKey(keptWords[whole]) == window.wordKey(window.rawWords[whole]))
        cutPunctuation = window.rawWords[whole].substr(keptWords[whole].size());
    std::size_t shownThrough = whole; // kept words already shown by the groups
    std::vector<std::string> words;
    for (const Group &group : window.groups) {
        if (group.rawEnd <= whole) {
            words.insert(words.end(), group.shownWords.begin(), group.shownWords.end());
        } else if (cutPunctuation && group.rawBegin <= whole && group.rawEnd == whole + 1) {
            std::vector<std::string> shown = group.shownWords;
            if (!shown.empty() && shown.back().size() > cutPunctuation->size() &&
                shown.back().ends_with(*cutPunctuation))
                shown.back().resize(shown.back().size() - cutPunctuation->size());
            words.insert(words.end(), shown.begin(), shown.end());
            shownThrough = whole + 1;
        } else {
            for (std::size_t k = group.rawBegin; k < std::min(whole, group.rawEnd); ++k)
                words.push_back(window.rawWords[k]);
        }
    }
    words.insert(words.end(), keptWords.begin() + static_cast<std::ptrdiff_t>(shownThrough), keptWords.end());
    return SlidingWindowRenderingText::joinedWords(words);
}

inline void SlidingWindowRendering::append(const std::vector<int> &tokens, const std::string &rawText,
                                           const std::string &finalText,
                                           const std::vector<Replacement> &replacements,
                                           const WordKey &wordKey) {
    if (tokens.empty())
        return;
    Window window;
    window.tokens = tokens;
    window.kept = tokens.size();
    window.rawWords = spaceSeparated(rawText);
    window.groups = alignedGroups(window.rawWords, spaceSeparated(finalText), replacements, wordKey);
    window.shown = finalText;
    window.wordKey = wordKey;
    windows_.push_back(std::move(window));
}

inline std::vector<SlidingWindowRendering::Revision>
SlidingWindowRendering::takeBack(std::size_t count, const TextOfTokens &textOf) {
    std::vector<Revision> revisions;
    while (count > 0 && !windows_.empty()) {
        Window &window = windows_.back();
        const std::size_t taken = std::min(count, window.kept);
        count -= taken;
        const std::size_t kept = window.kept - taken;
        std::string revised = shownForKept(window, kept, textOf);
        if (revised != window.shown)
            revisions.push_back({window.shown, revised});
        if (kept == 0) {
            windows_.pop_back();
        } else {
            window.kept = kept;
            window.shown = std::move(revised);
        }
    }
    return revisions;
}

inline bool SlidingWindowRendering::revise(std::string &volatileText, std::string &confirmedText,
                                           const Revision &revision) {
    if (revision.shown.empty()) {
        // The window showed nothing; what it shows now goes at the end.
        if (!revision.revised.empty())
            volatileText += (volatileText.empty() ? "" : " ") + revision.revised;
        return true;
    }
    for (std::string *text : {&volatileText, &confirmedText}) {
        if (*text == revision.shown) {
            *text = revision.revised;
            return true;
        }
        if (SlidingWindowRenderingText::endsWithSpaced(*text, revision.shown)) {
            text->resize(text->size() - revision.shown.size() - (revision.revised.empty() ? 1 : 0));
            *text += revision.revised;
            return true;
        }
    }
    return false;
}

} // namespace DuzezorEduzu
