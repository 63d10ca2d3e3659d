#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace harkener {

// Offline speaker diarization of a file with the models of one folder.
class Diarizer {
public:
    struct Segment {
        double start = 0; // seconds, rounded to milliseconds
        double end = 0;
        std::string speaker; // "S1", "S2", ... in order of first appearance
    };
    struct Result {
        std::vector<Segment> segments; // by start time
        int speakers = 0;
        double audioSeconds = 0;
    };
    virtual ~Diarizer() = default;
    // The files a model folder must hold, in checking order.
    virtual std::vector<std::string> requiredFiles() = 0;
    // Blocks; throws std::exception with the description when the configuration is bad or
    // the run fails. `progress(done, total)` is called as chunks finish. The job's stop ends the
    // model load or the run early, as DuzezorEduzu::CancellationError.
    virtual Result run(const std::filesystem::path &file, const std::filesystem::path &modelDir,
                       std::optional<int64_t> speakers, std::optional<int64_t> minSpeakers,
                       std::optional<int64_t> maxSpeakers, std::optional<double> threshold,
                       std::function<void(int, int)> progress, std::stop_token stop) = 0;
};

} // namespace harkener
