#pragma once

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

/// Errors of recognition; `what()` is the user-facing description.
class ASRError : public std::runtime_error {
public:
    enum class Case {
        processingFailed,
        unsupportedPlatform,
        streamingConversionFailed,
        fileAccessFailed,
        encoderInstantiationFailed,
        notInitialized,
        invalidAudioData,
        modelLoadFailed,
        modelCompilationFailed,
    };

    static ASRError processingFailed(std::string message);
    static ASRError unsupportedPlatform(std::string message);
    /// `underlying` is the conversion's error (for example std::current_exception()).
    static ASRError streamingConversionFailed(std::exception_ptr underlying);
    static ASRError fileAccessFailed(std::filesystem::path url, std::exception_ptr underlying);
    static ASRError encoderInstantiationFailed(std::string message);
    static ASRError notInitialized();
    // The same case for a recogniser without models (never loaded, or released by cleanup()), naming the
    // call that loads them: the fixed text above names an initialize() that these recognisers lack.
    static ASRError notLoaded(std::string_view recogniser, std::string_view loadCall);
    // A load that a cleanup() overtook.
    static ASRError cleanedUpWhileLoading();
    static ASRError invalidAudioData();
    static ASRError modelLoadFailed();
    static ASRError modelCompilationFailed();

    Case errorCase() const { return case_; }
    /// The message payload of the cases that carry one, else empty.
    const std::string &message() const { return message_; }
    /// The file of `fileAccessFailed`, else empty.
    const std::filesystem::path &url() const { return url_; }
    /// The wrapped error of `streamingConversionFailed` and `fileAccessFailed`, else null.
    std::exception_ptr underlying() const { return underlying_; }
    std::string errorDescription() const { return what(); }

    /// The description of any error: its what() when it is a std::exception.
    static std::string describe(std::exception_ptr error);

private:
    ASRError(Case errorCase, std::string description, std::string message = {},
             std::filesystem::path url = {}, std::exception_ptr underlying = nullptr);

    Case case_;
    std::string message_;
    std::filesystem::path url_;
    std::exception_ptr underlying_;
};

} // namespace DuzezorEduzu
