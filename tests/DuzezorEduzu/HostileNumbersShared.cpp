#include "tests/DuzezorEduzu/HostileNumbersShared.h"

#include "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"
#include "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"
#include "DuzezorEduzu/Shared/Download/DownloadError.h"
#include "DuzezorEduzu/Shared/Download/FileDownloader.h"
#include "DuzezorEduzu/Shared/Download/HFTreeLister.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/StreamingDownloadDelegate.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"
#include "platform/coreml/MLModel.h"
#include "platform/net/URLError.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/NumberCheck.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/SileroModelFixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace duzezoreduzu_hostile_shared {

namespace {

using namespace DuzezorEduzu;
using test_support::LocalHub;
using test_support::hostile::finiteResult;
using test_support::hostile::HeaderRows;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

using SharedRowProbe = std::function<Outcome(const HostileValue &)>;

// The rows of one header of this file.

void writeSharedRowFile(const std::filesystem::path &file, const void *bytes, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(bytes), static_cast<std::streamsize>(size));
}

// --- Retries: every call is made where the first two attempts fail with an error that is tried again and
// the third succeeds. A call makes min(max(maxAttempts, 1), 3) attempts and succeeds exactly when it makes
// three; fewer end with the last attempt's own failure.
constexpr int retriedFailures = 2;

Outcome afterTwoRetriedFailures(int maxAttempts, const std::function<void()> &call,
                                const std::function<std::size_t()> &attemptsMade) {
    const std::size_t expected = static_cast<std::size_t>(std::clamp(maxAttempts, 1, retriedFailures + 1));
    try {
        call();
    } catch (const std::exception &) {
        if (expected <= retriedFailures && attemptsMade() == expected)
            return sound();
        throw;
    }
    if (attemptsMade() != expected)
        return unsound("succeeded after " + std::to_string(attemptsMade()) + " attempts, allowed " +
                       std::to_string(expected));
    return sound();
}

// A backoff that overflows the clock once doubled, and one past it already.
const std::vector<double> backoffsPastTheClock = {9.0e9, 9.3e9, 1e300};

void retryPolicyRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/RetryPolicy.h"};
    const auto run = [](int maxAttempts, double minBackoff) {
        auto attempts = std::make_shared<std::size_t>(0);
        return afterTwoRetriedFailures(
            maxAttempts,
            [=] {
                platform::sys::ManualClock clock(true);
                const AppLogger logger("hostile-retry");
                const std::function<int(int)> operation = [attempts](int attempt) {
                    ++*attempts;
                    if (attempt <= retriedFailures)
                        throw platform::net::URLError(platform::net::URLError::Code::timedOut);
                    return attempt;
                };
                if (RetryPolicy::withRetry<int>("hostile", maxAttempts, minBackoff, logger, operation, {}, clock) !=
                    retriedFailures + 1)
                    throw std::logic_error("the operation's result was not handed back");
            },
            [attempts] { return *attempts; });
    };
    const std::string check = "RetryPolicy::run (at least one attempt; minBackoff a clock duration)";
    h.add("withRetry(maxAttempts)", "maxAttempts", check, NumberKind::int32,
          [run](const HostileValue &v) { return run(v.as<int>(), 0.001); });
    h.add(
        "withRetry(minBackoff)", "minBackoff", check, NumberKind::float64,
        [run](const HostileValue &v) { return run(retriedFailures + 1, v.as<double>()); }, backoffsPastTheClock);
}

// --- The hub's single-file calls, each against a file of its own whose first two requests answer 503.
struct SharedHubRows {
    SharedHubRows(LocalHub &hub, std::filesystem::path scratch) : hub(hub), scratch(std::move(scratch)) {}

    LocalHub &hub;
    std::filesystem::path scratch;
    platform::sys::ManualClock retryClock{true};
    platform::sys::ManualClock watchdogClock{false};
    int files = 0;
    static constexpr const char *repo = "VoxtaneInference/hostile-shared";
    static constexpr std::size_t fileBytes = 1000;

