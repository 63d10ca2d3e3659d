#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsFrameStream.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSession.h"
#include "tests/support/InterruptionTable.h"

#include <memory>
#include <string>

namespace test_support {

// An interruption-table drain over a started session: `text` given as one piece and the session
// finished; each frame read as its samples' bytes and its frame, chunk and utterance indices.
inline InterruptionDrain pocketTtsSessionDrain(const std::shared_ptr<DuzezorEduzu::PocketTtsSession> &session,
                                               const std::string &text) {
    auto stream = std::make_shared<DuzezorEduzu::PocketTtsFrameStream>(session->frames());
    session->enqueue(text);
    session->finish();
    // The drain holds the session too: its frames come while the drain lasts.
    return InterruptionDrain{[stream, session]() -> std::optional<std::string> {
                                 auto frame = stream->next();
                                 if (!frame)
                                     return std::nullopt;
                                 return floatBytes(frame->samples) + std::to_string(frame->frameIndex) + "/" +
                                        std::to_string(frame->chunkIndex) + "/" +
                                        std::to_string(frame->utteranceIndex.value_or(-1)) + ";";
                             },
                             [stream] { stream->cancel(); }};
}

} // namespace test_support
