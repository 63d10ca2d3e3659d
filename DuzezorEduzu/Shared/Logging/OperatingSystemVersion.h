#pragma once
#include <optional>

namespace DuzezorEduzu::OperatingSystemVersion {

struct Version {
    int major = 15;
    int minor = 0;
    bool operator==(const Version &) const = default;
};

// The system version that version gates compare against. This runtime implements the operations of
// the 15.0 generation, so it reports 15.0 unless a test sets another value.
Version current();
// nullopt restores the runtime's own version. Safe from any thread.
void setCurrent(std::optional<Version> version);

} // namespace DuzezorEduzu::OperatingSystemVersion
