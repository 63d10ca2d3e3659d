#include "DuzezorEduzu/TTS/LuxTts/LuxTtsManager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsModelStore.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesizer.h"

#include <algorithm>
#include <cstdint>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<MLComputeUnits> computeUnitsOverride, G2pFactory makeG2p)
    : directory_(std::move(directory)), variant_(std::move(variant)),
      computeUnitsOverride_(computeUnitsOverride), makeG2p_(std::move(makeG2p)) {}

LuxTtsManager::~LuxTtsManager() = default;

std::unique_ptr<LuxTtsManager>
LuxTtsManager::downloadAndCreate(std::optional<fs::path> cacheDirectory, std::string variant,
                                 std::optional<MLComputeUnits> computeUnitsOverride,
                                 const ModelHub::CallOptions &options) {
    auto manager =
        std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
    manager->initialize({}, options);
    return manager;
}

void LuxTtsManager::initialize(DownloadProgressHandler progressHandler,
                               const ModelHub::CallOptions &options) {
    platform::sys::ResetCount::Mark startedAt;
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_)
            return;
        startedAt = cleanups_.mark();
    }
    auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_);
    store->loadIfNeeded(std::move(progressHandler), options);
    auto synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
    bool overtaken = false;
    {
        std::lock_guard lock(mutex_);
        overtaken = !cleanups_.isCurrent(startedAt);
        if (!overtaken) {
            store_ = store;
            synthesizer_ = std::move(synthesizer);
        }
    }
    if (overtaken) {
        // A cleanup() came first: what was built is dropped.
        store->unload();
        throw LuxTtsError::cleanedUpWhileLoading();
    }
    logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

bool LuxTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::shared_ptr<const LuxTtsG2p> LuxTtsManager::englishG2p() {
    std::lock_guard lock(g2pMutex_);
    if (!g2p_)
        g2p_ = makeG2p_ ? makeG2p_() : std::make_shared<const LuxTtsG2p>();
    return g2p_;
}

void LuxTtsManager::cleanup() {
    // One step, so an initialize() that began before this call cannot publish after it. Only the
    // manager's references go: a synthesis running meanwhile keeps the store it took to its end, and the
    // models are freed with the last holder.
    std::lock_guard lock(mutex_);
    cleanups_.advance();
    store_.reset();
    synthesizer_.reset();
}

std::size_t LuxTtsManager::extraPauseLimit(std::size_t textTokenCount) {
    // A pass speaks at most the largest vocoder bucket.
    const std::size_t perPass = static_cast<std::size_t>(LuxTtsContinuation::mostInnerPauses(
        static_cast<std::size_t>(LuxTtsConstants::vocoderBuckets.back()) * LuxTtsConstants::hop48k,
        LuxTtsConstants::outputSampleRate));
    // Evenly spread, (perPass + 1) positions per token give even a one-token span at least perPass
    // (one may slip to the neighbour on rounding).
    const std::size_t perToken = perPass + 1;
    if (textTokenCount > SIZE_MAX / perToken)
        return SIZE_MAX;
    return textTokenCount * perToken;
}

std::vector<double> LuxTtsManager::extraPausePositions(int extraPauseAllowance, std::size_t textTokenCount) {
    if (extraPauseAllowance <= 0 || textTokenCount == 0)
        return {};
    // The caller's count is not a size: beyond the limit the spans are saturated already.
    const std::size_t count =
        std::min(static_cast<std::size_t>(extraPauseAllowance), extraPauseLimit(textTokenCount));
    std::vector<double> positions;
    positions.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        positions.push_back((static_cast<double>(k) + 0.5) / static_cast<double>(count));
    return positions;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::string &text, const fs::path &promptAudio,
                                                const std::string &promptText, float speed,
                                                std::uint64_t seed, int maxRedraws, std::stop_token stop) {
    SpeakableText::require(text);
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    // Checked before the G2P, whose data may be missing altogether.
    if (!store)
        throw LuxTtsError::notInitialized();
    const auto g2p = englishG2p();
    const auto tokenizer = store->tokenizer();
    std::vector<int> textIds = tokenizer->tokenIds(g2p->phonemize(text));
    std::vector<int> promptIds = tokenizer->tokenIds(g2p->phonemize(promptText));
    return plan({std::move(textIds), promptAudio, std::move(promptIds), speed, seed, maxRedraws,
                 LuxTtsContinuation::textPausePositions(text)},
                std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::synthesizePhonemes(const std::string &phonemes,
                                                        const fs::path &promptAudio,
                                                        const std::string &promptPhonemes, float speed,
                                                        std::uint64_t seed, int maxRedraws,
                                                        int extraPauseAllowance, std::stop_token stop) {
    std::shared_ptr<LuxTtsModelStore> store;
    {
        std::lock_guard lock(mutex_);
        store = store_;
    }
    if (!store)
        throw LuxTtsError::notInitialized();
    const auto tokenizer = store->tokenizer();
    std::vector<int> textIds = tokenizer->tokenIds(phonemes);
    std::vector<double> positions = extraPausePositions(extraPauseAllowance, textIds.size());
    return plan({std::move(textIds), promptAudio, tokenizer->tokenIds(promptPhonemes), speed, seed,
                 maxRedraws, std::move(positions)},
                std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(const std::vector<int> &tokenIds, const fs::path &promptAudio,
                                                const std::vector<int> &promptTokenIds, float speed,
                                                std::uint64_t seed, int maxRedraws, int extraPauseAllowance,
                                                std::stop_token stop) {
    return plan({tokenIds, promptAudio, promptTokenIds, speed, seed, maxRedraws,
                 extraPausePositions(extraPauseAllowance, tokenIds.size())},
                std::move(stop));
}

LuxTtsSynthesisResult LuxTtsManager::plan(LuxTtsLongTextPlanner::Request request, std::stop_token stop) {
    std::shared_ptr<LuxTtsModelStore> store;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        store = store_;
        synthesizer = synthesizer_;
    }
    if (!store || !synthesizer)
        throw LuxTtsError::notInitialized();
    const LuxTtsLongTextPlanner planner(
        [store] { return store->tokenizer(); },
        [synthesizer, stop](std::span<const int> promptIds, std::span<const int> textIds,
                            std::span<const float> promptAudio, float speed, std::uint64_t seed) {
            return synthesizer->synthesize(promptIds, textIds, promptAudio, speed, seed, stop);
        });
    return planner.synthesize(request, std::move(stop));
}

} // namespace DuzezorEduzu
