#include "harkener-speech/Services.h"

#include "harkener-speech/Dictation/HotKeyDictation.h"
#include "harkener-speech/EngineAdapter.h"
#include "harkener-speech/FileTextStores.h"
#include "harkener-speech/LiveComponents.h"
#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "harkener-speech/Meetings/LocalDiarizer.h"
#include "harkener-speech/Meetings/MeetingLiveLoop.h"
#include "harkener-speech/Meetings/ScriptedReplaySource.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/SystemAudio/PulseSystemAudioCommands.h"
#include "platform/audio/DefaultInput.h"
#include "platform/desktop/AccessibilityTrust.h"
#include "platform/desktop/Desktop.h"
#include "platform/sys/RunLoop.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace harkener {

namespace {

// Linux asks no permission for the microphone; a missing device shows when recording starts.
class LinuxMicrophone final : public Microphone {
public:
    std::string status() override { return "authorized"; }
    bool requestPermission() override { return true; }
};

// Trusted when the display takes synthetic keys and the accessibility bus answers.
class DesktopAccessibility final : public Accessibility {
public:
    bool isTrusted(bool prompt) override { return platform::desktop::accessibilityTrusted(prompt); }
};

} // namespace

Services Services::defaults() {
    Services s;
    s.makeEngine = [](const std::filesystem::path &modelDir, const std::filesystem::path &vadFile) {
        return std::make_shared<EngineAdapter>(modelDir, vadFile);
    };
    static const auto textStores = std::make_shared<FileTextStores>(); // one for the whole process
    s.textStores = textStores;
    s.systemAudio = std::make_shared<PulseSystemAudioCommands>(Out::shared());
    s.microphone = std::make_shared<LinuxMicrophone>();
    s.accessibility = std::make_shared<DesktopAccessibility>();
    s.diarizer = std::make_shared<LocalDiarizer>();
    s.makeLiveLoop = liveLoopFactory();
    s.makeRecorder = recorderFactory();
    s.makeFileSource = fileSourceFactory();
    s.makeGrowingWavSource =
        [](const std::filesystem::path &file) -> std::shared_ptr<HarkenerCore::LiveAudioSource> {
        return std::make_shared<GrowingWavSource>(file);
    };
    s.makeMeetingLive =
        [](std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source,
           std::function<void(const LivePiece &)> onPiece,
           std::function<void(const std::string &)> onFailure) -> std::shared_ptr<MeetingLive> {
        return std::make_shared<MeetingLiveLoop>(std::move(engine), std::move(source), std::move(onPiece),
                                                 std::move(onFailure));
    };
    // Without a display the dictation runs on stand-ins: no chord, Escape, paste or field.
    s.dictation = std::make_shared<HotKeyDictation>(
        HotKeyDictation::Parts{platform::sys::RunLoop::main(),
                               Out::shared(),
                               s.textStores,
                               s.microphone,
                               platform::desktop::Desktop::forDisplay(platform::sys::RunLoop::main()),
                               s.makeLiveLoop,
                               s.makeRecorder,
                               s.makeFileSource,
                               [] { return platform::audio::defaultInputName(); },
                               {},
                               nullptr});
    s.makeReplaySource = [](std::vector<float> samples,
                            std::vector<int64_t> counts) -> std::shared_ptr<ReplaySource> {
        return std::make_shared<ScriptedReplaySource>(std::move(samples), std::move(counts));
    };
    return s;
}

} // namespace harkener
