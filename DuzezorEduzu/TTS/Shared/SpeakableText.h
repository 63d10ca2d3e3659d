#pragma once
#include "DuzezorEduzu/TTS/Shared/TTSError.h"

#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The one rule every synthesis family applies at its text entry: a text with nothing to speak (empty,
// only white space, only emoji and the joiners, selectors and modifiers that build them) is refused
// with this error, which names the text, before any model is loaded or run. Families used to answer
// such a text each their own way: silence or noise reported as success, or an error of their own.
class NothingToSpeakError : public TTSError {
public:
    explicit NothingToSpeakError(std::string_view text);
    // The refused text (cut to a short prefix for the message only).
    const std::string &text() const noexcept { return text_; }

private:
    std::string text_;
};

namespace SpeakableText {

// True when some scalar of the text can be spoken: anything but white space, emoji pictographs (not
// the letterlike (c), (r) and TM signs, which readers spell out), emoji modifiers, regional indicators,
// the keycap mark, and invisible format characters. Invalid UTF-8 counts as speakable: the family
// decides what it reads.
bool hasSpeakable(std::string_view text);

// Throws NothingToSpeakError when the text has nothing to speak.
void require(std::string_view text);

} // namespace SpeakableText

} // namespace DuzezorEduzu
