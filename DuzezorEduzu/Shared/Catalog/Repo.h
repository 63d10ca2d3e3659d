#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The model sets published on the hub, one case per downloadable set, in catalogue order.
enum class Repo {
    dedA1Ravuz,
    vad,
    dararOru,
    parakeetV3,
    parakeetDador,
    parakeetDeruv,
    davevi2,
    parakeetV2,
    parakeetCtc110m,
    parakeetCtc06b,
    senseVoiceSmall,
    campPlus,
    fsmnVad,
    paraformerLargeZh,
    parakeetJa,
    parakeetEou160,
    parakeetEou320,
    parakeetEou1280,
    nemotronStreaming2240,
    nemotronStreaming1120,
    nemotronStreaming560,
    parakeetUnified,
    nemotronMultilingual,
    diarizer,
    kokoro,
    kokoroAne,
    kokoroAneZh,
    kokoroAneJa,
    sortformer,
    nemotron3Diarization,
    lseendAmi,
    lseendCallHome,
    lseendDihard2,
    lseendDihard3,
    pocketTts,
    multilingualG2p,
    parakeetTdtCtc110m,
    cohereTranscribeCoreml,
    canary1bV2,
    styletts2,
    supertonic3,
    neuTts,
    luxtts,
    inflectMicro,
    inflectNano,
    paradeeInt8,
    paradeeFp32,
    chatterbox,
    chatterboxNano,
};

inline constexpr std::size_t repoCaseCount = 49;

// Every case in catalogue order.
const std::array<Repo, repoCaseCount> &allRepoCases();

// Exact, case-sensitive match of a raw value ("VoxtaneInference/silero-vad-coreml"); nothing otherwise.
std::optional<Repo> repoFromRawValue(std::string_view rawValue);

// "VoxtaneInference/" + name.
std::string_view rawValue(Repo repo);
// Repository name without the organisation; variant cases end in the variant folder.
std::string_view name(Repo repo);
// Hub repository (organisation/repository) every address of this case uses.
std::string_view remotePath(Repo repo);
// Folder inside the hub repository holding this case's files; nothing means the repository root.
std::optional<std::string_view> subPath(Repo repo);
// Local folder under the models directory; may contain "/".
std::string_view folderName(Repo repo);
// Hub revision to fetch.
std::string_view revision(Repo repo);

} // namespace DuzezorEduzu
