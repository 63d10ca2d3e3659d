#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include "DuzezorEduzu/Shared/Errors/ErrorDescription.h"

#include <mutex>

namespace DuzezorEduzu {

struct KokoroAneError::DescriptionCache {
    std::once_flag once;
    std::string text;
};

KokoroAneError::KokoroAneError(Case errorCase)
    : case_(errorCase), cache_(std::make_shared<DescriptionCache>()) {}

KokoroAneError KokoroAneError::modelNotLoaded(std::string name) {
    KokoroAneError error(Case::modelNotLoaded);
    error.text_ = std::move(name);
    return error;
}

KokoroAneError KokoroAneError::downloadFailed(std::string detail) {
    KokoroAneError error(Case::downloadFailed);
    error.text_ = std::move(detail);
    return error;
}

KokoroAneError KokoroAneError::vocabMissing(std::filesystem::path location) {
    KokoroAneError error(Case::vocabMissing);
    error.location_ = std::move(location);
    return error;
}

KokoroAneError KokoroAneError::vocabParseFailed(std::filesystem::path location, std::string detail) {
    KokoroAneError error(Case::vocabParseFailed);
    error.location_ = std::move(location);
    error.text_ = std::move(detail);
    return error;
}

KokoroAneError KokoroAneError::voicePackMissing(std::filesystem::path location) {
    KokoroAneError error(Case::voicePackMissing);
    error.location_ = std::move(location);
    return error;
}

KokoroAneError KokoroAneError::voiceNotFound(std::string voice, KokoroAneVariant variant,
                                             std::vector<std::string> available, std::string hubAnswer) {
    KokoroAneError error(Case::voiceNotFound);
    error.text_ = std::move(voice);
    error.second_ = std::move(hubAnswer);
    error.variant_ = variant;
    error.available_ = std::move(available);
    return error;
}

KokoroAneError KokoroAneError::invalidVoicePack(std::string detail) {
    KokoroAneError error(Case::invalidVoicePack);
    error.text_ = std::move(detail);
    return error;
}

KokoroAneError KokoroAneError::phonemeSequenceTooLong(int64_t count) {
    KokoroAneError error(Case::phonemeSequenceTooLong);
    error.count_ = count;
    return error;
}

KokoroAneError KokoroAneError::inputProcessingFailed(std::string detail) {
    KokoroAneError error(Case::inputProcessingFailed);
    error.text_ = std::move(detail);
    return error;
}

KokoroAneError KokoroAneError::acousticFramesExceedCap(int64_t have, int64_t cap) {
    KokoroAneError error(Case::acousticFramesExceedCap);
    error.count_ = have;
    error.cap_ = cap;
    return error;
}

KokoroAneError KokoroAneError::predictionFailed(std::string stage, std::exception_ptr underlying) {
    KokoroAneError error(Case::predictionFailed);
    error.text_ = std::move(stage);
    error.underlying_ = std::move(underlying);
    return error;
}

KokoroAneError KokoroAneError::unexpectedOutputShape(std::string stage, std::string expected,
                                                     std::string got) {
    KokoroAneError error(Case::unexpectedOutputShape);
    error.text_ = std::move(stage);
    error.second_ = std::move(expected);
    error.third_ = std::move(got);
    return error;
}

KokoroAneError KokoroAneError::nonFiniteModelOutput(std::string stage, std::string output) {
    KokoroAneError error(Case::nonFiniteModelOutput);
    error.text_ = std::move(stage);
    error.second_ = std::move(output);
    return error;
}

KokoroAneError KokoroAneError::audioConversionFailed(std::string detail) {
    KokoroAneError error(Case::audioConversionFailed);
    error.text_ = std::move(detail);
    return error;
}

std::string KokoroAneError::errorDescription() const {
    switch (case_) {
    case Case::modelNotLoaded:
        return "KokoroAne model '" + text_ + "' not loaded. Call initialize() first.";
    case Case::downloadFailed:
        return "KokoroAne download failed: " + text_;
    case Case::vocabMissing:
        return "KokoroAne vocab.json not found at " + location_.string() + ".";
    case Case::vocabParseFailed:
        return "KokoroAne vocab.json at " + location_.string() + " is malformed: " + text_;
    case Case::voicePackMissing:
        return "KokoroAne voice pack not found at " + location_.string() + ".";
    case Case::voiceNotFound: {
        std::string joined;
        for (std::size_t i = 0; i < available_.size(); ++i) {
            if (i > 0)
                joined += ", ";
            joined += available_[i];
        }
        const std::string answer = second_.empty() ? "" : " (the hub answered " + second_ + ")";
        return "KokoroAne voice '" + text_ + "' is not available for the " + std::string(rawValue(variant_)) +
               " variant" + answer + ". Available: " + joined;
    }
    case Case::invalidVoicePack:
        return "KokoroAne voice pack is invalid: " + text_;
    case Case::phonemeSequenceTooLong:
        return "KokoroAne phoneme sequence has " + std::to_string(count_) + " characters (max 510).";
    case Case::inputProcessingFailed:
        return "KokoroAne input processing failed: " + text_;
    case Case::acousticFramesExceedCap:
        return "KokoroAne PostAlbert produced T_a=" + std::to_string(count_) +
               " frames > MAX_FRAMES=" + std::to_string(cap_) + ". Chunk the input.";
    case Case::predictionFailed:
        return "KokoroAne stage '" + text_ + "' failed: " + describeError(underlying_);
    case Case::unexpectedOutputShape:
        return "KokoroAne stage '" + text_ + "' returned unexpected shape (expected " + second_ + ", got " +
               third_ + ").";
    case Case::nonFiniteModelOutput:
        return "KokoroAne stage '" + text_ + "' returned non-finite values in '" + second_ +
               "'. The CoreML runtime mis-executed the model on this OS (seen on iOS 27 betas).";
    case Case::audioConversionFailed:
        return "KokoroAne audio conversion failed: " + text_;
    }
    return "KokoroAne error";
}

const char *KokoroAneError::what() const noexcept {
    try {
        std::call_once(cache_->once, [this] { cache_->text = errorDescription(); });
        return cache_->text.c_str();
    } catch (...) {
        return "KokoroAne error";
    }
}

} // namespace DuzezorEduzu