    // A fresh file (its URL path), served after `failures` answers of 503.
    std::string freshFile(int failures) {
        const std::string name = "f" + std::to_string(files++) + ".bin";
        hub.addFile(repo, name, std::string(fileBytes, 'h'));
        std::vector<LocalHub::Fault> faults(static_cast<std::size_t>(failures));
        for (auto &fault : faults)
            fault.status = 503;
        hub.script(LocalHub::resolvePath(repo, "main", name), faults);
        return name;
    }
    std::string url(const std::string &name) const {
        return hub.baseURL() + LocalHub::resolvePath(repo, "main", name);
    }
    std::size_t requestsFor(const std::string &name) const {
        return hub.requestsFor(LocalHub::resolvePath(repo, "main", name)).size();
    }
    FileDownloader::Timing timing() { return {&retryClock, &watchdogClock}; }
};

Outcome fileOfHubSize(const std::filesystem::path &file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size != SharedHubRows::fileBytes)
        return unsound(file.filename().string() + " holds " + (error ? error.message() : std::to_string(size)) +
                       " bytes");
    return sound();
}

// The retried calls: each takes maxAttempts and minBackoff and fetches the named file.
using RetriedHubCall = std::function<void(SharedHubRows &, const std::string &file, int, double)>;

void retriedHubRows(HeaderRows h, const std::shared_ptr<SharedHubRows> &state, const std::string &function,
                    const std::string &check, const RetriedHubCall &call) {
    const auto run = [state, call](int maxAttempts, double minBackoff) {
        const std::string file = state->freshFile(retriedFailures);
        return afterTwoRetriedFailures(
            maxAttempts, [&] { call(*state, file, maxAttempts, minBackoff); },
            [&] { return state->requestsFor(file); });
    };
    h.add(function + "(maxAttempts)", "maxAttempts", check, NumberKind::int32,
          [run](const HostileValue &v) { return run(v.as<int>(), 0.001); });
    h.add(
        function + "(minBackoff)", "minBackoff", check, NumberKind::float64,
        [run](const HostileValue &v) { return run(retriedFailures + 1, v.as<double>()); }, backoffsPastTheClock);
}

platform::net::HttpRequest hubRequest(const SharedHubRows &state, const std::string &file) {
    platform::net::HttpRequest request;
    request.url = state.url(file);
    return request;
}

void fileDownloaderRows(std::vector<NumberInput> &rows, const std::shared_ptr<SharedHubRows> &state) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/FileDownloader.h"};
    const std::string check = "RetryPolicy::run, through the downloader";
    retriedHubRows(h, state, "download", check,
                   [](SharedHubRows &s, const std::string &file, int maxAttempts, double minBackoff) {
                       const auto partial = s.scratch / (file + ".partial");
                       const auto done = FileDownloader::download(
                           hubRequest(s, file), file, SharedHubRows::fileBytes, partial, {}, maxAttempts,
                           minBackoff, DownloadConfig::defaultConfig(), std::nullopt, {}, s.timing());
                       if (const auto outcome = fileOfHubSize(done); outcome.kind != Outcome::Kind::sound)
                           throw std::logic_error(outcome.text);
                   });
    retriedHubRows(h, state, "fetchData", check,
                   [](SharedHubRows &s, const std::string &file, int maxAttempts, double minBackoff) {
                       const auto bytes =
                           FileDownloader::fetchData(s.url(file), file, maxAttempts, minBackoff, std::nullopt, {},
                                                     s.timing());
                       if (bytes.size() != SharedHubRows::fileBytes)
                           throw std::logic_error("fetched " + std::to_string(bytes.size()) + " bytes");
                   });

    // The size a file must have: below 1 it is not checked; any other size than the file's is refused as
    // an invalid artifact, and nothing of the transfer is kept.
    const auto sizeJudged = [](std::int64_t expectedSize, const std::function<void()> &call,
                               const std::filesystem::path &kept) {
        const bool matches = expectedSize < 1 || expectedSize == static_cast<std::int64_t>(SharedHubRows::fileBytes);
        try {
            call();
        } catch (const DownloadError &error) {
            if (matches || error.kind() != DownloadError::Case::invalidArtifact ||
                std::string(error.what()).find("size mismatch") == std::string::npos)
                throw;
            if (!kept.empty() && std::filesystem::exists(kept))
                return unsound("the refused transfer is kept");
            return sound();
        }
        return matches ? sound() : unsound("a file of another size accepted");
    };
    h.add("download(expectedSize)", "expectedSize", "validateDownloadedArtifact (below 1: not checked)",
          NumberKind::int64, [state, sizeJudged](const HostileValue &v) {
              const std::string file = state->freshFile(0);
              const auto partial = state->scratch / (file + ".partial");
              return sizeJudged(
                  v.as<std::int64_t>(),
                  [&] {
                      const auto done = FileDownloader::download(
                          hubRequest(*state, file), file, v.as<std::int64_t>(), partial, {}, 1, 0,
                          DownloadConfig::defaultConfig(), std::nullopt, {}, state->timing());
                      if (const auto outcome = fileOfHubSize(done); outcome.kind != Outcome::Kind::sound)
                          throw std::logic_error(outcome.text);
                  },
                  partial);
          });
    h.add("validateDownloadedArtifact(expectedSize)", "expectedSize",
          "validateDownloadedArtifact (below 1: not checked)", NumberKind::int64,
          [state, sizeJudged](const HostileValue &v) {
              const auto file = state->scratch / "artifact.bin";
              const std::string bytes(SharedHubRows::fileBytes, 'a');
              writeSharedRowFile(file, bytes.data(), bytes.size());
              return sizeJudged(
                  v.as<std::int64_t>(),
                  [&] {
                      FileDownloader::validateDownloadedArtifact(file, std::nullopt, "artifact.bin",
                                                                 v.as<std::int64_t>());
                  },
                  {});
          });
}

