#include "lexaro/fst/Languages.h"

#include "lexaro/fst/Driver.h"
#include "lexaro/fst/Grammars.h"

namespace lexaro::fst {

namespace {

constexpr std::string_view kSpaceJoiner = " ";
constexpr std::string_view kNoJoiner = "";

std::string runLanguage(const LazyGrammar &classify, const LazyGrammar &verbalize, const LazyGrammar *post,
                        std::string_view text, std::string_view joiner) {
    // Loaded in this order before anything else.
    const Grammar &c = *classify;
    const Grammar &v = *verbalize;
    const Grammar *p = post != nullptr ? &**post : nullptr;
    return driver::normalize({&c, &classify.readAhead()}, {&v, &verbalize.readAhead()},
                             {p, post != nullptr ? &post->readAhead() : nullptr}, text, joiner);
}

} // namespace

namespace de {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, nullptr, text, kSpaceJoiner);
}
} // namespace de
namespace en {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, &POST, text, kSpaceJoiner);
}
} // namespace en
namespace es {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, nullptr, text, kSpaceJoiner);
}
} // namespace es
namespace fr {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, nullptr, text, kSpaceJoiner);
}
} // namespace fr
namespace hi {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, &POST, text, kSpaceJoiner);
}
} // namespace hi
namespace ja {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, nullptr, text, kNoJoiner);
}
} // namespace ja
namespace zh {
std::string normalize(std::string_view text) {
    return runLanguage(CLASSIFY, VERBALIZE, nullptr, text, kNoJoiner);
}
} // namespace zh

LanguageEntry language_entry(std::string_view code) {
    static constexpr std::pair<std::string_view, LanguageEntry> kEntries[] = {
        {"en", en::normalize}, {"de", de::normalize}, {"es", es::normalize}, {"fr", fr::normalize},
        {"hi", hi::normalize}, {"ja", ja::normalize}, {"zh", zh::normalize},
    };
    for (const auto &[known, entry] : kEntries)
        if (code == known)
            return entry;
    return nullptr;
}

} // namespace lexaro::fst
