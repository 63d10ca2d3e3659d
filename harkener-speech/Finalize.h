#pragma once
#include <nlohmann/json.hpp>

namespace harkener {

// Which steps of the final-text chain run. Read from an optional JSON map; a missing map,
// a missing member or a member that is not a boolean gives true.
struct Finalize {
    bool cleanup = true;
    bool terms = true;
    bool corrections = true;

    static Finalize from(const nlohmann::json *options);
};

} // namespace harkener
