// Every diarizer and detector made around no model answers that it is not initialised (or refuses the
// empty record where it is made); none dereferences a model it was never given.
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Models.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "DuzezorEduzu/VAD/VadManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace DuzezorEduzu;

TEST(EmptyModelRecordsTest, NothingBuiltAroundNoModelRuns) {
    const std::vector<float> audio(64000, 0.1f);
    const struct {
        const char *what;
        std::function<void()> call;
        std::function<bool(const std::exception &)> answered;
    } rows[] = {
        // Once died with SIGSEGV at its first window.
        {"FSMN detector without its models", [&] { FsmnVadManager(FsmnVadModels{}).detect(audio); },
         [](const std::exception &e) {
             const auto *vad = dynamic_cast<const VadError *>(&e);
             return vad && vad->errorCase() == VadError::Case::notInitialized;
         }},
        {"Silero detector made without loading", [&] {
             VadManager(true, VadConfig{}).processChunk(audio, std::nullopt);
         },
         [](const std::exception &e) {
             const auto *vad = dynamic_cast<const VadError *>(&e);
             return vad && vad->errorCase() == VadError::Case::notInitialized;
         }},
        {"online diarizer before initialize", [&] { DiarizerManager().performCompleteDiarization(audio); },
         [](const std::exception &e) {
             const auto *error = dynamic_cast<const DiarizerError *>(&e);
             return error && error->errorCase() == DiarizerError::Case::notInitialized;
         }},
        {"online embedding extractor without a model", [] { EmbeddingExtractor extractor(nullptr); },
         [](const std::exception &e) { return dynamic_cast<const DiarizerError *>(&e) != nullptr; }},
        // The two Sortformer records once made ready diarizers that died with SIGSEGV at their first run.
        {"streaming Sortformer models without a model",
         [] { SortformerModels models(SortformerConfig{}, nullptr, 0); },
         [](const std::exception &e) {
             const auto *error = dynamic_cast<const SortformerError *>(&e);
             return error && error->errorCase() == SortformerError::Case::notInitialized;
         }},
        {"offline Sortformer models without a model",
         [] { OfflineSortformerModels models(OfflineSortformerConfig{}, nullptr, 0); },
         [](const std::exception &e) {
             const auto *error = dynamic_cast<const SortformerError *>(&e);
             return error && error->errorCase() == SortformerError::Case::notInitialized;
         }},
        {"Nemotron-3 models without a model",
         [] {
             const Nemotron3Config config(9, 2, 4, 40, 264, 40, "Nemotron3Diarizer_test.mlmodelc", false);
             Nemotron3Models models(config, nullptr, {}, std::nullopt, 0);
         },
         [](const std::exception &e) {
             const auto *error = dynamic_cast<const Nemotron3Error *>(&e);
             return error && error->message() == "Nemotron3Models: the model is missing";
         }},
        {"LS-EEND diarizer without a model",
         [&] { LSEENDDiarizer(std::shared_ptr<LSEENDModel>{}).process(audio, std::nullopt, {}); },
         [](const std::exception &e) {
             const auto *error = dynamic_cast<const LSEENDError *>(&e);
             return error && error->errorCase() == LSEENDError::Case::notInitialized;
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            ADD_FAILURE() << "ran without a model";
        } catch (const std::exception &e) {
            EXPECT_TRUE(row.answered(e)) << e.what();
        }
    }
}

} // namespace