void modelHubFetchRows(std::vector<NumberInput> &rows, const std::shared_ptr<SharedHubRows> &state) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/ModelHub.h"};
    const std::string check = "RetryPolicy::run, through the downloader";
    retriedHubRows(h, state, "fetchFile", check,
                   [](SharedHubRows &s, const std::string &file, int maxAttempts, double minBackoff) {
                       const auto bytes =
                           ModelHub::fetchFile(s.url(file), file, maxAttempts, minBackoff,
                                               HubFileCheck::ofBytes([](std::string_view) {}), {{}, s.timing()});
                       if (bytes.size() != SharedHubRows::fileBytes)
                           throw std::logic_error("fetched " + std::to_string(bytes.size()) + " bytes");
                   });
    retriedHubRows(h, state, "fetchFileTo", check,
                   [](SharedHubRows &s, const std::string &file, int maxAttempts, double minBackoff) {
                       const auto destination = s.scratch / file;
                       const auto stored =
                           ModelHub::fetchFileTo(s.url(file), file, destination, maxAttempts, minBackoff,
                                                 HubFileCheck::ofBytes([](std::string_view) {}), {{}, s.timing()});
                       if (stored != SharedHubRows::fileBytes)
                           throw std::logic_error("stored " + std::to_string(stored) + " bytes");
                       if (const auto outcome = fileOfHubSize(destination); outcome.kind != Outcome::Kind::sound)
                           throw std::logic_error(outcome.text);
                   });
    retriedHubRows(h, state, "fetchFileInto", check,
                   [](SharedHubRows &s, const std::string &file, int maxAttempts, double minBackoff) {
                       const auto destination = s.scratch / file;
                       if (!ModelHub::fetchFileInto(s.url(file), file, destination, maxAttempts, minBackoff, {},
                                                    [] { return true; }, {{}, s.timing()}))
                           throw std::logic_error("an accepted file was not placed");
                       if (const auto outcome = fileOfHubSize(destination); outcome.kind != Outcome::Kind::sound)
                           throw std::logic_error(outcome.text);
                   });
}

