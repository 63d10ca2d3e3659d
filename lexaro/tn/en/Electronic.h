#pragma once
// Written e-mail addresses, URLs, bare domains, IPv4 addresses and slash-joined words as a speech
// synthesiser should say them: 'john@example.com' gives 'john at example dot com'. Pieces to be spelled
// letter by letter are written in capitals ('HTTPS', 'UK', 'HTML').
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace lexaro::tn::en::electronic {

using WordSet = std::unordered_set<std::string_view>;
const WordSet &PROTOCOL_UPPER();
const WordSet &GTLD();
const WordSet &CCTLD();
const WordSet &BRAND();
const WordSet &EXT_UPPER();
const WordSet &WORDS();

std::optional<std::string> parse(std::string_view span);

std::optional<std::string> parse_email(std::string_view text);
std::optional<std::string> parse_ipv4(std::string_view text);
std::optional<std::string> parse_slash_words(std::string_view text);
bool is_bare_domain(std::string_view text);
// `expand` splits run-together known words and spells brand words (e-mail addresses and URLs);
// `is_tld` marks the last label of a host name.
std::string render_domain_path(std::string_view text, bool expand);
std::string render_remainder(std::string_view text, bool expand);
std::string render_label(std::string_view label, bool expand, bool is_tld);
std::string case_word(std::string_view word, bool expand, bool is_tld);
std::string_view digit_word(char c);

} // namespace lexaro::tn::en::electronic
