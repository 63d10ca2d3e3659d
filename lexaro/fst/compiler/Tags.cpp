#include "lexaro/fst/compiler/Tags.h"

#include <stdexcept>
#include <utility>

namespace lexaro::fst::compiler {

namespace {

constexpr std::string_view kAsciiWhitespace = " \t\n\v\f\r";

Fst wordRun() {
    return plus(sigma(kAsciiWhitespace));
}

TagField nameToken(Fst written, Fst spoken) {
    return nestedField("tokens", {leafField("name", std::move(written), std::move(spoken))});
}

TagField wordToken() {
    return nameToken(wordRun(), wordRun());
}

// A run of blanks read as one token holding a single space.
TagField blankToken() {
    return nameToken(concat({erase(plus(charClass(kAsciiWhitespace))), insert(" ")}), accept(" "));
}

} // namespace

TagField leafField(std::string name, Fst written, Fst spoken) {
    return TagField{std::move(name), std::move(written), std::move(spoken), {}};
}

TagField nestedField(std::string name, std::vector<TagField> children) {
    return TagField{std::move(name), std::nullopt, std::nullopt, std::move(children)};
}

Fst classifyTags(const TagField &field) {
    if (field.written)
        return concat({insert(field.name + ": \""), *field.written, insert("\" ")});
    std::vector<Fst> parts{insert(field.name + " { ")};
    for (const auto &child : field.children)
        parts.push_back(classifyTags(child));
    parts.push_back(insert("} "));
    return concat(parts);
}

Fst verbalizeTags(const TagField &field) {
    if (field.spoken)
        return concat({remove(field.name + ": \""), *field.spoken, remove("\" ")});
    std::vector<Fst> parts{remove(" " + field.name + " { ")};
    for (const auto &child : field.children)
        parts.push_back(verbalizeTags(child));
    parts.push_back(remove(" } "));
    return concat(parts);
}

Fst nameFallbackClassify(bool blankTokens) {
    const Fst gap = blankTokens ? classifyTags(blankToken()) : erase(plus(charClass(kAsciiWhitespace)));
    const Fst word = classifyTags(wordToken());
    // Words alternate with gaps, so a run is never split in two.
    return optimize(
        concat({optional(gap), optional(concat({word, closure(concat({gap, word}))})), optional(gap)}));
}

Fst nameFallbackVerbalize(bool blankTokens) {
    std::vector<Fst> parts{verbalizeTags(wordToken())};
    if (blankTokens)
        parts.push_back(verbalizeTags(blankToken()));
    return optimize(unite(parts));
}

Fst identityPost() {
    return optimize(closure(sigma()));
}

} // namespace lexaro::fst::compiler
