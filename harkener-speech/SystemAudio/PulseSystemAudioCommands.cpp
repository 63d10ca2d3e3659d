#include "harkener-speech/SystemAudio/PulseSystemAudioCommands.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "harkener-speech/Command.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Rounding.h"
#include "harkener-speech/SystemAudio/ProcessTapCapture.h"
#include "harkener-speech/SystemAudio/PulseSinkMonitor.h"
#include "harkener-speech/SystemAudio/ScreenAudioCapture.h"
#include "platform/crypto/Base64.h"

#include <bit>
#include <cmath>
#include <string>
#include <unistd.h>

namespace harkener {

namespace {

std::string pcmBase64(const std::vector<int16_t> &samples) {
    if constexpr (std::endian::native == std::endian::little)
        return platform::crypto::base64Encode(samples.data(), samples.size() * sizeof(int16_t));
    std::vector<uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const int16_t s : samples) {
        const auto u = static_cast<uint16_t>(s);
        bytes.push_back(static_cast<uint8_t>(u & 0xff));
        bytes.push_back(static_cast<uint8_t>(u >> 8));
    }
    return platform::crypto::base64Encode(bytes.data(), bytes.size());
}

int32_t truncatedPid(const nlohmann::json &value) {
    int64_t whole = 0;
    if (value.is_number_unsigned())
        whole = static_cast<int64_t>(value.get<uint64_t>()); // modular, like the 32-bit cut below
    else
        whole = saturatedInteger(value).value_or(0);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(whole)));
}

} // namespace

SystemAudioBackends SystemAudioBackends::pulse() {
    SystemAudioBackends b;
    b.tapAvailable = [] { return PulseSinkMonitor::hasDefaultSink(); };
    b.makeTap = [] { return std::make_unique<ProcessTapCapture>(); };
    b.makeScreen = [] { return std::make_unique<ScreenAudioCapture>(); };
    return b;
}

std::set<int32_t> systemAudioExcludedPids(const Command &command) {
    std::set<int32_t> pids;
    const nlohmann::json *list = command.member("excludePids");
    if (!list || !list->is_array())
        return pids;
    for (const auto &entry : *list) {
        if (!entry.is_number())
            return {};
        pids.insert(truncatedPid(entry));
    }
    return pids;
}

PulseSystemAudioCommands::PulseSystemAudioCommands(Out &out, SystemAudioBackends backends, int32_t ownPid)
    : out_(out), backends_(std::move(backends)),
      ownPid_(ownPid >= 0 ? ownPid : static_cast<int32_t>(getpid())) {}

PulseSystemAudioCommands::~PulseSystemAudioCommands() {
    stopAll();
}

void PulseSystemAudioCommands::handle(const Command &command) {
    std::lock_guard lock(operation_);
    if (command.cmd == "systemAudio.status") {
        status(command);
    } else if (command.cmd == "systemAudio.start") {
        start(command);
    } else if (command.cmd == "systemAudio.stop") {
        stopLocked();
        out_.emit("systemAudioStopped", command.id, {{"reason", "stopped"}});
    } else {
        out_.emitError(command.id, errorCode::unknownCommand, "unknown command " + command.cmd);
    }
}

void PulseSystemAudioCommands::stopAll() {
    std::lock_guard lock(operation_);
    stopLocked();
}

void PulseSystemAudioCommands::stopLocked() {
    if (tap_)
        tap_->stop();
    tap_.reset();
    if (screen_)
        screen_->stop();
    screen_.reset();
}

void PulseSystemAudioCommands::status(const Command &command) {
    // No permission service guards the sound of other programs here: the primary capture's
    // permission is unknown, and the fallback needs none.
    const bool tap = backends_.tapAvailable();
    out_.emit("systemAudioStatus", command.id,
              {{"status", tap ? "unknown" : "authorized"}, {"method", tap ? "tap" : "screenCapture"}});
}

std::function<void()> PulseSystemAudioCommands::failureHandoff(uint64_t generation) {
    // Called on a capture thread, which `stop` waits for: the work goes to the failures' own thread.
    return [this, generation] { failures_.post([this, generation] { failed(generation); }); };
}

void PulseSystemAudioCommands::failed(uint64_t generation) {
    {
        std::lock_guard lock(operation_);
        if (generation != generation_ || (!tap_ && !screen_))
            return; // that capture was already stopped
        stopLocked();
    }
    out_.emit("systemAudioStopped", std::nullopt, {{"reason", "failed"}});
}

void PulseSystemAudioCommands::start(const Command &command) {
    if (tap_ || screen_) {
        out_.emitError(command.id, errorCode::busy, "system audio already running");
        return;
    }
    int64_t chunkMs = 100;
    if (const nlohmann::json *value = command.member("chunkMs"); value && value->is_number()) {
        const double ms = value->get<double>();
        if (!std::isfinite(ms) || ms >= static_cast<double>(kMaximumChunkMs + 1)) {
            out_.emitError(command.id, errorCode::badCommand,
                           "chunkMs must be a number of milliseconds up to " +
                               std::to_string(kMaximumChunkMs) + " (chunks are at least 10 ms)");
            return;
        }
        chunkMs = ms <= 0 ? 0 : static_cast<int64_t>(ms);
    }
    std::set<int32_t> excluded = systemAudioExcludedPids(command);
    excluded.insert(ownPid_);
    Out &out = out_;
    auto chunker = std::make_shared<SystemAudioChunker>(
        chunkMs, [&out](const std::vector<int16_t> &samples, float peak) {
            out.emit("systemAudio", std::nullopt,
                     {{"pcm", pcmBase64(samples)}, {"peak", roundToFourDecimals(peak)}});
        });
    if (backends_.tapAvailable()) {
        const std::string permission = "unknown";
        auto tap = backends_.makeTap();
        try {
            // Each attempt has a generation of its own: an end the primary reported before its
            // start failed must not stop the fallback.
            tap->start(excluded, chunker, failureHandoff(++generation_));
            tap_ = std::move(tap);
            log("system audio: process tap at " +
                DuzezorEduzu::AudioConverter::formatDecimal(tap_->sourceRate()) + " Hz, permission " +
                permission);
            out_.emit("systemAudioStarted", command.id,
                      {{"status", permission},
                       {"method", "tap"},
                       {"sourceRate", tap_->sourceRate()},
                       {"sampleRate", 16000}});
            return;
        } catch (const std::exception &e) {
            log(std::string("system audio: process tap not available (") + e.what() +
                "), trying screen capture");
        }
    }
    auto screen = backends_.makeScreen();
    try {
        screen->start(excluded, chunker, failureHandoff(++generation_));
        screen_ = std::move(screen);
        out_.emit("systemAudioStarted", command.id,
                  {{"status", "authorized"},
                   {"method", "screenCapture"},
                   {"sourceRate", 48000},
                   {"sampleRate", 16000}});
    } catch (const std::exception &e) {
        out_.emitError(command.id, "systemAudioUnavailable", e.what());
    }
}

} // namespace harkener
