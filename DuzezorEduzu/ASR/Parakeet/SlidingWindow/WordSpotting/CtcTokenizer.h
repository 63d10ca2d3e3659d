#pragma once
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/BpeTokenizer.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

namespace DuzezorEduzu {

// Token ids of a text in the CTC keyword model's vocabulary; a term is encoded as if it began a word.
class CtcTokenizer {
public:
    class Error : public std::runtime_error {
    public:
        enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };
        Error(Kind kind, std::string text);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    // Reads folder/"tokenizer.json". A missing file gives tokenizerNotFound; any other failure is
    // wrapped as initializationFailed.
    static std::shared_ptr<CtcTokenizer> load(const std::filesystem::path &from);
    // Loads from the ctc110m model's default folder, whatever variant the models are.
    static std::shared_ptr<CtcTokenizer> load();
    // load(folder) for a folder the hub filled with `repo`: a cached tokenizer that cannot be read is
    // fetched once more.
    static std::shared_ptr<CtcTokenizer> loadCached(const std::filesystem::path &folder, Repo repo,
                                                    const ModelHub::CallOptions &options);

    explicit CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer);

    std::vector<int> encode(std::string_view text) const;
    std::vector<int> encodeWithoutBoundary(std::string_view text) const;
    // The boundary encoding, then the one without the boundary only when it differs.
    std::vector<std::vector<int>> encodeVariants(std::string_view text) const;

private:
    std::shared_ptr<const BpeTokenizer> bpeTokenizer_;
};

} // namespace DuzezorEduzu
