#pragma once
// Grammar normalisation: tag the text, speak each token, join, respace.
#include "lexaro/fst/LoadGz.h"
#include "lexaro/fst/ReadAhead.h"
#include "lexaro/fst/TagParser.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::fst::driver {

// Every ordering of `fields`, the given order first.
std::vector<std::vector<Field>> perms(const std::vector<Field> &fields);
// The renderings a verbalize grammar is offered, one per allowed order, nested lists expanded.
std::vector<std::string> permute(const std::vector<Field> &fields);
// Puts back the spacing around ASCII punctuation that `input` had.
std::string post_process_punct(std::string_view input, std::string_view output);

// `post` may be null. Never fails: text the classify grammar cannot read comes back unchanged.
std::string normalize(const Grammar &classify, const Grammar &verbalize, const Grammar *post,
                      std::string_view text, std::string_view joiner);

// One grammar of the driver with its read-ahead table, when it has one (the answers are the same
// without it, only slower).
struct Stage {
    const Grammar *grammar = nullptr;
    const ReadAhead *readAhead = nullptr;
};
// The same; a post stage without a grammar is skipped.
std::string normalize(Stage classify, Stage verbalize, Stage post, std::string_view text,
                      std::string_view joiner);

// Debug counts, process-wide: tokens verbalized and verbalize runs made for them. Equal counts
// mean no token ever needed a second ordering.
struct VerbalizeCounts {
    std::uint64_t tokens = 0;
    std::uint64_t runs = 0;
};
VerbalizeCounts verbalize_counts();

} // namespace lexaro::fst::driver
