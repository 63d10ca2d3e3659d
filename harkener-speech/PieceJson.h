#pragma once
#include "HarkenerCore/Transcript.h"
#include "harkener-speech/MeetingLive.h"

#include <nlohmann/json.hpp>

namespace harkener {

// The JSON forms of transcribed pieces in the meeting events; times in seconds, rounded to
// milliseconds.

// {"start", "end", "raw", "tokenTimed", "words"} of a piece of a file's timed transcript.
nlohmann::json timedPieceJson(const HarkenerCore::TimedPiece &piece);
// {"start", "end", "raw", "words"} of a live-meeting piece, its words placed in the file.
nlohmann::json livePieceJson(const LivePiece &piece);

} // namespace harkener
