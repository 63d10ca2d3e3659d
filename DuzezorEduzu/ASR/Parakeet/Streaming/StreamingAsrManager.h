#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/audio/PCMBuffer.h"

#include <functional>
#include <string>

namespace DuzezorEduzu {

// The one handle through which a caller drives any chunk-based streaming recogniser. Every operation of
// a conformer runs one at a time; the immediate ones (appendAudio, the setter and the getter) never wait
// for a model. Optional token detail is found with dynamic_cast to the provider interfaces.
class StreamingAsrManager {
public:
    // Called with the whole transcript so far; must be safe to call from any thread and return quickly.
    using PartialTranscriptCallback = std::function<void(const std::string &)>;

    virtual ~StreamingAsrManager() = default;

    // The model family and its chunk length in milliseconds.
    virtual std::string displayName() const = 0;
    // The model set for the configured chunk size from the default cache, downloaded when missing; the
    // caller's stop ends the transfer.
    virtual void loadModels(const ModelHub::CallOptions &options) = 0;
    // Converts to 16 kHz mono and buffers; never decodes. A conversion failure appends nothing.
    virtual void appendAudio(const platform::audio::PCMBuffer &buffer) = 0;
    // Decodes every whole chunk buffered so far and keeps the remainder.
    virtual void processBufferedAudio() = 0;
    // Decodes whatever is still buffered and returns the final transcript.
    virtual std::string finish() = 0;
    // Back to the state right after loading: models, configuration and callbacks stay.
    virtual void reset() = 0;
    // Releases models, tokenizer and caches; never fails.
    virtual void cleanup() = 0;
    // Replaces any earlier callback.
    virtual void setPartialTranscriptCallback(PartialTranscriptCallback callback) = 0;
    // The whole transcript decoded so far, without running a model.
    virtual std::string getPartialTranscript() const = 0;
};

} // namespace DuzezorEduzu
