#pragma once
#include "harkener-speech/Factories.h"

namespace harkener {

// The transcription core's live loop, microphone recorder and file replay behind the service's
// interfaces, as Services::defaults() hands them out.
LiveLoopFactory liveLoopFactory();
RecorderFactory recorderFactory();
FileSourceFactory fileSourceFactory();

} // namespace harkener
