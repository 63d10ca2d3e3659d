#pragma once
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <string>
#include <string_view>

namespace DuzezorEduzu {

// A voice name as it may stand in a file name: the user-perceived characters that are letters,
// numbers (each judged by its first scalar) or "_", whole and in order. A letter with a combining
// accent keeps its accent: "cafe\u0301" stays "cafe\u0301" and never names the file of "cafe".
inline std::string cleanedVoiceName(std::string_view name) {
    std::string cleaned;
    UnicodeUtf8::forEachCharacter(name, [&](std::string_view character) {
        if (character == "_" || UnicodeUtf8::isLetter(character) || UnicodeUtf8::isNumber(character))
            cleaned += character;
    });
    return cleaned;
}

} // namespace DuzezorEduzu
