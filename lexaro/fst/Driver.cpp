#include "lexaro/fst/Driver.h"

#include "lexaro/Text.h"
#include "lexaro/fst/Engine.h"

#include <algorithm>
#include <atomic>

namespace lexaro::fst::driver {

namespace {

std::atomic<std::uint64_t> verbalizedTokens{0};
std::atomic<std::uint64_t> verbalizeRuns{0};

constexpr std::string_view kRespacedPunctuation = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

constexpr std::pair<std::string_view, std::string_view> kSpaceBeforePunctuation[] = {
    {" .", "."}, {" ,", ","}, {" !", "!"}, {" ?", "?"}, {" ;", ";"}, {" :", ":"},
};

void replaceEveryOccurrence(std::string &text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(from, start)) != std::string::npos; start = at + from.size()) {
        out.append(text, start, at - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

std::string collapseSpaceRuns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out.push_back(c);
    return out;
}

// One string per code point.
std::vector<std::string> codePointStrings(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        text::nextCodePoint(text, pos);
        out.emplace_back(text.substr(start, pos - start));
    }
    return out;
}

void renderInto(std::vector<std::string> &prefixes, const Field &field) {
    switch (field.value.kind) {
    case Val::Kind::string:
        for (auto &prefix : prefixes)
            prefix.append(field.name).append(": \"").append(field.value.text).append("\" ");
        return;
    case Val::Kind::order_marker:
        for (auto &prefix : prefixes)
            prefix.append(field.name).append(": true ");
        return;
    case Val::Kind::nested: {
        const auto inner = permute(field.value.fields);
        std::vector<std::string> extended;
        extended.reserve(prefixes.size() * inner.size());
        for (const auto &prefix : prefixes)
            for (const auto &sub : inner)
                extended.push_back(prefix + " " + field.name + " { " + sub + " } ");
        prefixes = std::move(extended);
        return;
    }
    }
}

std::optional<std::string> run(Stage stage, std::string_view input) {
    return engine::apply(*stage.grammar, stage.readAhead, input);
}

std::string spokenPiece(Stage verbalize, const Field &token) {
    verbalizedTokens.fetch_add(1, std::memory_order_relaxed);
    for (const auto &rendering : permute({token})) {
        verbalizeRuns.fetch_add(1, std::memory_order_relaxed);
        if (auto spoken = run(verbalize, rendering))
            return std::move(*spoken);
    }
    return {};
}

} // namespace

std::vector<std::vector<Field>> perms(const std::vector<Field> &fields) {
    if (fields.size() < 2)
        return {fields};
    std::vector<std::vector<Field>> all;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::vector<Field> rest;
        for (std::size_t j = 0; j < fields.size(); ++j)
            if (j != i)
                rest.push_back(fields[j]);
        for (auto &ordering : perms(rest)) {
            ordering.insert(ordering.begin(), fields[i]);
            all.push_back(std::move(ordering));
        }
    }
    return all;
}

std::vector<std::string> permute(const std::vector<Field> &fields) {
    const bool preserveOrder =
        std::any_of(fields.begin(), fields.end(), [](const Field &f) { return f.name == "preserve_order"; });
    const auto orders = preserveOrder ? std::vector<std::vector<Field>>{fields} : perms(fields);
    std::vector<std::string> renderings;
    for (const auto &order : orders) {
        std::vector<std::string> prefixes{std::string()};
        for (const auto &field : order)
            renderInto(prefixes, field);
        renderings.insert(renderings.end(), prefixes.begin(), prefixes.end());
    }
    return renderings;
}

