#pragma once
// The English rule drivers: whole-span and sentence normalisation in both directions. They never
// fail; text that nothing converts comes back trimmed (and re-spaced by the sentence drivers).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro {

// Spoken to written, the whole text as one span.
std::string normalize_inner(std::string_view text);
// Spoken to written, the longest convertible run of tokens at each position (at most `max_span`).
std::string normalize_sentence_inner(std::string_view text, std::size_t max_span, bool aviation,
                                     bool keep_second);

// Written to spoken, the whole text as one span.
std::string tn_normalize(std::string_view text);
std::optional<std::string> tn_parse_span(std::string_view span);
std::string tn_normalize_sentence_with_max_span(std::string_view text, std::size_t max_span);

} // namespace lexaro
