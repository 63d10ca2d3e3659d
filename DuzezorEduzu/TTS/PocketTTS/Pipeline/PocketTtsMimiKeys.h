#pragma once
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The Mimi decoder's audio output and the pairing of each state input with the output that replaces it,
// found once from the model's description.
struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        friend bool operator==(const StatePair &, const StatePair &) = default;
    };

    class DiscoveryError : public std::runtime_error {
    public:
        enum class Case { unmatchedStateInput, missingAudioOutput };

        static DiscoveryError unmatchedStateInput(const std::string &name, const std::vector<int64_t> &shape);
        static DiscoveryError missingAudioOutput();

        Case errorCase() const noexcept { return case_; }

    private:
        DiscoveryError(Case errorCase, const std::string &description)
            : std::runtime_error(description), case_(errorCase) {}
        Case case_;
    };

    std::string audioOutput;
    std::vector<StatePair> stateMapping;                     // in the fixed state order
    std::map<std::string, std::vector<int64_t>> stateShapes; // every array input but "latent"

    // The state inputs in the order they are paired.
    static const std::vector<std::string> &stateOrder();

    static PocketTtsMimiKeys discover(const platform::coreml::MLModel &model);
};

} // namespace DuzezorEduzu