std::string post_process_punct(std::string_view input, std::string_view output) {
    std::string source(input);
    if (source.find("``") != std::string::npos && output.find("``") == std::string_view::npos)
        replaceEveryOccurrence(source, "``", "\"");
    const auto in = codePointStrings(source);
    auto out = codePointStrings(output);
    for (const char punctuation : kRespacedPunctuation) {
        const std::string p(1, punctuation);
        const auto inCount = std::count(in.begin(), in.end(), p);
        if (inCount == 0)
            continue;
        const bool equal = inCount == std::count(out.begin(), out.end(), p);
        std::size_t k = 0, o = 0;
        while (true) {
            const auto inAt = std::find(in.begin() + static_cast<std::ptrdiff_t>(k), in.end(), p);
            if (inAt == in.end())
                break;
            k = static_cast<std::size_t>(inAt - in.begin());
            const auto outAt = std::find(out.begin() + static_cast<std::ptrdiff_t>(o), out.end(), p);
            if (outAt == out.end())
                break;
            o = static_cast<std::size_t>(outAt - out.begin());
            const bool hasBefore = k > 0 && o > 0;
            const bool hasAfter = k + 1 < in.size() && o + 1 < out.size();
            const bool usable =
                equal || (hasBefore && in[k - 1] == out[o - 1]) || (hasAfter && in[k + 1] == out[o + 1]);
            if (!usable) {
                ++k;
                continue;
            }
            if (hasBefore) {
                if (out[o - 1] == " " && in[k - 1] != " ")
                    out[o - 1].clear();
                else if (in[k - 1] == " ")
                    out[o - 1].push_back(' ');
            }
            if (hasAfter) {
                if (out[o + 1] == " " && in[k + 1] != " ")
                    out[o + 1].clear();
                else if (in[k + 1] == " ")
                    out[o].push_back(' ');
            }
            ++k;
            ++o;
        }
    }
    std::string joined;
    for (const auto &item : out)
        joined += item;
    return collapseSpaceRuns(joined);
}

std::string normalize(const Grammar &classify, const Grammar &verbalize, const Grammar *post,
                      std::string_view text, std::string_view joiner) {
    return normalize(Stage{&classify}, Stage{&verbalize}, Stage{post}, text, joiner);
}

namespace {

// The grammars' search tables grow with the text they read (some kilobytes per byte), so a long
// document is read in pieces of at most this many bytes, cut at sentence ends where it can be:
// memory then follows the piece, not the document. Shorter texts are read whole.
constexpr std::size_t kLongestPiece = 2048;

bool endsSentence(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

bool isIdeographicStop(char32_t c) {
    return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

// A cut at a blank between two words, neither of them a number: a blank beside a digit may hold a
// number and its unit or a grouped number together ('5 km', '10 000').
bool isWordCut(std::string_view text, std::size_t at, char32_t before) {
    const auto isDigit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    for (std::size_t pos = at; pos < text.size();) {
        const char32_t c = text::nextCodePoint(text, pos);
        if (!text::isWhiteSpace(c))
            return !isDigit(before) && !isDigit(c);
    }
    return !isDigit(before);
}

// Where the piece starting at `start` ends: the last sentence end within the bound, else the last
// blank between words, else the last blank; a text without any within the bound is read to its next
// blank, so no word is ever cut.
std::size_t pieceEnd(std::string_view text, std::size_t start) {
    if (text.size() - start <= kLongestPiece)
        return text.size();
    const std::size_t limit = start + kLongestPiece;
    std::size_t sentenceEnd = 0, wordCut = 0, space = 0;
    char32_t previous = 0;
    for (std::size_t pos = start; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = text::nextCodePoint(text, pos);
        if (at > start) {
            if (text::isWhiteSpace(c) && !text::isWhiteSpace(previous)) {
                space = at;
                if (isWordCut(text, at, previous))
                    wordCut = at;
                if (endsSentence(previous))
                    sentenceEnd = at;
            } else if (isIdeographicStop(previous)) {
                sentenceEnd = at;
            }
        }
        if (pos > limit && space != 0)
            break;
        previous = c;
    }
    if (sentenceEnd != 0)
        return sentenceEnd;
    if (wordCut != 0)
        return wordCut;
    return space != 0 ? space : text.size();
}

// Line breaks and tabs end what the grammars read at once; other white space separates words as a
// blank does.
bool breaksLine(char32_t c) {
    return c == U'\t' || c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r' || c == U'\u0085' ||
           c == U'\u2028' || c == U'\u2029';
}

std::string normalizeLong(Stage classify, Stage verbalize, Stage post, std::string_view text,
                          std::string_view joiner);

std::string normalizeWhole(Stage classify, Stage verbalize, Stage post, std::string_view text,
                           std::string_view joiner);

} // namespace

// Lines (and the cells between tabs) are read one by one, and the white space between them is kept
// as it was: a line break is not lost, nor are the words on either side glued. Other white space
// (a no-break space, a thin space) is read as a blank.
std::string normalize(Stage classify, Stage verbalize, Stage post, std::string_view text,
                      std::string_view joiner) {
    bool lines = false, otherSpace = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = text::nextCodePoint(text, pos);
        lines = lines || breaksLine(c);
        otherSpace = otherSpace || (c != U' ' && text::isWhiteSpace(c) && !breaksLine(c));
    }
    if (!lines && !otherSpace)
        return normalizeLong(classify, verbalize, post, text, joiner);
    std::string out, segment;
    const auto flush = [&] {
        if (!segment.empty())
            out += normalizeLong(classify, verbalize, post, segment, joiner);
        segment.clear();
    };
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = text::nextCodePoint(text, pos);
        if (!breaksLine(c)) {
            segment += text::isWhiteSpace(c) ? std::string_view(" ") : text.substr(at, pos - at);
            continue;
        }
        // The blanks next to a line break belong to the break, kept as written.
        std::size_t blanks = segment.size();
        while (blanks > 0 && segment[blanks - 1] == ' ')
            --blanks;
        const std::string trailing = segment.substr(blanks);
        segment.resize(blanks);
        flush();
        out += trailing;
        out += text.substr(at, pos - at);
        while (pos < text.size() && text[pos] == ' ')
            out += text[pos++];
    }
    flush();
    return out;
}