// The listing of the hub's repository through the standard fetch.
void treeListerRows(std::vector<NumberInput> &rows, const std::shared_ptr<SharedHubRows> &state) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/HFTreeLister.h"};
    h.add("fetch(timeoutSeconds)", "timeoutSeconds", "HFTreeLister::fetch (a duration, or forever)",
          NumberKind::float64, [state](const HostileValue &v) {
              if (state->files == 0)
                  state->freshFile(0);
              const auto fetch = HFTreeLister::fetch(ModelHub::session(), {}, v.as<double>());
              const auto [body, head] =
                  fetch(state->hub.baseURL() + LocalHub::treePath(SharedHubRows::repo, "main"));
              if (head.statusCode != 200 || body.empty())
                  return unsound("listing answered " + std::to_string(head.statusCode));
              return sound();
          });
}

// --- The delegate of one streamed transfer, driven as the transfer drives it.
void streamingDelegateRows(std::vector<NumberInput> &rows, const std::shared_ptr<SharedHubRows> &state) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Download/StreamingDownloadDelegate.h"};
    const auto readBack = [](const std::filesystem::path &file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // Four bytes are on disk and the server resumes at byte 4 of 10: only a resume offset of 4 lines up;
    // any other is refused and the bytes on disk stay as they were.
    h.add("StreamingDownloadDelegate(resumeOffset)", "resumeOffset",
          "didReceiveResponse (the resumed range must start where the file ends)", NumberKind::int64,
          [state, readBack](const HostileValue &v) {
              const auto file = state->scratch / "resumed.partial";
              writeSharedRowFile(file, "abcd", 4);
              StreamingDownloadDelegate delegate(file, v.as<std::int64_t>(), "resumed", 0, 0, {}, {});
              std::stop_source task;
              delegate.attach(task);
              platform::net::HttpResponseHead head;
              head.statusCode = 206;
              head.headers.set("Content-Range", "bytes 4-9/10");
              head.expectedContentLength = 6;
              const bool lines = v.as<std::int64_t>() == 4;
              if (delegate.didReceiveResponse(head) != lines)
                  return unsound(lines ? "the matching resume refused" : "a resume at another offset taken");
              if (lines)
                  delegate.didReceiveData("efghij", 6);
              try {
                  delegate.didComplete(nullptr, head);
              } catch (const DownloadError &error) {
                  if (lines || error.kind() != DownloadError::Case::invalidArtifact)
                      throw;
              }
              const std::string kept = readBack(file);
              if (kept != (lines ? "abcdefghij" : "abcd"))
                  return unsound("the file holds \"" + kept + "\"");
              return sound();
          });

    // One watchdog window in which 100 bytes arrive: a stall exactly when the watchdog is on (at least
    // one byte in a positive window) and fewer bytes than the floor arrived.
    const auto window = [state](std::int64_t minStallBytes, double stallWindow) {
        const auto file = state->scratch / "watched.partial";
        StreamingDownloadDelegate delegate(file, 0, "watched", minStallBytes, stallWindow, {}, {});
        std::stop_source task;
        delegate.attach(task);
        platform::net::HttpResponseHead head;
        head.statusCode = 200;
        head.expectedContentLength = 100;
        delegate.didReceiveResponse(head);
        const std::string bytes(100, 'w');
        delegate.didReceiveData(bytes.data(), bytes.size());
        const bool enabled = minStallBytes >= 1 && stallWindow > 0;
        if (delegate.watchdogEnabled() != enabled)
            return unsound("the watchdog is " + std::string(enabled ? "off" : "on"));
        if (enabled)
            delegate.checkStall();
        const bool stalls = enabled && minStallBytes > 100;
        if (task.stop_requested() != stalls)
            return unsound(stalls ? "a stall not cancelled" : "a transfer cancelled without a stall");
        try {
            delegate.didComplete(nullptr, head);
        } catch (const DownloadError &error) {
            if (!stalls || error.kind() != DownloadError::Case::stalled)
                throw;
            const std::string text = error.what();
            if (text.find("nan") != std::string::npos || text.find("-9223372036854775808") != std::string::npos)
                return unsound("the stall reads " + text);
            return sound();
        }
        return stalls ? unsound("a stalled transfer completed") : sound();
    };
    HeaderRows configCheck{rows, "DuzezorEduzu/Shared/Download/DownloadConfigCheck.h"};
    configCheck.add("checkStallWindow(stallWindow)", "stallWindow", "checkStallWindow (NaN)", NumberKind::float64,
                    [](const HostileValue &v) {
                        checkStallWindow(v.as<double>(), platform::sys::NumberCheck("hostile window"));
                        return std::isnan(v.as<double>()) ? unsound("NaN let through") : sound();
                    });
    const std::string check = "comparison only (the watchdog is on for a floor of at least 1 in a window above 0)";
    h.add("StreamingDownloadDelegate(minStallBytes)", "minStallBytes", check, NumberKind::int64,
          [window](const HostileValue &v) { return window(v.as<std::int64_t>(), 1.0); }, {100, 101});
    h.add("StreamingDownloadDelegate(stallWindow)", "stallWindow",
          "StreamingDownloadDelegate constructor (NaN), then comparison only", NumberKind::float64,
          [window](const HostileValue &v) { return window(1000, v.as<double>()); });
}

