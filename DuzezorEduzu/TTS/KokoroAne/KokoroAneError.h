#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The Kokoro engine's one error type. errorDescription() builds the message each time it is
// called, so `predictionFailed` reads its underlying error's description then; what() holds the
// message built on its first call.
class KokoroAneError : public std::exception {
public:
    enum class Case {
        modelNotLoaded,
        downloadFailed,
        vocabMissing,
        vocabParseFailed,
        voicePackMissing,
        voiceNotFound,
        invalidVoicePack,
        phonemeSequenceTooLong,
        inputProcessingFailed,
        acousticFramesExceedCap,
        predictionFailed,
        unexpectedOutputShape,
        nonFiniteModelOutput,
        audioConversionFailed,
    };

    static KokoroAneError modelNotLoaded(std::string name);
    static KokoroAneError downloadFailed(std::string detail);
    static KokoroAneError vocabMissing(std::filesystem::path location);
    static KokoroAneError vocabParseFailed(std::filesystem::path location, std::string detail);
    static KokoroAneError voicePackMissing(std::filesystem::path location);
    // `hubAnswer`: what the hub said when asked for the voice ("HTTP 404 (Entry not found) for ..."),
    // named in the text when present.
    static KokoroAneError voiceNotFound(std::string voice, KokoroAneVariant variant,
                                        std::vector<std::string> available, std::string hubAnswer = {});
    static KokoroAneError invalidVoicePack(std::string detail);
    static KokoroAneError phonemeSequenceTooLong(int64_t count);
    static KokoroAneError inputProcessingFailed(std::string detail);
    static KokoroAneError acousticFramesExceedCap(int64_t have, int64_t cap);
    static KokoroAneError predictionFailed(std::string stage, std::exception_ptr underlying);
    static KokoroAneError unexpectedOutputShape(std::string stage, std::string expected, std::string got);
    static KokoroAneError nonFiniteModelOutput(std::string stage, std::string output);
    static KokoroAneError audioConversionFailed(std::string detail);

    Case errorCase() const noexcept { return case_; }
    // The one text payload: name, detail or voice; the stage for the stage cases.
    const std::string &text() const noexcept { return text_; }
    // The second and third text payloads: expected/got, the output name or the hub's answer to a voice
    // in `second`.
    const std::string &second() const noexcept { return second_; }
    const std::string &third() const noexcept { return third_; }
    const std::filesystem::path &location() const noexcept { return location_; }
    KokoroAneVariant variant() const noexcept { return variant_; }
    const std::vector<std::string> &available() const noexcept { return available_; }
    // count of phonemeSequenceTooLong, have of acousticFramesExceedCap.
    int64_t count() const noexcept { return count_; }
    int64_t cap() const noexcept { return cap_; }
    std::exception_ptr underlying() const noexcept { return underlying_; }

    std::string errorDescription() const;
    const char *what() const noexcept override;

private:
    explicit KokoroAneError(Case errorCase);

    struct DescriptionCache;

    Case case_;
    std::string text_;
    std::string second_;
    std::string third_;
    std::filesystem::path location_;
    KokoroAneVariant variant_ = KokoroAneVariant::english;
    std::vector<std::string> available_;
    int64_t count_ = 0;
    int64_t cap_ = 0;
    std::exception_ptr underlying_;
    std::shared_ptr<DescriptionCache> cache_;
};

} // namespace DuzezorEduzu
