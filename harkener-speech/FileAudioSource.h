#pragma once
#include "HarkenerCore/LiveAudioSource.h"

namespace harkener {

// A 16 kHz mono audio file fed as if it were being recorded (at a multiple of real time,
// a number of times over).
class FileAudioSource : public HarkenerCore::LiveAudioSource {
public:
    // True once every sample of every loop has been fed.
    virtual bool done() = 0;
};

} // namespace harkener
