#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/Engine.h"
#include "harkener-speech/FileAudioSource.h"
#include "harkener-speech/LiveLoop.h"
#include "harkener-speech/MeetingLive.h"
#include "harkener-speech/ReplaySource.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace harkener {

// How the handler makes the sources and loops its jobs run on. Each throws
// std::exception with the description when the thing cannot be made.

// The live transcription loop of a dictation or file replay over the engine and a source.
using LiveLoopFactory = std::function<std::shared_ptr<LiveLoop>(
    std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source)>;

// The microphone, also written to `recordingFile` when given. The level callbacks run on the
// audio thread for each input buffer, the level first; peaks only when a 10 ms slice completed.
// `onFailure` learns once per recording, with the source's failure() text, that the capture ended
// on its own or the recording file failed while it recorded; never after the source's stop
// returns, and it must not start or stop the source.
using RecorderFactory = std::function<std::shared_ptr<HarkenerCore::LiveAudioSource>(
    std::optional<std::filesystem::path> recordingFile, std::function<void(float level)> onLevel,
    std::function<void(const std::vector<float> &peaks)> onPeaks,
    std::function<void(const std::string &failure)> onFailure)>;

// A 16 kHz mono file fed at `speed` times real time, `loops` times over.
using FileSourceFactory =
    std::function<std::shared_ptr<FileAudioSource>(const std::filesystem::path &file, double speed, int loops,
                                                   std::optional<std::filesystem::path> recordingFile)>;

// A 16-bit mono 16 kHz WAV file that another program is still writing.
using GrowingWavFactory =
    std::function<std::shared_ptr<HarkenerCore::LiveAudioSource>(const std::filesystem::path &file)>;

// The live-meeting loop; `onPiece` receives every piece whose text is not empty, `onFailure` the
// description of a failure that ended the loop while it ran (both from the loop's threads).
using MeetingLiveFactory = std::function<std::shared_ptr<MeetingLive>(
    std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source,
    std::function<void(const LivePiece &)> onPiece, std::function<void(const std::string &)> onFailure)>;

} // namespace harkener
