#include "harkener-speech/Commands/FileJobCommands.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "HarkenerCore/AudioPrep.h"
#include "HarkenerCore/HarkenerEngine.h"
#include "HarkenerCore/SampleRange.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/ReadablePath.h"
#include "harkener-speech/SixteenKMono.h"
#include "platform/audio/AudioFileReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace harkener {

using nlohmann::json;

namespace {

constexpr int fileJobSampleRate = 16000;
constexpr double fileJobDefaultSpeed = 20;
constexpr auto fileJobPoll = std::chrono::milliseconds(50);
constexpr auto fileJobReportEvery = std::chrono::milliseconds(250);

double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

void FileJobCommands::addTo(CommandTable &table) {
    table["transcribeFile"] = [this](const Command &c) { transcribeFile(c); };
    table["analyzeFile"] = [this](const Command &c) { analyzeFile(c); };
}

double FileJobCommands::replaySpeed(std::optional<double> speed) {
    // A speed of 0 or below, or not finite, would never end the replay and hold the job slot.
    if (!speed || !std::isfinite(*speed) || *speed <= 0)
        return fileJobDefaultSpeed;
    return *speed;
}

void FileJobCommands::transcribeFile(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "transcribeFile needs \"path\"") || !context_.requireFile(c, *path) ||
        !context_.requireModel(c) || !context_.requireIdle(c))
        return;
    const std::string mode = c.string("mode").value_or("whole");
    if (mode != "whole" && mode != "dictation") {
        context_.out.emitError(c.id, errorCode::badCommand, "mode is whole or dictation");
        return;
    }
    const Finalize options = Finalize::from(c.member("finalize"));
    const double speed = replaySpeed(c.number("speed"));
    // The replay runs at the default instead: the front end may not know why it ran so fast.
    if (const json *given = c.member("speed"); mode == "dictation" && given && *given != speed)
        log("transcribeFile: speed " +
            (given->is_number() ? given->dump() : std::string("of type ") + given->type_name()) +
            " is not a number of times real time above 0; replaying at " +
            std::to_string(static_cast<int>(fileJobDefaultSpeed)) + " times real time");
    const auto engine = context_.withState([](JobState &s) { return s.engine; });
    // A "cancel" sets it: the engine's transcription of the whole file ends after its current piece.
    const auto cancelled = std::make_shared<StopFlag>();
    const int64_t generation = context_.takeJobSlot(c.id, cancelled);
    context_.startJob(c.id, generation,
                      [this, id = c.id, generation, file = std::filesystem::path(*path), mode, speed, options,
                       engine, cancelled](std::stop_token stop) {
                          const std::stop_callback ending(stop, [cancelled] { cancelled->set(); });
                          runFile(id, generation, file, mode, speed, options, engine, stop,
                                  cancelled->token());
                      });
}

void FileJobCommands::runFile(const std::optional<std::string> &id, int64_t generation,
                              const std::filesystem::path &file, const std::string &mode, double speed,
                              const Finalize &options, std::shared_ptr<Engine> engine, std::stop_token stop,
                              std::stop_token cancelled) {
    if (mode == "dictation")
        runReplay(id, generation, file, speed, options, std::move(engine), stop);
    else
        runWhole(id, generation, file, options, *engine, cancelled);
}

void FileJobCommands::runWhole(const std::optional<std::string> &id, int64_t generation,
                               const std::filesystem::path &file, const Finalize &options, Engine &engine,
                               std::stop_token cancelled) {
    context_.progress(generation, id, {{"phase", "transcribing"}});
    const HarkenerCore::Transcript transcript = engine.transcribe(file, cancelled);
    if (context_.current(generation)) // spares the final text of a cancelled job
        sendFileResult(id, generation, transcript.text, options, transcript.audioSeconds,
                       transcript.processingSeconds);
}

