#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsLongTextPlanner.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsConstants.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace DuzezorEduzu {

namespace {

namespace C = LuxTtsConstants;
namespace Continuation = LuxTtsContinuation;

struct LuxSpanPass {
    LuxTtsSynthesisResult result;
    Continuation::SpeechRuns speech;
    int redraws = 0;
    int residualPauses = 0;
};

std::string luxFixedText(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

void luxCheckCancelled(const std::stop_token &stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace

LuxTtsLongTextPlanner::LuxTtsLongTextPlanner(TokenizerSource tokenizer, Pass pass)
    : tokenizer_(std::move(tokenizer)), pass_(std::move(pass)) {}

LuxTtsSynthesisResult LuxTtsLongTextPlanner::synthesize(const Request &request, std::stop_token stop) const {
    // A span re-draws with the seeds after its own, and the next span starts 64 seeds later: more re-draws
    // would take the next span's seeds, and a span that always pauses would be re-drawn without end.
    platform::sys::NumberCheck("LuxTtsManager")
        .atMost(request.maxRedraws, static_cast<int>(C::continuationSeedStride) - 1, "maxRedraws");
    // Preparation.
    const AudioConverter converter(static_cast<double>(C::melSampleRate));
    std::vector<float> promptAudio;
    try {
        promptAudio = converter.resampleAudioFile(request.promptAudio);
    } catch (const std::exception &error) {
        throw LuxTtsError::invalidPromptAudio("cannot load " + request.promptAudio.string() + ": " + error.what());
    }
    if (promptAudio.size() > static_cast<std::size_t>(C::maxPromptSamples))
        logger_.warning("LuxTTS prompt is " +
                        luxFixedText("%.1f", static_cast<double>(promptAudio.size()) / C::melSampleRate) +
                        " s; only the first " + StringUtils::formatDecimal(C::maxPromptSeconds) +
                        " s condition the model while the whole " +
                        "transcript sets the duration ratio \u2014 trim the clip and transcript to match");
    const std::shared_ptr<const LuxTtsTokenizer> tokenizer = tokenizer_ ? tokenizer_() : nullptr;
    if (!tokenizer)
        throw LuxTtsError::notInitialized();
    Continuation::TokenSet pauseTokens;
    for (const char *mark : {",", ".", ";", ":", "!", "?", "-"})
        if (const auto found = tokenizer->tokenToId().find(mark); found != tokenizer->tokenToId().end())
            pauseTokens.insert(found->second);
    Continuation::TokenSet boundaryTokens = pauseTokens;
    if (const auto space = tokenizer->tokenToId().find(" "); space != tokenizer->tokenToId().end())
        boundaryTokens.insert(space->second);
    const std::size_t keptSamples = std::min(promptAudio.size(), static_cast<std::size_t>(C::maxPromptSamples));
    const int P = LuxTtsMelExtractor::frameCount(static_cast<int>(keptSamples));

    // Planning.
    const std::vector<int> &text = request.textTokenIds;
    const int nt = static_cast<int>(text.size());
    const int np = static_cast<int>(request.promptTokenIds.size());
    const float s = request.speed;
    bool onePass = nt <= C::continuationSpanTokens && nt + np + 1 <= C::maxTokens;
    if (onePass && !(keptSamples < 128 || np == 0 || !(s > 0.0f))) {
        const double g = std::ceil(static_cast<double>(P) / np * nt / static_cast<double>(s));
        onePass = P + g <= C::maxFrames && g <= C::vocoderBuckets.back();
    }
    std::vector<std::vector<int>> spans;
    if (onePass) {
        spans.push_back(text);
    } else {
        const int M = Continuation::maxSpanTokens(P, np, static_cast<double>(s));
        const double r = static_cast<double>(P) / std::max(np, 1);
        if (!(r <= C::maxPromptFramesPerToken) || M < C::minimumSpanTokens)
            throw LuxTtsError::inputTooLong(
                "prompt yields " + luxFixedText("%.1f", r) + " mel frames per token (plausible " + "\u2264 " +
                StringUtils::formatDecimal(C::maxPromptFramesPerToken) + ") at speed " + StringUtils::formatDecimal(s) +
                ", " + "leaving spans of " + std::to_string(M) + " tokens (minimum " +
                std::to_string(C::minimumSpanTokens) + "); trim prompt silence or check that " +
                "the transcript matches the clip");
        spans = Continuation::chunks(text, M, boundaryTokens);
        logger_.info("LuxTTS continuation synthesis: " + std::to_string(nt) + " target tokens in " +
                     std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(M) + " tokens each)");
    }
    std::vector<int> spanLengths;
    for (const auto &span : spans)
        spanLengths.push_back(static_cast<int>(span.size()));
    const std::vector<int> allowances = Continuation::spanPauseAllowances(spanLengths, request.extraPausePositions);
    if (spans.empty())
        return LuxTtsSynthesisResult{};

    // Spans.
    const std::size_t S = spans.size();
    std::vector<float> output;
    std::vector<float> currentPrompt = std::move(promptAudio);
    std::vector<int> currentPromptIds = request.promptTokenIds;
    int firstPromptFrames = 0;
    int generatedSum = 0;
    int redrawSum = 0;
    int residualSum = 0;
    for (std::size_t i = 0; i < S; ++i) {
        const std::vector<int> &tokens = spans[i];
        const int expected = allowances[i] + Continuation::expectedPauseCount(tokens, pauseTokens, boundaryTokens);
        const std::string label = "span " + std::to_string(i + 1) + "/" + std::to_string(S);
        const float speed = i == 0 ? s : 1.0f;
        const std::uint64_t spanSeed = request.seed + C::continuationSeedStride * static_cast<std::uint64_t>(i);
        const auto run = [&](std::uint64_t seed) {
            luxCheckCancelled(stop);
            LuxSpanPass pass;
            pass.result = pass_(currentPromptIds, tokens, currentPrompt, speed, seed);
            pass.speech = Continuation::speechRuns(pass.result.samples, pass.result.sampleRate);
            return pass;
        };
        const auto excessOf = [&](const LuxSpanPass &pass) {
            return Continuation::innerPauseCount(pass.speech, pass.result.sampleRate) - expected;
        };
        const auto redrawLine = [&](int residual, int attempt) {
            logger_.info("LuxTTS " + label + ": " + std::to_string(residual) + " spurious pause(s) beyond the " +
                         std::to_string(expected) + " the text allows; re-drawing (attempt " +
                         std::to_string(attempt) + ")");
        };

        LuxSpanPass accepted = run(spanSeed);
        const int firstExcess = excessOf(accepted);
        if (firstExcess < 1) {
            accepted.residualPauses = 0;
        } else if (request.maxRedraws <= 0) {
            accepted.residualPauses = firstExcess;
        } else {
            accepted.residualPauses = firstExcess;
            int attempt = 1;
            redrawLine(accepted.residualPauses, attempt);
            while (true) {
                LuxSpanPass candidate = run(spanSeed + static_cast<std::uint64_t>(attempt));
                const int excess = std::max(excessOf(candidate), 0);
                // Ties keep the earlier pass.
                if (excess < accepted.residualPauses) {
                    accepted = std::move(candidate);
                    accepted.residualPauses = excess;
                }
                if (excess > 0 && attempt != request.maxRedraws) {
                    ++attempt;
                    redrawLine(accepted.residualPauses, attempt);
                    continue;
                }
                break;
            }
            if (accepted.residualPauses >= 1)
                logger_.warning("LuxTTS " + label + ": " + std::to_string(accepted.residualPauses) +
                                " spurious pause(s) remain after " + std::to_string(attempt) +
                                " re-draws; keeping the cleanest pass");
            accepted.redraws = attempt;
        }

        generatedSum += accepted.result.generatedFrames;
        redrawSum += accepted.redraws;
        residualSum += accepted.residualPauses;
        if (i == 0)
            firstPromptFrames = accepted.result.promptFrames;
        if (S == 1) {
            LuxTtsSynthesisResult result = std::move(accepted.result);
            result.redraws = accepted.redraws;
            result.residualPauses = accepted.residualPauses;
            return result;
        }

        // Join: continuation spans lose their leading silence, spans stopping inside a sentence their
        // trailing one, each but a 30 ms margin; spans ending at punctuation keep their pause.
        const std::vector<float> &samples = accepted.result.samples;
        const long long N = static_cast<long long>(samples.size());
        const int R = accepted.result.sampleRate;
        const long long margin = static_cast<long long>(std::floor(R * C::continuationCrossfadeSeconds));
        const long long W = accepted.speech.windowSize;
        const bool endsWithPause =
            i + 1 == S || Continuation::endsWithPausePunctuation(tokens, pauseTokens, boundaryTokens);
        long long start = 0;
        long long end = N;
        if (!accepted.speech.runs.empty()) {
            start = i == 0 ? 0 : std::max(0LL, accepted.speech.runs.front().first * W - margin);
            if (!endsWithPause)
                end = std::min(N, accepted.speech.runs.back().second * W + margin);
            end = std::max(end, start);
        }
        start = std::min(start, N);
        end = std::min(end, N);
        const int crossfade = static_cast<int>(std::floor(C::outputSampleRate * C::continuationCrossfadeSeconds));
        Continuation::appendWithCrossfade(
            std::span<const float>(samples.data() + start, static_cast<std::size_t>(end - start)), output, crossfade);

        if (i + 1 < S) {
            try {
                currentPrompt = converter.resample(samples, static_cast<double>(R));
            } catch (const std::exception &error) {
                throw LuxTtsError::inferenceFailed("continuation prompt resample", error.what());
            }
            Continuation::fitPromptLength(currentPrompt, accepted.result.generatedFrames);
            currentPromptIds = tokens;
        }
    }

    LuxTtsSynthesisResult result;
    result.samples = std::move(output);
    result.sampleRate = C::outputSampleRate;
    result.promptFrames = firstPromptFrames;
    result.generatedFrames = generatedSum;
    result.featuresLength = firstPromptFrames + generatedSum;
    result.redraws = redrawSum;
    result.residualPauses = residualSum;
    return result;
}

} // namespace DuzezorEduzu
