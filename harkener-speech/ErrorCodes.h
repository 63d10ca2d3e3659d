#pragma once
#include <string_view>

// The codes every "error" event carries.
namespace harkener::errorCode {

inline constexpr std::string_view badCommand = "badCommand";
inline constexpr std::string_view unknownCommand = "unknownCommand";
inline constexpr std::string_view notImplemented = "notImplemented";
inline constexpr std::string_view notReady = "notReady";
inline constexpr std::string_view loading = "loading";
inline constexpr std::string_view modelMissing = "modelMissing";
inline constexpr std::string_view busy = "busy";
inline constexpr std::string_view fileMissing = "fileMissing";
inline constexpr std::string_view badFormat = "badFormat";
inline constexpr std::string_view microphoneDenied = "microphoneDenied";
inline constexpr std::string_view microphoneUnavailable = "microphoneUnavailable";
inline constexpr std::string_view notRecording = "notRecording";
inline constexpr std::string_view transcriptionFailed = "transcriptionFailed";
inline constexpr std::string_view diarizationFailed = "diarizationFailed";
inline constexpr std::string_view notEnabled = "notEnabled";
inline constexpr std::string_view notFound = "notFound";
inline constexpr std::string_view dataRoot = "dataRoot";
// The desktop refused the hot key, or the display went away (unsolicited, from the hot-key dictation).
inline constexpr std::string_view desktopUnavailable = "desktopUnavailable";
// An event could not be written (a number that is not finite); this error takes its place.
inline constexpr std::string_view unencodableEvent = "unencodableEvent";

} // namespace harkener::errorCode
