#include "lexaro/fst/EmbeddedMembers.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Laid out by the generated assembler file.
struct EmbeddedMemberRecord {
    const char *name;
    const char *start;
    std::uint64_t length;
};

} // namespace

extern "C" const EmbeddedMemberRecord lexaro_grammar_members[];
extern "C" const std::uint64_t lexaro_grammar_member_count;

namespace lexaro::fst {

const std::vector<EmbeddedMember> &embedded_members() {
    // Never destroyed: a grammar may still be loading on another thread while the process exits.
    static const auto &members = *[] {
        auto *list = new std::vector<EmbeddedMember>;
        for (std::uint64_t i = 0; i < lexaro_grammar_member_count; ++i) {
            const auto &record = lexaro_grammar_members[i];
            list->push_back(
                {record.name, std::string_view(record.start, static_cast<std::size_t>(record.length))});
        }
        return list;
    }();
    return members;
}

std::string_view embedded_member(std::string_view name) {
    for (const auto &member : embedded_members())
        if (member.name == name)
            return member.bytes;
    std::fprintf(stderr, "lexaro: no bundled grammar named %s\n", std::string(name).c_str());
    std::abort();
}

} // namespace lexaro::fst
