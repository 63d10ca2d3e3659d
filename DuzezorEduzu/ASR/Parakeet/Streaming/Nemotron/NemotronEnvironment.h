#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// The process-environment switches of the multilingual recogniser. Switches consulted per chunk or per
// frame are read here on every call, never cached; tests change them only between chunks, since
// setenv while another thread reads is a race.
struct NemotronEnvironment {
    NemotronEnvironment() = delete;

    static std::optional<std::string> value(const char *name);
    // Set, with any value (an empty one and "0" included).
    static bool present(const char *name);
    // Set to "0", "false" or "no" in any letter case.
    static bool switchedOff(const char *name);

    // DUZEZOREDUZU_VAD_RMS_THRESHOLD and DUZEZOREDUZU_VAD_HANGOVER_CHUNKS as the gate takes them: a
    // 32-bit float strictly between 0 and 1, else 0 (gate off); a base-10 integer above 0 with an
    // optional sign, else 2. Nothing (unset) gives the default.
    static float parseVadRmsThreshold(const std::optional<std::string> &text);
    static std::int64_t parseVadHangoverChunks(const std::optional<std::string> &text);
    // The two values as read the first time either is asked for, once per process, safe under
    // concurrent first use.
    static float vadRmsThreshold();
    static std::int64_t vadHangoverChunks();
};

} // namespace DuzezorEduzu
