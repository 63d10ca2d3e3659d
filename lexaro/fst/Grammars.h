#pragma once
// The sixteen embedded grammars, each loaded on first use under a one-time guard and then shared,
// read-only, by every thread for the life of the process; so is each one's read-ahead table. Neither is
// ever freed, so calls still running on other threads while the process exits keep their grammar.
#include "lexaro/fst/LoadGz.h"
#include "lexaro/fst/ReadAhead.h"

#include <mutex>
#include <string>
#include <vector>

namespace lexaro::fst {

class LazyGrammar {
public:
    constexpr explicit LazyGrammar(const char *member) : member_(member) {}
    LazyGrammar(const LazyGrammar &) = delete;
    LazyGrammar &operator=(const LazyGrammar &) = delete;

    const Grammar &operator*() const;
    const Grammar *operator->() const { return &**this; }
    // Built from the grammar on first use (loading it if need be).
    const ReadAhead &readAhead() const;

private:
    const char *member_;
    mutable std::once_flag once_;
    mutable const Grammar *grammar_ = nullptr;
    mutable std::once_flag readAheadOnce_;
    mutable const ReadAhead *readAhead_ = nullptr;
};

// The members loaded so far in this process, in load order (for tests and diagnostics).
std::vector<std::string> loaded_grammars();

namespace de {
extern const LazyGrammar CLASSIFY, VERBALIZE;
}
namespace en {
extern const LazyGrammar CLASSIFY, VERBALIZE, POST;
}
namespace es {
extern const LazyGrammar CLASSIFY, VERBALIZE;
}
namespace fr {
extern const LazyGrammar CLASSIFY, VERBALIZE;
}
namespace hi {
extern const LazyGrammar CLASSIFY, VERBALIZE, POST;
}
namespace ja {
extern const LazyGrammar CLASSIFY, VERBALIZE;
}
namespace zh {
extern const LazyGrammar CLASSIFY, VERBALIZE;
}

} // namespace lexaro::fst