void FileJobCommands::runReplay(const std::optional<std::string> &id, int64_t generation,
                                const std::filesystem::path &file, double speed, const Finalize &options,
                                std::shared_ptr<Engine> engine, std::stop_token stop) {
    uint64_t length = 0;
    {
        platform::audio::AudioFileReader reader(file);
        const auto &format = reader.processingFormat();
        if (!isSixteenKHzMono(format)) {
            context_.finishJobWithError(generation, id, errorCode::badFormat,
                                        "dictation mode needs a 16 kHz mono file");
            return;
        }
        length = reader.estimatedLength();
    }
    const auto source = context_.services.makeFileSource(file, speed, 1, std::nullopt);
    const auto loop = context_.services.makeLiveLoop(engine, source);
    context_.withState([&](JobState &s) {
        if (s.fileJob && s.fileJob->generation == generation)
            s.fileJob->live = loop;
    });
    const auto started = context_.clock.now();
    loop->start();
    auto lastReport = started - std::chrono::hours(1);
    while (true) {
        if (const auto failure = source->failure()) {
            // The file stopped reading (cut short or gone bad while it played): no "done" will come.
            log("transcribeFile: the replay of " + file.string() + " stopped: " + *failure);
            loop->cancel();
            throw std::runtime_error(*failure);
        }
        if (source->done()) {
            context_.progress(generation, id, {{"phase", "transcribing"}, {"fraction", 1}});
            break;
        }
        if (!context_.services.sleeper->sleepFor(fileJobPoll, stop)) {
            loop->cancel();
            throw std::runtime_error("the file replay was interrupted");
        }
        if (!context_.current(generation))
            return; // "cancel" has stopped the loop
        const auto now = context_.clock.now();
        if (now - lastReport >= fileJobReportEvery) {
            lastReport = now;
            const double fed = speed * secondsBetween(started, now) * fileJobSampleRate;
            const double fraction = std::min(1.0, fed / std::max<double>(static_cast<double>(length), 1));
            context_.progress(generation, id, {{"phase", "playing"}, {"fraction", fraction}});
        }
    }
    const LiveLoop::Result result = loop->finish();
    if (context_.current(generation))
        sendFileResult(id, generation, result.raw, options, result.seconds,
                       secondsBetween(started, context_.clock.now()));
}

void FileJobCommands::sendFileResult(const std::optional<std::string> &id, int64_t generation,
                                     const std::string &raw, const Finalize &options, double audioSeconds,
                                     double processingSeconds) {
    const auto final = context_.services.textStores->finalText(raw, options);
    context_.finishJob(generation, "fileResult", id,
                       {{"raw", raw},
                        {"text", final.text},
                        {"termChanges", final.changes},
                        {"audioSeconds", audioSeconds},
                        {"processingSeconds", processingSeconds}});
}

void FileJobCommands::analyzeFile(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "analyzeFile needs \"path\"") || !context_.requireModel(c) ||
        !context_.requireIdle(c))
        return;
    // An analysis takes no job slot and no microphone: a chord during it may still start a dictation.
    context_.endCommand();
    if (const auto refusal = readRefusal(*path)) {
        context_.out.emitError(c.id, errorCode::transcriptionFailed, *refusal);
        return;
    }
    const auto engine = context_.withState([](JobState &s) { return s.engine; });
    std::vector<float> converted;
    json analysis;
    try {
        converted = DuzezorEduzu::AudioConverter().resampleAudioFile(*path);
        // The engine refuses such a file when it transcribes it; a NaN or infinite sample would also
        // make the gain a number no event can carry.
        if (!DuzezorEduzu::allSamplesFinite(converted))
            throw DuzezorEduzu::ASRError::processingFailed("Audio samples must be finite numbers");
        const std::vector<float> levelled =
            HarkenerCore::AudioPrep::levelVolume(converted, fileJobSampleRate);
        float gain = 1;
        for (std::size_t i = 0; i < converted.size(); ++i) {
            if (converted[i] == 0)
                continue;
            if (levelled[i] != converted[i])
                gain = levelled[i] / converted[i];
            break;
        }
        const auto ranges = engine->speechRanges(levelled);
        json speech = nullptr;
        std::optional<std::vector<HarkenerCore::SampleRange>> speechRanges;
        if (ranges) {
            speech = json::array();
            speechRanges.emplace();
            for (const auto &[begin, end] : *ranges) {
                speech.push_back({begin, end});
                speechRanges->push_back({begin, end});
            }
        }
        // The engine's own cut, so the report shows the pieces it recognises.
        json pieces = json::array();
        for (const HarkenerCore::SampleRange &piece :
             HarkenerCore::HarkenerEngine::pieceRanges(levelled, speechRanges))
            pieces.push_back(piece.count());
        analysis = {{"samples", converted.size()}, {"gain", gain}, {"speech", speech}, {"pieces", pieces}};
    } catch (const std::exception &e) {
        context_.out.emitError(c.id, errorCode::transcriptionFailed, e.what());
        return;
    }
    context_.out.emit("analysis", c.id, analysis);
}

} // namespace harkener
