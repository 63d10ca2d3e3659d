#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "platform/sys/UserFolders.h"

namespace DuzezorEduzu {

namespace {

std::string ctcTokenizerErrorText(CtcTokenizer::Error::Kind kind, const std::string &text) {
    switch (kind) {
    case CtcTokenizer::Error::Kind::tokenizerNotFound:
        return "tokenizer.json not found at " + text;
    case CtcTokenizer::Error::Kind::missingFile:
        return text;
    case CtcTokenizer::Error::Kind::initializationFailed:
        return "Failed to initialize HuggingFace tokenizer: " + text;
    case CtcTokenizer::Error::Kind::applicationSupportNotFound:
        return "Application Support directory not found";
    }
    return text;
}

} // namespace

CtcTokenizer::Error::Error(Kind kind, std::string text)
    : std::runtime_error(ctcTokenizerErrorText(kind, text)), kind_(kind) {}

CtcTokenizer::CtcTokenizer(std::shared_ptr<const BpeTokenizer> bpeTokenizer)
    : bpeTokenizer_(std::move(bpeTokenizer)) {}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load(const std::filesystem::path &from) {
    const auto file = from / "tokenizer.json";
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw Error(Error::Kind::tokenizerNotFound, file.string());
    try {
        return std::make_shared<CtcTokenizer>(BpeTokenizer::load(from));
    } catch (const std::exception &error) {
        throw Error(Error::Kind::initializationFailed, error.what());
    }
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::load() {
    const auto support = platform::sys::applicationSupportDirectory();
    if (support.empty())
        throw Error(Error::Kind::applicationSupportNotFound, {});
    return load(support / "DuzezorEduzu" / "Models" / "parakeet-ctc-110m-coreml");
}

std::shared_ptr<CtcTokenizer> CtcTokenizer::loadCached(const std::filesystem::path &folder, Repo repo,
                                                       const ModelHub::CallOptions &options) {
    const CachedCopy copy{"CTC tokenizer",
                          {folder / "tokenizer.json"},
                          [&] {
                              ModelHub::download(repo, folder.parent_path(), std::nullopt, {"tokenizer.json"},
                                                 DownloadConfig::defaultConfig(), {}, std::nullopt, options);
                          },
                          nullptr,
                          options.stop};
    return copy.use<std::shared_ptr<CtcTokenizer>>([&] { return load(folder); });
}

std::vector<int> CtcTokenizer::encode(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, true);
}

std::vector<int> CtcTokenizer::encodeWithoutBoundary(std::string_view text) const {
    return bpeTokenizer_->encode(text, false, false);
}

std::vector<std::vector<int>> CtcTokenizer::encodeVariants(std::string_view text) const {
    std::vector<std::vector<int>> variants{encode(text)};
    auto plain = encodeWithoutBoundary(text);
    if (plain != variants.front())
        variants.push_back(std::move(plain));
    return variants;
}

} // namespace DuzezorEduzu