// --- Shared/Audio: the disk-backed source copies four samples at hostile offsets and counts into eight
// slots; what is copied must be the samples at the offset, the rest left as it was.
Outcome diskCopyFromOffset(const std::filesystem::path &folder, std::int64_t offset, std::int64_t count) {
    const std::vector<float> samples = {1, 2, 3, 4};
    const auto file = folder / "samples.raw";
    writeSharedRowFile(file, samples.data(), samples.size() * sizeof(float));
    const auto source = DiskBackedAudioSampleSource::map(file);
    std::vector<float> destination(8, -1.0f);
    source.copySamples(destination.data(), offset, count);
    const std::int64_t from = std::max<std::int64_t>(offset, 0);
    const std::int64_t copied = count <= 0 || from >= 4 ? 0 : std::min<std::int64_t>(4 - from, count);
    for (std::size_t i = 0; i < destination.size(); ++i) {
        const auto slot = static_cast<std::int64_t>(i);
        const float expected = slot < copied ? samples[static_cast<std::size_t>(from + slot)] : -1.0f;
        if (destination[i] != expected)
            return unsound("slot " + std::to_string(i) + " holds " + std::to_string(destination[i]));
    }
    return sound();
}

void diskSourceRows(std::vector<NumberInput> &rows, const std::filesystem::path &scratch) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Audio/DiskBackedAudioSampleSource.h"};
    const std::string check = "copyRange (clipped to the samples held)";
    h.add("copySamples(offset)", "offset", check, NumberKind::int64,
          [scratch](const HostileValue &v) { return diskCopyFromOffset(scratch, v.as<std::int64_t>(), 3); }, {3, 4});
    h.add("copySamples(count)", "count", check, NumberKind::int64,
          [scratch](const HostileValue &v) { return diskCopyFromOffset(scratch, 1, v.as<std::int64_t>()); },
          {3, 4, 5});

    // Sixteen samples at 16 kHz converted to the target rate: about 16 x rate / 16000 finite samples.
    HeaderRows factory{rows, "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"};
    factory.add("makeDiskBackedSource(targetSampleRate)", "targetSampleRate",
                "makeDiskBackedSource (a rate the converter refuses is named)", NumberKind::int32, [scratch](const HostileValue &v) {
                    const auto wav = scratch / "sixteen.wav";
                    const auto image = AudioWAV::data(std::vector<float>(16, 0.25f), 16000, false);
                    writeSharedRowFile(wav, image.data(), image.size());
                    const auto made = AudioSourceFactory().makeDiskBackedSource(wav, v.as<int>());
                    const auto &source = made.source;
                    std::vector<float> samples(static_cast<std::size_t>(source.sampleCount()));
                    source.copySamples(samples.data(), 0, source.sampleCount());
                    source.cleanup();
                    const double expected = 16.0 * static_cast<double>(v.as<int>()) / 16000.0;
                    if (std::abs(static_cast<double>(samples.size()) - expected) > 1 + expected / 100)
                        return unsound(std::to_string(samples.size()) + " samples for " +
                                       std::to_string(expected));
                    return finiteResult(samples, "samples");
                });
}