namespace {

std::string normalizeLong(Stage classify, Stage verbalize, Stage post, std::string_view text,
                          std::string_view joiner) {
    if (text.size() <= kLongestPiece)
        return normalizeWhole(classify, verbalize, post, text, joiner);
    std::string out;
    std::size_t pos = 0;
    bool spaced = false;
    while (pos < text.size()) {
        std::size_t next = pos;
        const char32_t c = text::nextCodePoint(text, next);
        if (text::isWhiteSpace(c)) {
            spaced = true;
            pos = next;
            continue;
        }
        const std::size_t end = pieceEnd(text, pos);
        const std::string_view piece = text::trimEnd(text.substr(pos, end - pos));
        if (!out.empty() && spaced)
            out += ' ';
        out += normalizeWhole(classify, verbalize, post, piece, joiner);
        spaced = false;
        pos = end;
    }
    return out;
}

std::string normalizeWhole(Stage classify, Stage verbalize, Stage post, std::string_view text,
                           std::string_view joiner) {
    const auto tagged = run(classify, text);
    if (!tagged)
        return std::string(text);
    std::string joined;
    bool first = true;
    for (const auto &token : TagParser(*tagged).fields()) {
        if (!first)
            joined.append(joiner);
        first = false;
        joined += spokenPiece(verbalize, token);
    }
    std::string spoken(text::trim(collapseSpaceRuns(joined)));
    if (post.grammar != nullptr)
        if (auto rewritten = run(post, spoken))
            spoken = std::move(*rewritten);
    for (const auto &[from, to] : kSpaceBeforePunctuation)
        replaceEveryOccurrence(spoken, from, to);
    return post_process_punct(text, spoken);
}

} // namespace

VerbalizeCounts verbalize_counts() {
    return {verbalizedTokens.load(std::memory_order_relaxed), verbalizeRuns.load(std::memory_order_relaxed)};
}

} // namespace lexaro::fst::driver
