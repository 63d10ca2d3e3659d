#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Manager.h"
#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Supertonic3/Assets/Supertonic3ResourceDownloader.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3ModelStore.h"
#include "platform/coreml/MLComputeUnitsName.h"
#include "platform/sys/NumberCheck.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

using platform::coreml::MLComputeUnits;

namespace {

// The samples all the pauses of one result may take together (2^24: 6.3 minutes at 44.1 kHz): each
// seam holds its own copy, so a bound per seam let a long text ask for tens of gigabytes.
constexpr std::int64_t supertonic3MostSilenceSamples = std::int64_t{1} << 24;

std::string supertonic3UnitsName(MLComputeUnits units) {
    return std::string(platform::coreml::caseName(units).value_or("unknown"));
}

std::vector<int64_t> supertonic3ReadIndexer(const std::filesystem::path &file) {
    try {
        const nlohmann::json value = nlohmann::json::parse(readFileContents(file));
        if (!value.is_array())
            throw std::invalid_argument("expected a JSON array of integers, found " +
                                        std::string(value.type_name()));
        std::vector<int64_t> indexer;
        indexer.reserve(value.size());
        for (const auto &entry : value) {
            if (!entry.is_number_integer())
                throw std::invalid_argument("expected an integer, found " + std::string(entry.type_name()));
            if (entry.is_number_unsigned() &&
                entry.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                throw std::invalid_argument("an entry does not fit a 64-bit integer");
            indexer.push_back(entry.get<int64_t>());
        }
        return indexer;
    } catch (const std::exception &error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

bool supertonic3FitsEncoder(std::string_view chunk, const std::string &language) {
    return Supertonic3UnicodeProcessor::preprocessedScalars(chunk, language).size() <=
           static_cast<std::size_t>(Supertonic3Constants::textTFixed);
}

// The encoder reads at most textTFixed scalars of a chunk, tags included, after decomposition: a chunk
// longer there (dense Korean, two or three jamo a syllable; stacked accents; one very long word) is cut
// again, at the chunker's own breaks where it has some, else between characters, rather than lose its end.
void supertonic3AppendFitting(std::string_view chunk, const std::string &language, int maxLen,
                              std::vector<std::string> &into) {
    if (supertonic3FitsEncoder(chunk, language)) {
        into.emplace_back(chunk);
        return;
    }
    for (int shorter = maxLen / 2; shorter >= 1; shorter /= 2) {
        const auto smaller = Supertonic3TextChunker::chunk(chunk, shorter);
        if (smaller.size() > 1) {
            for (const auto &piece : smaller)
                supertonic3AppendFitting(piece, language, shorter, into);
            return;
        }
    }
    // Each piece is the longest run of whole characters that fits, looked for among the next
    // textTFixed characters (no character is less than one scalar, but emoji are dropped), so the
    // search stays linear in the chunk.
    const auto characters = UnicodeUtf8::characters(chunk);
    const auto span = [&](std::size_t from, std::size_t to) {
        const char *begin = characters[from].data();
        return std::string_view(begin, static_cast<std::size_t>(characters[to - 1].data() - begin) +
                                           characters[to - 1].size());
    };
    for (std::size_t from = 0; from < characters.size();) {
        std::size_t fits = from + 1; // one character always goes, so the loop ends
        std::size_t tooLong = std::min(characters.size(), from + static_cast<std::size_t>(Supertonic3Constants::textTFixed)) + 1;
        while (tooLong - fits > 1) {
            const std::size_t mid = fits + (tooLong - fits) / 2;
            if (supertonic3FitsEncoder(span(from, mid), language))
                fits = mid;
            else
                tooLong = mid;
        }
        into.emplace_back(span(from, fits));
        from = fits;
    }
}

} // namespace

Supertonic3Manager::Supertonic3Manager(std::optional<std::filesystem::path> directory,
                                       MLComputeUnits computeUnits,
                                       Supertonic3VectorEstimator vectorEstimator,
                                       Supertonic3LatentSampler::UniformSource uniformSource)
    : directory_(std::move(directory)), computeUnits_(computeUnits), vectorEstimatorOption_(vectorEstimator),
      uniformSource_(std::move(uniformSource)) {}

std::unique_ptr<Supertonic3Manager>
Supertonic3Manager::downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory,
                                      MLComputeUnits computeUnits, Supertonic3VectorEstimator vectorEstimator,
                                      std::stop_token stop) {
    auto manager =
        std::make_unique<Supertonic3Manager>(std::move(cacheDirectory), computeUnits, vectorEstimator);
    manager->initialize(stop);
    return manager;
}

bool Supertonic3Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

void Supertonic3Manager::initialize(std::stop_token stop) {
    platform::sys::ResetCount::Mark startedAt;
    {
        std::lock_guard lock(mutex_);
        if (synthesizer_)
            return;
        startedAt = cleanups_.mark();
    }
    // Loading runs without the manager's mutex; overlapping first calls each load, and the last one stays.
    auto store = std::make_shared<Supertonic3ModelStore>(directory_, computeUnits_, vectorEstimatorOption_);
    store->loadIfNeeded({stop, {}});
    Supertonic3UnicodeProcessor processor{readIndexer(store->unicodeIndexerURL(), stop)};
    auto synthesizer = std::make_shared<const Supertonic3Synthesizer>(
        AppLogger("Supertonic3Synthesizer"), store, std::move(processor),
        uniformSource_ ? uniformSource_ : Supertonic3Synthesizer::systemUniformSource());
    {
        std::lock_guard lock(mutex_);
        if (!cleanups_.isCurrent(startedAt)) {
            // A cleanup() came first: what was built is dropped, not published.
            store->unload();
            throw Supertonic3Error::cleanedUpWhileLoading();
        }
        store_ = std::move(store);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("Supertonic-3 ready (compute units: " + supertonic3UnitsName(computeUnits_) + ")");
}

std::vector<int64_t> Supertonic3Manager::readIndexer(const std::filesystem::path &file,
                                                     std::stop_token stop) const {
    // A cached table that does not read (cut short, a page in its place) is fetched once more.
    const CachedCopy copy{"Supertonic-3 unicode_indexer.json",
                          {file},
                          Supertonic3ResourceDownloader::refetchModels(
                              directory_, vectorEstimatorOption_.downloadVariant(), ModelHub::CallOptions{stop, {}}),
                          &logger_,
                          stop};
    try {
        return copy.use<std::vector<int64_t>>([&] { return supertonic3ReadIndexer(file); });
    } catch (const CachedCopyError &error) {
        throw Supertonic3Error::unicodeIndexerLoadFailed(error.what());
    }
}

Supertonic3Manager::Result Supertonic3Manager::synthesize(const std::string &text,
                                                          const std::string &language,
                                                          const Supertonic3VoiceStyle &style, int totalSteps,
                                                          float speed, float silenceDuration) {
    SpeakableText::require(text);
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer)
        throw Supertonic3Error::notInitialized();
    // A speed of at most 0.05 means 0.05 and a silence of at most 0 means none; a NaN or an infinity
    // means neither, and an infinite silence would ask for more samples than an int holds per seam.
    const platform::sys::NumberCheck check("Supertonic3Manager.synthesize", [](const std::string &message) {
        throw Supertonic3Error::inferenceFailed("synthesize", message);
    });
    check.finite(speed, "speed");
    check.finite(silenceDuration, "silenceDuration");

    const int maxLen = Supertonic3Constants::isCJKLanguage(language)
                           ? Supertonic3Constants::maxChunkLengthCJK
                           : Supertonic3Constants::maxChunkLengthLatin;
    std::vector<std::string> chunks;
    for (const auto &chunk : Supertonic3TextChunker::chunk(text, maxLen))
        supertonic3AppendFitting(chunk, language, maxLen, chunks);
    if (chunks.empty())
        throw Supertonic3Error::emptyText();

    const Supertonic3Config config = synthesizer->store()->config();
    // Checked against all the seams together, before any chunk is synthesized or any room is made.
    const std::size_t seams = chunks.size() - 1;
    if (silenceDuration > 0 && seams > 0) {
        const double most = static_cast<double>(supertonic3MostSilenceSamples) / static_cast<double>(seams) /
                            static_cast<double>(config.ae.sampleRate);
        if (static_cast<double>(silenceDuration) > most)
            check.refuse("silenceDuration", platform::sys::numberText(silenceDuration),
                         "at most " + platform::sys::numberText(most) + " s between the " + std::to_string(seams + 1) +
                             " chunks of this text (2^24 samples of silence in all)");
    }
    // Counted in single precision, truncated; none for zero or less.
    const float silenceSamples = silenceDuration * static_cast<float>(config.ae.sampleRate);
    const std::size_t silence = silenceSamples >= 1.0f ? static_cast<std::size_t>(silenceSamples) : 0;
    // A pause of zero or less adds nothing: no samples, and no time to the reported duration.
    const float seamSeconds = silenceDuration > 0 ? silenceDuration : 0.0f;

    auto first = synthesizer->infer(chunks.front(), language, style, totalSteps, speed);
    Result result{std::move(first.samples), first.duration};
    // Summed in double: a float total over many chunks drifts from the length of the joined audio.
    double duration = first.duration;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        const auto piece = synthesizer->infer(chunks[i], language, style, totalSteps, speed);
        result.samples.insert(result.samples.end(), silence, 0.0f);
        result.samples.insert(result.samples.end(), piece.samples.begin(), piece.samples.end());
        duration += static_cast<double>(piece.duration) + static_cast<double>(seamSeconds);
    }
    result.duration = static_cast<float>(duration);
    return result;
}

void Supertonic3Manager::cleanup() {
    // One step, so an initialize() that began before this call cannot publish after it. Only the
    // manager's references go: a synthesis running meanwhile keeps the store it took to its end, and the
    // models are freed with the last holder.
    std::lock_guard lock(mutex_);
    cleanups_.advance();
    store_.reset();
    synthesizer_.reset();
}

} // namespace DuzezorEduzu
