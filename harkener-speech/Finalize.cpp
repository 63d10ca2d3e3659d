#include "harkener-speech/Finalize.h"

namespace harkener {

namespace {
bool flag(const nlohmann::json &map, const char *key) {
    const auto it = map.find(key);
    return it == map.end() || !it->is_boolean() || it->get<bool>();
}
} // namespace

Finalize Finalize::from(const nlohmann::json *options) {
    Finalize f;
    if (options && options->is_object()) {
        f.cleanup = flag(*options, "cleanup");
        f.terms = flag(*options, "terms");
        f.corrections = flag(*options, "corrections");
    }
    return f;
}

} // namespace harkener
