#pragma once
// Tag fields described once and compiled for both sides: the classify side writes the fields, the
// verbalize side reads exactly the rendering the driver produces from them. A leaf carries a string
// value (`written` turns input text into the value, `spoken` turns the value into speech); any other
// field nests its children.
#include "lexaro/fst/compiler/Combinators.h"

#include <optional>
#include <string>
#include <vector>

namespace lexaro::fst::compiler {

struct TagField {
    std::string name;
    std::optional<Fst> written; // leaf only
    std::optional<Fst> spoken;  // leaf only
    std::vector<TagField> children;
};

TagField leafField(std::string name, Fst written, Fst spoken);
TagField nestedField(std::string name, std::vector<TagField> children);

// Writes `name { child… } ` or `name: "value" `.
Fst classifyTags(const TagField &field);
// Reads ` name { child… } ` or `name: "value" `, the driver's rendering, and writes the speech.
Fst verbalizeTags(const TagField &field);

// Every whitespace-free run becomes a `tokens { name: "…" }` token. With `blankTokens` (languages
// joined without spaces) each run of blanks becomes a token holding one space instead of vanishing.
Fst nameFallbackClassify(bool blankTokens);
// Gives back the value of a `name` token (and of a blank token).
Fst nameFallbackVerbalize(bool blankTokens);
// Gives back any text unchanged.
Fst identityPost();

} // namespace lexaro::fst::compiler
