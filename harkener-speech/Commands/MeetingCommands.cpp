#include "harkener-speech/Commands/MeetingCommands.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "HarkenerCore/LiveHarkener.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "harkener-speech/Meetings/ReplaySamples.h"
#include "harkener-speech/NotAvailable.h"
#include "harkener-speech/PieceJson.h"
#include "harkener-speech/ReadablePath.h"
#include "harkener-speech/SixteenKMono.h"
#include "platform/sys/UserFolders.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace harkener {

using nlohmann::json;
namespace fs = std::filesystem;

void MeetingCommands::addTo(CommandTable &table) {
    table["transcribeMeeting"] = [this](const Command &c) { transcribeMeeting(c); };
    table["diarize"] = [this](const Command &c) { diarize(c); };
    table["meetingLive.start"] = [this](const Command &c) { liveStart(c); };
    table["meetingLive.stop"] = [this](const Command &c) { liveStop(c); };
    table["meetingLive.cancel"] = [this](const Command &c) {
        context_.out.emit("cancelled", c.id,
                          {{"what", context_.cancelMeeting() ? "meetingLive" : "nothing"}});
    };
    table["meetingLive.replay"] = [this](const Command &c) { liveReplay(c); };
    table["startMeeting"] = [this](const Command &c) {
        context_.out.emitError(c.id, errorCode::notImplemented,
                               "meeting recording (microphone + computer audio) comes later");
    };
}

void MeetingCommands::transcribeMeeting(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "transcribeMeeting needs \"path\"") ||
        !context_.requireFile(c, *path) || !context_.requireModel(c) || !context_.requireIdle(c))
        return;
    const Finalize options = Finalize::from(c.member("finalize"));
    const auto engine = context_.withState([](JobState &s) { return s.engine; });
    const auto stop = std::make_shared<StopFlag>();
    const int64_t generation = context_.takeJobSlot(c.id, stop);
    context_.startJob(c.id, generation,
                      [this, id = c.id, generation, file = fs::path(*path), options, engine,
                       stop](std::stop_token) { runMeeting(id, generation, file, options, *engine, *stop); });
}

void MeetingCommands::runMeeting(const std::optional<std::string> &id, int64_t generation,
                                 const std::filesystem::path &file, const Finalize &options, Engine &engine,
                                 const StopFlag &stop) {
    context_.progress(generation, id, {{"phase", "transcribing"}});
    const std::vector<float> samples = DuzezorEduzu::AudioConverter().resampleAudioFile(file);
    const HarkenerCore::TimedTranscript timed = engine.transcribeTimed(samples, [&](int done, int total) {
        if (stop.stopped())
            return false;
        context_.progress(
            generation, id,
            {{"phase", "transcribing"},
             {"fraction", static_cast<double>(done) / static_cast<double>(std::max(total, 1))}});
        return true;
    });
    if (!context_.current(generation))
        return;
    const auto final = context_.services.textStores->finalText(timed.transcript.text, options);
    json pieces = json::array();
    for (const auto &piece : timed.pieces)
        pieces.push_back(timedPieceJson(piece));
    // A "cancel" during the final text has been answered "cancelled": checked again as it is sent.
    context_.finishJob(generation, "meetingResult", id,
                       {{"raw", timed.transcript.text},
                        {"text", final.text},
                        {"termChanges", final.changes},
                        {"audioSeconds", timed.transcript.audioSeconds},
                        {"processingSeconds", timed.transcript.processingSeconds},
                        {"timelineVerified", timed.timelineVerified},
                        {"pieces", std::move(pieces)}});
}

