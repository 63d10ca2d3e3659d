#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLModelConfiguration.h"

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The two Parakeet CTC keyword models.
enum class CtcModelVariant { ctc110m, ctc06b };

inline constexpr std::array<CtcModelVariant, 2> allCtcModelVariants{CtcModelVariant::ctc110m,
                                                                    CtcModelVariant::ctc06b};
std::string_view rawValue(CtcModelVariant variant);
std::optional<CtcModelVariant> ctcModelVariantFromRawValue(std::string_view rawValue);
std::string_view displayName(CtcModelVariant variant);
Repo repo(CtcModelVariant variant);

// A loaded CTC keyword model set: mel front end, encoder with CTC head, the configuration both were
// loaded with, the output vocabulary and the variant. The models are shared, never changed.
struct CtcModels {
    std::shared_ptr<platform::coreml::MLModel> melSpectrogram;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    platform::coreml::MLModelConfiguration configuration;
    std::map<int64_t, std::string> vocabulary;
    CtcModelVariant variant;
    // The folder the models were loaded from, where their tokenizer lies too; none for models made
    // in memory, whose tokenizer is looked for in the variant's default folder.
    std::optional<std::filesystem::path> folder = std::nullopt;

    // Application Support/"DuzezorEduzu"/"Models"/the variant's folder name.
    static std::filesystem::path defaultCacheDirectory(CtcModelVariant variant);
    // CPU and Neural Engine, low-precision GPU accumulation allowed (recorded; the CPU runs everything).
    static platform::coreml::MLModelConfiguration defaultConfiguration();
    // Both packages and "vocab.json" exist (nothing is opened).
    static bool modelsExist(const std::filesystem::path &at);

    // The folders given below must end in the variant's folder name: the hub works on parent/folder
    // name, so any other folder would never receive the files.
    static std::filesystem::path download(const std::optional<std::filesystem::path> &to,
                                          CtcModelVariant variant, bool force,
                                          const ModelHub::CallOptions &options);
    static CtcModels load(const std::filesystem::path &from, CtcModelVariant variant,
                          const ModelHub::CallOptions &options);
    static CtcModels downloadAndLoad(const std::optional<std::filesystem::path> &to, CtcModelVariant variant,
                                     const ModelHub::CallOptions &options);
    // Straight from the folder, without the hub; a package that does not load is compiled first.
    static CtcModels loadDirect(const std::filesystem::path &from, CtcModelVariant variant);
    // `folder` when known, else the variant's default folder.
    std::filesystem::path tokenizerFolder() const;

    // from/"vocab.json" as id to piece; a document that is not an object of strings gives an empty
    // vocabulary. A missing file is AsrModelsError::modelNotFound; read and JSON errors pass through.
    static std::map<int64_t, std::string> loadVocabulary(const std::filesystem::path &from);
};

} // namespace DuzezorEduzu
