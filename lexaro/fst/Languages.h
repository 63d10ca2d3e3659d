#pragma once
// Grammar normalisation per language: each entry loads its classify, verbalize and (English and
// Hindi) post grammar, in that order, and runs the driver with the language's joiner.
#include <string>
#include <string_view>

namespace lexaro::fst {
namespace de {
std::string normalize(std::string_view text);
}
namespace en {
std::string normalize(std::string_view text);
}
namespace es {
std::string normalize(std::string_view text);
}
namespace fr {
std::string normalize(std::string_view text);
}
namespace hi {
std::string normalize(std::string_view text);
}
namespace ja {
std::string normalize(std::string_view text);
}
namespace zh {
std::string normalize(std::string_view text);
}

// The entry for a code of nemo_tn_fst; null for any other code.
using LanguageEntry = std::string (*)(std::string_view);
LanguageEntry language_entry(std::string_view code);

} // namespace lexaro::fst