void MeetingCommands::diarize(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "diarize needs \"path\"") || !context_.requireFile(c, *path))
        return;
    const json *speakers = c.member("speakers");
    if (speakers && !speakers->is_null()) {
        const auto count = saturatedInteger(*speakers);
        if (!count || *count < 1) {
            context_.out.emitError(c.id, errorCode::badCommand, "speakers is a whole number ≥ 1");
            return;
        }
    }
    const fs::path modelDir = c.string("modelDir")
                                  .value_or((platform::sys::applicationSupportDirectory() / "DuzezorEduzu" /
                                             "Models" / "speaker-diarization")
                                                .string());
    std::string missing;
    for (const auto &name : context_.services.diarizer->requiredFiles()) {
        std::error_code ec;
        if (!fs::exists(modelDir / name, ec))
            missing += (missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty()) {
        context_.out.emitError(c.id, errorCode::modelMissing,
                               "diarizer models missing in " + modelDir.string() + ": " + missing);
        return;
    }
    if (!context_.requireIdle(c))
        return;
    DiarizeRequest request;
    request.file = *path;
    request.modelDir = modelDir;
    if (speakers && !speakers->is_null())
        request.speakers = saturatedInteger(*speakers);
    for (auto [key, bound] :
         {std::pair{"minSpeakers", &request.minSpeakers}, {"maxSpeakers", &request.maxSpeakers}})
        if (const json *value = c.member(key); value && value->is_number())
            *bound = saturatedInteger(*value);
    request.threshold = c.number("threshold");
    // A "cancel" sets it: the diarizer's model load and run end early.
    const auto cancelled = std::make_shared<StopFlag>();
    const int64_t generation = context_.takeJobSlot(c.id, cancelled);
    context_.startJob(c.id, generation,
                      [this, id = c.id, generation, request, cancelled](std::stop_token stop) {
                          const std::stop_callback ending(stop, [cancelled] { cancelled->set(); });
                          runDiarize(id, generation, request, cancelled->token());
                      });
}

void MeetingCommands::runDiarize(const std::optional<std::string> &id, int64_t generation,
                                 const DiarizeRequest &request, std::stop_token stop) {
    const auto started = context_.clock.now();
    context_.progress(generation, id, {{"phase", "diarizing"}, {"fraction", 0}});
    Diarizer::Result result;
    try {
        result = context_.services.diarizer->run(
            request.file, request.modelDir, request.speakers, request.minSpeakers, request.maxSpeakers,
            request.threshold,
            [this, generation, &id](int done, int total) {
                context_.progress(
                    generation, id,
                    {{"phase", "diarizing"},
                     {"fraction", static_cast<double>(done) / static_cast<double>(std::max(total, 1))}});
            },
            stop);
    } catch (const NotAvailable &) {
        throw;
    } catch (const std::exception &e) {
        if (stop.stop_requested())
            return; // cancelled or shutting down: nobody waits for the result
        context_.finishJobWithError(generation, id, errorCode::diarizationFailed, e.what());
        return;
    }
    if (!context_.current(generation))
        return;
    json segments = json::array();
    for (const auto &segment : result.segments)
        segments.push_back({{"start", segment.start}, {"end", segment.end}, {"speaker", segment.speaker}});
    context_.finishJob(generation, "diarization", id,
                       {{"segments", std::move(segments)},
                        {"speakers", result.speakers},
                        {"seconds", std::chrono::duration<double>(context_.clock.now() - started).count()},
                        {"audioSeconds", result.audioSeconds}});
}