// --- The one bound of the mel front ends: any size within it is let through (lower bounds are the callers'),
// any past it refused by name.
void melFrontEndSizeRows(std::vector<NumberInput> &rows) {
    HeaderRows h{rows, "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"};
    const auto bounded = [](int bands, int fftLength) {
        checkMelFrontEndSizes(platform::sys::NumberCheck("hostile mel"), bands, fftLength);
        const long long weights = static_cast<long long>(bands) * (std::max(fftLength, 0) / 2 + 1);
        if (fftLength > melMostFftLength || weights > melMostFilterbankWeights)
            return unsound(std::to_string(weights) + " weights let through");
        return sound();
    };
    const std::string check = "checkMelFrontEndSizes (nFFT at most 2^16, at most 2^22 weights)";
    // 16320 bands of a 512-point transform are the most; 65536 points the longest transform.
    h.add("checkMelFrontEndSizes(bands)", "nMels", check, NumberKind::int32,
          [bounded](const HostileValue &v) { return bounded(v.as<int>(), 512); }, {16320, 16321});
    h.add("checkMelFrontEndSizes(fftLength)", "nFFT", check, NumberKind::int32,
          [bounded](const HostileValue &v) { return bounded(40, v.as<int>()); }, {65536, 65537});
}

// --- VAD: streaming events in seconds, and segments of per-chunk results, on the probability-echoing model.
void vadManagerRows(std::vector<NumberInput> &rows, const std::filesystem::path &sileroModel) {
    HeaderRows h{rows, "DuzezorEduzu/VAD/VadManager.h"};
    const auto detector = [sileroModel] {
        return std::make_unique<VadManager>(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly),
                                            platform::coreml::MLModel::load(sileroModel));
    };
    // A silent chunk then a speech chunk: the start's time is its sample in seconds, rounded to the
    // decimals asked for (unrounded past what a double holds, 0 when the unit exceeds any time).
    h.add("processStreamingChunk(timeResolution)", "timeResolution",
          "streamingEventSeconds (rounded where the scale is a finite number)", NumberKind::int32,
          [detector](const HostileValue &v) {
              const auto vad = detector();
              const auto config = VadSegmentationConfig::defaults();
              const int decimals = v.as<int>();
              const auto silence = vadtest::chunkAudio({0.05f});
              const auto speech = vadtest::chunkAudio({0.95f});
              const auto first = vad->processStreamingChunk(silence, vad->makeStreamState(), config, true, decimals);
              const auto second = vad->processStreamingChunk(speech, first.state, config, true, decimals);
              if (!second.event || !second.event->time)
                  return unsound("no timed speech start");
              const double exact = static_cast<double>(second.event->sampleIndex) / VadManager::sampleRate;
              const double time = *second.event->time;
              if (!std::isfinite(time))
                  return unsound("the start is at " + std::to_string(time) + " s");
              const double halfUnit = 0.5 * std::pow(10.0, -static_cast<double>(decimals));
              if (std::abs(time - exact) > halfUnit + 1e-12 && !(time == 0 && halfUnit > exact))
                  return unsound("the start at " + std::to_string(time) + " s for " + std::to_string(exact));
              return sound();
          },
          {-1, 2, 400});
    // Speech running to the end of a stream: finishing ends it at the last sample, timed as asked.
    h.add("finishStream(timeResolution)", "timeResolution",
          "streamingEventSeconds (rounded where the scale is a finite number)", NumberKind::int32,
          [detector](const HostileValue &v) {
              const auto vad = detector();
              const auto config = VadSegmentationConfig::defaults();
              const int decimals = v.as<int>();
              const auto speech = vadtest::chunkAudio({0.95f}, 4196);
              const auto streamed =
                  vad->processStreamingChunk(speech, vad->makeStreamState(), config, true, decimals);
              const auto finished = vad->finishStream(streamed.state, config, true, decimals);
              if (finished.events.size() != 1 || !finished.events[0].isEnd() || !finished.events[0].time)
                  return unsound("no timed speech end");
              const double time = *finished.events[0].time;
              const double exact = 4196.0 / VadManager::sampleRate;
              const double halfUnit = 0.5 * std::pow(10.0, -static_cast<double>(decimals));
              if (!std::isfinite(time) ||
                  (std::abs(time - exact) > halfUnit + 1e-12 && !(time == 0 && halfUnit > exact)))
                  return unsound("the end at " + std::to_string(time) + " s for " + std::to_string(exact));
              return sound();
          },
          {-1, 2, 400});
    // Ten chunks of speech and five of silence, declared as audio of any length: segments inside it.
    h.add("segmentSpeech(totalSamples)", "totalSamples", "segmentResultsLocked (ranges clamped into the audio)",
          NumberKind::int64, [detector](const HostileValue &v) {
              const auto vad = detector();
              std::vector<VadResult> results;
              for (int i = 0; i < 15; ++i)
                  results.emplace_back(i < 10 ? 0.9f : 0.1f, i < 10, 0.0, VadState::initial());
              const std::int64_t total = v.as<std::int64_t>();
              const double seconds = static_cast<double>(total) / VadManager::sampleRate;
              for (const auto &segment : vad->segmentSpeech(results, total, VadSegmentationConfig::defaults()))
                  if (!std::isfinite(segment.startTime) || !std::isfinite(segment.endTime) ||
                      segment.startTime < 0 || segment.endTime <= segment.startTime || segment.endTime > seconds)
                      return unsound("a segment " + std::to_string(segment.startTime) + " - " +
                                     std::to_string(segment.endTime) + " s in audio of " + std::to_string(seconds));
              return sound();
          },
          {4096, 40960});
}

