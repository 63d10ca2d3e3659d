#include "DuzezorEduzu/Shared/Download/DomainError.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"

#include <gtest/gtest.h>

namespace {

using DuzezorEduzu::DomainError;
using DuzezorEduzu::DownloadConfig;
using DuzezorEduzu::DownloadError;

TEST(DownloadError, MessagesCarryTheirPayloads) {
    struct Case {
        DownloadError error;
        const char *text;
    };
    const std::vector<Case> cases = {
        {DownloadError::rateLimited(429, "Rate limited while listing files (HTTP 429)"),
         "Hugging Face rate limit encountered: Rate limited while listing files (HTTP 429)"},
        {DownloadError::downloadFailed("a.bin", std::make_exception_ptr(DomainError("HTTP", 404))),
         "Failed to download a.bin: The operation couldn't be completed. (HTTP error 404.)"},
        {DownloadError::modelNotFound("m.bin"), "Model file not found: m.bin"},
        {DownloadError::htmlErrorResponse("Decoder", "<html>"),
         "HuggingFace returned HTML instead of JSON for Decoder (rate limit or server issue): <html>"},
        {DownloadError::invalidArtifact("x", "empty file"),
         "Downloaded artifact for x is invalid (empty file); refusing to cache it."},
        {DownloadError::stalled("x.bin", 120), "Download of x.bin stalled (no meaningful progress for 120s); "
                                               "cancelled for retry."},
        {DownloadError::stalled("x.bin", 120.9),
         "Download of x.bin stalled (no meaningful progress for 120s); "
         "cancelled for retry."},
        {DownloadError::networkDisabled("download(a)"), "DuzezorEduzu offline mode: download(a) blocked"},
        {DownloadError::modelMissing("r", {}), "DuzezorEduzu offline mode: required models missing for r: "},
        {DownloadError::modelMissing("r", {"a", "b"}),
         "DuzezorEduzu offline mode: required models missing for r: a, b"},
        {DownloadError::invalidResponse(), "Received an invalid response from Hugging Face."},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(c.error.what(), c.text);
    EXPECT_EQ(cases[0].error.statusCode(), 429);
}

TEST(DownloadConfig, DefaultValues) {
    EXPECT_EQ(DownloadConfig::defaultConfig(), (DownloadConfig{1800, 1048576, 120, 4}));
}

} // namespace