void MeetingCommands::liveStart(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "meetingLive.start needs \"path\"") ||
        !context_.requireFile(c, *path) || !context_.requireModel(c) || !context_.requireIdle(c, true))
        return;
    int64_t generation = 0;
    std::shared_ptr<Engine> engine;
    context_.withState([&](JobState &s) {
        generation = ++s.generation;
        engine = s.engine;
    });
    const auto stop = std::make_shared<StopFlag>();
    Out *out = &context_.out;
    std::shared_ptr<MeetingLive> meeting;
    try {
        const auto source = context_.services.makeGrowingWavSource(*path);
        meeting = context_.services.makeMeetingLive(
            engine, source,
            [stop, out, id = c.id](const LivePiece &piece) {
                if (!stop->stopped())
                    out->emit("meetingPiece", id, livePieceJson(piece));
            },
            [this, generation, id = c.id](const std::string &failure) {
                // The meeting ends at once with its error; a stop already under way reports the
                // failure from its own reading of the file.
                if (!context_.cancelMeeting(generation))
                    return;
                context_.out.emitError(id, errorCode::transcriptionFailed, failure);
                context_.syncGate();
            });
        meeting->start();
    } catch (const NotAvailable &) {
        throw;
    } catch (const GrowingWavSource::FormatRefused &e) {
        // The samples are read as the header says they are stored: a file of another kind would
        // give the wrong words, or a longer meeting of noise. One with no whole header yet is read
        // once it has one.
        context_.out.emitError(c.id, errorCode::badFormat,
                               std::string("meetingLive.start needs a 16 kHz mono WAV file: ") + e.what());
        return;
    } catch (const std::exception &e) {
        context_.out.emitError(c.id, errorCode::fileMissing, "cannot read " + *path + ": " + e.what());
        return;
    }
    const json *record = c.member("record");
    const bool recording = record && record->is_boolean() && record->get<bool>();
    context_.withState([&](JobState &s) {
        s.meeting = JobState::Meeting{c.id, generation, meeting, stop, recording};
        s.fileJob = JobState::FileJob{c.id, generation, nullptr, meeting};
        // A "cancel" while the stop finishes the meeting sets it, so no piece follows "cancelled".
        s.fileJobStop = stop;
    });
    context_.out.emit("meetingLiveStarted", c.id, {{"path", *path}});
}

void MeetingCommands::liveStop(const Command &c) {
    const bool running = context_.withState([](JobState &s) { return s.meeting.has_value(); });
    if (!running) {
        context_.out.emitError(c.id, errorCode::notRecording, "no meeting is being transcribed");
        return;
    }
    std::optional<JobState::Meeting> meeting;
    context_.withState([&](JobState &s) {
        meeting = std::move(s.meeting);
        s.meeting.reset();
    });
    if (!meeting) // a cancel came in between
        return context_.out.emitError(c.id, errorCode::notRecording, "no meeting is being transcribed");
    const Finalize options = Finalize::from(c.member("finalize"));
    context_.startJob(c.id, meeting->gen, [this, id = c.id, meeting = *meeting, options](std::stop_token) {
        finishMeeting(id, meeting, options);
    });
}

void MeetingCommands::finishMeeting(const std::optional<std::string> &id, const JobState::Meeting &meeting,
                                    const Finalize &options) {
    const auto started = context_.clock.now();
    const MeetingLive::Result result = meeting.live->finish();
    // A "cancel" raises the generation before it sets the stop flag; the generation is checked
    // again as the result is sent.
    if (!context_.current(meeting.gen) || meeting.stop->stopped())
        return;
    const auto final = context_.services.textStores->finalText(result.text, options);
    json pieces = json::array();
    for (const auto &piece : result.pieces)
        if (!piece.result.transcript.text.empty())
            pieces.push_back(livePieceJson(piece));
    json fields = {{"raw", result.text},
                   {"text", final.text},
                   {"termChanges", final.changes},
                   {"audioSeconds", result.seconds},
                   {"readyAfterStop", std::chrono::duration<double>(context_.clock.now() - started).count()},
                   {"pieces", std::move(pieces)},
                   {"startedId", textOrNull(meeting.id)}};
    if (meeting.record) {
        fields["ticks"] = meeting.live->ticks();
        fields["cuts"] = meeting.live->cuts();
    }
    context_.finishJob(meeting.gen, "meetingLiveResult", id, std::move(fields));
}

