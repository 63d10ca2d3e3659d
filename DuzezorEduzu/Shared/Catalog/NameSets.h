#pragma once
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include <initializer_list>
#include <string>
#include <string_view>

// Builders the catalogue's files share for their name sets.
namespace DuzezorEduzu::ModelNames::detail {

inline NameSet names(std::initializer_list<std::string_view> list) {
    NameSet out;
    for (auto n : list)
        out.emplace(n);
    return out;
}

inline NameSet united(NameSet base, std::initializer_list<std::string_view> more) {
    for (auto n : more)
        base.emplace(n);
    return base;
}

inline std::string joined(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (auto p : parts)
        out += p;
    return out;
}

} // namespace DuzezorEduzu::ModelNames::detail
