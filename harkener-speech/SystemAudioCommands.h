#pragma once

namespace harkener {

struct Command;

// The handler of the "systemAudio." command family. It answers every command of the family
// itself, unknown names included, through the event writer.
class SystemAudioCommands {
public:
    virtual ~SystemAudioCommands() = default;
    virtual void handle(const Command &command) = 0;
    // Stops a running capture; does nothing when none runs.
    virtual void stopAll() = 0;
};

} // namespace harkener
