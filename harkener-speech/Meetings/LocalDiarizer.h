#pragma once
#include "harkener-speech/Diarizer.h"

#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

namespace harkener {

// The offline diarizer over the models of a local folder (never the model hub), its turns shaped
// for the front end. The last folder's models stay loaded for the process.
class LocalDiarizer final : public Diarizer {
public:
    std::vector<std::string> requiredFiles() override;
    Result run(const std::filesystem::path &file, const std::filesystem::path &modelDir,
               std::optional<int64_t> speakers, std::optional<int64_t> minSpeakers,
               std::optional<int64_t> maxSpeakers, std::optional<double> threshold,
               std::function<void(int, int)> progress, std::stop_token stop) override;

    // The entries of requiredFiles() absent from `folder`, in their order.
    static std::vector<std::string> missingFiles(const std::filesystem::path &folder);
    // The PLDA eigenvalues of a "plda-parameters.json" file.
    static std::vector<double> pldaPsi(const std::filesystem::path &file);
    // The folder's models: from the cache when it holds this folder, else loaded and cached. The stop
    // is looked at between the models: a stopped load keeps nothing.
    static DuzezorEduzu::OfflineDiarizerModels models(const std::filesystem::path &folder,
                                                      std::stop_token stop);
    // The default configuration with the command's counts and threshold; an exact count wins over
    // the bounds. Not validated.
    static DuzezorEduzu::OfflineDiarizerConfig configFor(std::optional<int64_t> speakers,
                                                         std::optional<int64_t> minSpeakers,
                                                         std::optional<int64_t> maxSpeakers,
                                                         std::optional<double> threshold);
    // Turns by start time (stable), labelled "S1", "S2", ... by first appearance, times in
    // milliseconds; the recording's length is left 0.
    static Result labelledTurns(const std::vector<DuzezorEduzu::TimedSpeakerSegment> &segments);
    // Frames over the file's own rate; 0 when it does not open as audio.
    static double audioSeconds(const std::filesystem::path &file);
};

} // namespace harkener
