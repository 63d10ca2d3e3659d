#include "lexaro/fst/Grammars.h"

#include "lexaro/fst/EmbeddedMembers.h"

#include <fst/vector-fst.h>

namespace lexaro::fst {

namespace {

// The load log is never destroyed either: a load may finish on another thread while the process exits.
std::mutex &loadLogMutex() {
    static std::mutex &mutex = *new std::mutex;
    return mutex;
}

std::vector<std::string> &loadLog() {
    static std::vector<std::string> &log = *new std::vector<std::string>;
    return log;
}

} // namespace

const Grammar &LazyGrammar::operator*() const {
    std::call_once(once_, [this] {
        grammar_ = new Grammar(load_gz(embedded_member(member_)));
        std::lock_guard lock(loadLogMutex());
        loadLog().emplace_back(member_);
    });
    return *grammar_;
}

const ReadAhead &LazyGrammar::readAhead() const {
    std::call_once(readAheadOnce_, [this] { readAhead_ = new ReadAhead(**this); });
    return *readAhead_;
}

std::vector<std::string> loaded_grammars() {
    std::lock_guard lock(loadLogMutex());
    return loadLog();
}

namespace de {
const LazyGrammar CLASSIFY("de_classify.fst"), VERBALIZE("de_verbalize.fst");
}
namespace en {
const LazyGrammar CLASSIFY("en_classify.fst"), VERBALIZE("en_verbalize.fst"), POST("en_postprocess.fst");
}
namespace es {
const LazyGrammar CLASSIFY("es_classify.fst"), VERBALIZE("es_verbalize.fst");
}
namespace fr {
const LazyGrammar CLASSIFY("fr_classify.fst"), VERBALIZE("fr_verbalize.fst");
}
namespace hi {
const LazyGrammar CLASSIFY("hi_classify.fst"), VERBALIZE("hi_verbalize.fst"), POST("hi_postprocess.fst");
}
namespace ja {
const LazyGrammar CLASSIFY("ja_classify.fst"), VERBALIZE("ja_verbalize.fst");
}
namespace zh {
const LazyGrammar CLASSIFY("zh_classify.fst"), VERBALIZE("zh_verbalize.fst");
}

} // namespace lexaro::fst
