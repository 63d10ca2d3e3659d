#pragma once
#include <string>
#include <unordered_set>
#include <vector>

// Joins the texts of the pieces into one transcript, mending capitals and full stops at the seams.
namespace HarkenerCore::TextJoin {

// The 76 lower-case Italian function words that lose a seam's capital.
const std::unordered_set<std::string> &commonWords();

// Trimmed texts joined by single spaces; blank texts are skipped. A full stop before a lower-case
// continuation goes, and a capitalised common word after an open sentence is lowered.
std::string join(const std::vector<std::string> &texts);

} // namespace HarkenerCore::TextJoin
