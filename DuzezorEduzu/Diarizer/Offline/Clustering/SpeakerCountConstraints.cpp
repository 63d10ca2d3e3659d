#include "DuzezorEduzu/Diarizer/Offline/Clustering/SpeakerCountConstraints.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <algorithm>
#include <string>

namespace DuzezorEduzu {

namespace {

const AppLogger &speakerCountLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

} // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                                         std::optional<int> minSpeakers,
                                                         std::optional<int> maxSpeakers) {
    const int rawMin = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    const int rawMax = numSpeakers ? *numSpeakers : maxSpeakers.value_or(numEmbeddings);
    SpeakerCountConstraints resolved;
    resolved.maxSpeakers = std::max(1, std::min(rawMax, numEmbeddings));
    resolved.minSpeakers = std::max(1, std::min(rawMin, numEmbeddings));
    if (std::min(rawMin, numEmbeddings) > resolved.maxSpeakers) {
        speakerCountLogger().warning("minSpeakers (" + std::to_string(resolved.minSpeakers) +
                                     ") > maxSpeakers (" + std::to_string(resolved.maxSpeakers) +
                                     "); clamping minSpeakers to " + std::to_string(resolved.maxSpeakers));
        resolved.minSpeakers = resolved.maxSpeakers;
    }
    if (resolved.minSpeakers == resolved.maxSpeakers)
        resolved.numSpeakers = resolved.minSpeakers;
    speakerCountLogger().debug(
        "Resolved constraints: numSpeakers=" +
        (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
        ", min=" + std::to_string(resolved.minSpeakers) + ", max=" + std::to_string(resolved.maxSpeakers));
    return resolved;
}

} // namespace DuzezorEduzu
