#pragma once
#include <set>
#include <string>
#include <string_view>

// Turns dictated Italian text into written text: spoken punctuation, fillers, acronyms, grouped
// long numbers, spacing and capitals. Pure: the same input always gives the same output.
namespace HarkenerCore::TextCleanup {

std::string clean(std::string_view text);

// Acronyms in their canonical written form. Settable; safe to change from any thread.
std::set<std::string> acronyms();
void setAcronyms(std::set<std::string> acronyms);

// Lower-case abbreviations, written without their final full stop.
const std::set<std::string> &abbreviations();

// The steps of clean, in the order clean runs them.
std::string spokenPunctuation(std::string_view text);
std::string removeFillers(std::string_view text);
std::string fixAcronyms(std::string_view text);
std::string thousands(std::string_view text);
std::string spacing(std::string_view text);
std::string capitals(std::string_view text);

} // namespace HarkenerCore::TextCleanup
