#pragma once
// The gzip members compiled at build time and embedded in the library's read-only data.
#include <string_view>
#include <vector>

namespace lexaro::fst {

struct EmbeddedMember {
    std::string_view name;
    std::string_view bytes;
};

const std::vector<EmbeddedMember> &embedded_members();
// The member called `name`; an unknown name stops the process (the set is fixed at build time).
std::string_view embedded_member(std::string_view name);

} // namespace lexaro::fst
