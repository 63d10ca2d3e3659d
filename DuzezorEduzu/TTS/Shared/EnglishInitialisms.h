#pragma once
#include <set>
#include <string>

namespace DuzezorEduzu::EnglishInitialisms {

// Words the English phonemizers read by their letter names; exact, case-sensitive membership.
const std::set<std::string> &letterNameOverrides();

} // namespace DuzezorEduzu::EnglishInitialisms