void MeetingCommands::liveReplay(const Command &c) {
    const auto path = c.string("path");
    const json *ticks = c.member("ticks");
    bool ticksValid = ticks && ticks->is_array();
    if (ticksValid)
        for (const auto &tick : *ticks)
            ticksValid = ticksValid && tick.is_number();
    if (!path || !ticksValid) {
        context_.out.emitError(c.id, errorCode::badCommand,
                               "meetingLive.replay needs \"path\" and \"ticks\"");
        return;
    }
    if (!context_.requireModel(c) || !context_.requireIdle(c, true))
        return;
    std::vector<int64_t> counts;
    for (const auto &tick : *ticks)
        counts.push_back(saturatedInteger(tick).value_or(0));
    const auto engine = context_.withState([](JobState &s) { return s.engine; });
    // A "cancel" sets the flag and stops the loop: the replay then ends without a report.
    const auto stop = std::make_shared<StopFlag>();
    const int64_t generation = context_.takeJobSlot(c.id, stop);
    context_.startJob(
        c.id, generation,
        [this, id = c.id, generation, file = *path, counts, engine, stop](std::stop_token ending) {
            runReplay(id, generation, file, counts, engine, *stop, ending);
        });
}

namespace {

// How often a replay waiting for its ticks looks whether it was cancelled.
constexpr auto replayCancelCheck = std::chrono::milliseconds(50);

// The samples as the live meeting reads the finished file: the reading the replay checks.
std::vector<float> replayGrowingReaderSamples(const std::string &path) {
    GrowingWavSource source(path);
    source.start();
    const int64_t count = source.stop();
    return source.samples(0, count);
}

} // namespace

void MeetingCommands::runReplay(const std::optional<std::string> &id, int64_t generation,
                                const std::string &file, const std::vector<int64_t> &counts,
                                std::shared_ptr<Engine> engine, const StopFlag &cancelled,
                                std::stop_token ending) {
    if (const auto refusal = readRefusal(file))
        throw std::runtime_error(*refusal);
    // The replay reads the samples as they stand, at 16 kHz: another rate or more channels would
    // give a longer meeting of the wrong words.
    if (!isSixteenKHzMono(announcedFormat(file))) {
        context_.finishJobWithError(generation, id, errorCode::badFormat,
                                    "meetingLive.replay needs a 16 kHz mono file");
        return;
    }
    const std::vector<float> read = replayReaderSamples(file);
    bool matches = false;
    try {
        matches = replayGrowingReaderSamples(file) == read;
    } catch (const std::exception &) {
        // A file the live meeting would refuse: it cannot read it as the platform does.
    }
    const auto source = context_.services.makeReplaySource(read, counts);
    const auto loop = context_.services.makeLiveLoop(std::move(engine), source);
    context_.withState([&](JobState &s) {
        if (s.fileJob && s.fileJob->generation == generation)
            s.fileJob->live = loop;
    });

    std::mutex mutex;
    std::condition_variable_any exhausted;
    bool ticksUsed = false;
    source->setExhaustionCallback([&] {
        std::lock_guard lock(mutex);
        ticksUsed = true;
        exhausted.notify_all();
    });
    try {
        loop->start();
    } catch (...) {
        // Nothing would poll the source: waiting for its ticks would hold the job slot for ever.
        source->setExhaustionCallback(nullptr);
        throw;
    }
    {
        // One tick per poll of the loop: a long list takes long, and a "cancel" must end the wait.
        std::unique_lock lock(mutex);
        while (!exhausted.wait_for(lock, ending, replayCancelCheck, [&] { return ticksUsed; }) &&
               !ending.stop_requested() && !cancelled.stopped()) {
        }
    }
    source->setExhaustionCallback(nullptr);
    if (ending.stop_requested() || cancelled.stopped()) {
        loop->cancel();
        return;
    }
    const LiveLoop::Result result = loop->finish();
    context_.finishJob(generation, "liveReplay", id,
                       {{"raw", result.raw},
                        {"seconds", result.seconds},
                        {"cuts", source->cuts()},
                        {"readerMatchesAVAudioFile", matches},
                        {"allAtOnceUpTo", HarkenerCore::LiveHarkener::allAtOnceUpTo()}});
}

} // namespace harkener
