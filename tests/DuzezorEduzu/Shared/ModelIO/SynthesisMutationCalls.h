#pragma once
// What the synthesis families of the model-folder mutation table share: their result as text, and a
// call that stays offline.
#include "DuzezorEduzu/Shared/Download/HFClient.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"

#include <string>
#include <vector>

namespace test_support {

// The whole of a synthesis as text: its length, its sums and its ends, so any changed sample shows.
inline std::string synthesisAudioText(const std::vector<float> &samples) {
    double sum = 0, squares = 0;
    for (const float sample : samples) {
        sum += sample;
        squares += static_cast<double>(sample) * sample;
    }
    std::string text =
        std::to_string(samples.size()) + " samples, sum " + fixed(sum) + ", squares " + fixed(squares);
    if (!samples.empty())
        text += ", first " + fixed(samples.front()) + ", last " + fixed(samples.back());
    return text;
}

// Runs in the child: nothing may reach the network, and a repair is refused rather than fetched.
inline void synthesisOffline() {
    DuzezorEduzu::HFClient::setOfflineMode(true);
}

} // namespace test_support