// --- Enhancement: a stream over the 256-sample delay model (built once, at the first row) takes only the
// model's own block; a stream made returns its input sample for sample.
void enhancementRows(std::vector<NumberInput> &rows, const std::filesystem::path &scratch) {
    HeaderRows h{rows, "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"};
    auto model = std::make_shared<std::shared_ptr<const platform::coreml::MLModel>>();
    h.add("DararOruStream(samplesPerCall)", "samplesPerCall",
          "DararOruStream constructor (positive, then the model's block)", NumberKind::int32,
          [scratch, model](const HostileValue &v) {
              if (!*model)
                  *model = platform::coreml::MLModel::load(
                      test_support::writeDararOruTestModel(scratch, "hostile-delay"));
              const int samplesPerCall = v.as<int>();
              try {
                  DararOruStream stream(*model, samplesPerCall);
                  std::vector<float> input(300);
                  for (std::size_t i = 0; i < input.size(); ++i)
                      input[i] = 0.001f * static_cast<float>(i);
                  auto output = stream.enhance(input, std::vector<float>(input.size(), 0.0f), {});
                  const auto tail = stream.flush({});
                  output.insert(output.end(), tail.begin(), tail.end());
                  if (output != input)
                      return unsound("the delay model's stream changed its input");
              } catch (const std::exception &error) {
                  // The model's block is 256: another count that is positive cannot fit it.
                  if (samplesPerCall >= 1 && samplesPerCall != 256 &&
                      std::string(error.what()).find("samples per call") != std::string::npos)
                      return sound();
                  throw;
              }
              return samplesPerCall == 256 ? sound() : unsound("a stream made for another block than the model's");
          },
          {255, 256, 257});
}

} // namespace

std::vector<NumberInput> sharedHostileInputs(LocalHub &hub, const std::filesystem::path &scratch,
                                             const std::filesystem::path &sileroModel) {
    std::vector<NumberInput> rows;
    auto state = std::make_shared<SharedHubRows>(hub, scratch);
    retryPolicyRows(rows);
    fileDownloaderRows(rows, state);
    modelHubFetchRows(rows, state);
    treeListerRows(rows, state);
    streamingDelegateRows(rows, state);
    diskSourceRows(rows, scratch);
    melFrontEndSizeRows(rows);
    vadManagerRows(rows, sileroModel);
    enhancementRows(rows, scratch);
    return rows;
}

} // namespace duzezoreduzu_hostile_shared
