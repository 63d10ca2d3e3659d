#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/TimedEmbedding.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <string>
#include <vector>

namespace DuzezorEduzu {

// One record of the embedding export file: a timed embedding and the global speaker it was given.
struct ExportPayload {
    int chunkIndex = 0;
    int speakerIndex = 0;
    int startFrame = 0;
    int endFrame = 0;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    int cluster = -1;
};

// Writes every embedding with its assignment (-1 past the end of `assignments`) as one compact JSON
// array to `path`. Non-finite values fail before anything is written; the document replaces an
// existing file only once it is completely written. Logs "Exported N embeddings to <path>".
void exportEmbeddings(const std::vector<TimedEmbedding> &embeddings, const std::vector<int> &assignments,
                      const std::string &path, const AppLogger &logger);

} // namespace DuzezorEduzu
