#pragma once
#include "harkener-speech/Accessibility.h"
#include "harkener-speech/Diarizer.h"
#include "harkener-speech/DictationService.h"
#include "harkener-speech/Engine.h"
#include "harkener-speech/Factories.h"
#include "harkener-speech/Microphone.h"
#include "harkener-speech/SystemAudioCommands.h"
#include "harkener-speech/TextStores.h"
#include "platform/sys/Sleeper.h"

#include <functional>
#include <memory>

namespace harkener {

// The components the command handler works through. Tests pass scripted fakes.
struct Services {
    EngineFactory makeEngine;
    std::shared_ptr<TextStores> textStores;
    std::shared_ptr<DictationService> dictation;
    std::shared_ptr<SystemAudioCommands> systemAudio;
    std::shared_ptr<Microphone> microphone;
    std::shared_ptr<Accessibility> accessibility;
    std::shared_ptr<Diarizer> diarizer;
    LiveLoopFactory makeLiveLoop;
    RecorderFactory makeRecorder;
    FileSourceFactory makeFileSource;
    GrowingWavFactory makeGrowingWavSource;
    MeetingLiveFactory makeMeetingLive;
    ReplaySourceFactory makeReplaySource;
    // Runs before each job task starts; throws as the system does when it refuses a thread (tests).
    std::function<void()> beforeTask;
    // Waits between the polls of a file replay (tests pass a manual clock).
    platform::sys::Sleeper *sleeper = &platform::sys::threadSleeper();

    // What the process uses: the real components where the service has them, and ones that
    // refuse their work with "not available in this build" where it has not.
    static Services defaults();
};

} // namespace harkener
