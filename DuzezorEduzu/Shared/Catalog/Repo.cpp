#include "DuzezorEduzu/Shared/Catalog/Repo.h"

namespace DuzezorEduzu {

namespace {
struct RepoEntry {
    Repo repo;
    std::string_view rawValue;
    std::string_view name;
    std::string_view remotePath;
    std::optional<std::string_view> subPath;
    std::string_view folderName;
    std::string_view revision;
};

constexpr std::string_view kMain = "main";
// The diarizer models are pinned to one commit.
constexpr std::string_view kPinnedDiarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

constexpr std::array<RepoEntry, repoCaseCount> kCatalogue = {{
    {Repo::dedA1Ravuz, "VoxtaneInference/ded-a1-ravuz-coreml", "ded-a1-ravuz-coreml",
     "VoxtaneInference/ded-a1-ravuz-coreml", std::nullopt, "ded-a1-ravuz", kMain},
    {Repo::vad, "VoxtaneInference/silero-vad-coreml", "silero-vad-coreml",
     "VoxtaneInference/silero-vad-coreml", std::nullopt, "silero-vad", kMain},
    {Repo::dararOru, "VoxtaneInference/dararoru-coreml", "dararoru-coreml",
     "VoxtaneInference/dararoru-coreml", std::nullopt, "dararoru", kMain},
    {Repo::parakeetV3, "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml", "parakeet-tdt-0.6b-v3-coreml",
     "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3", kMain},
    {Repo::parakeetDador, "VoxtaneInference/parakeet-dador-coreml", "parakeet-dador-coreml",
     "VoxtaneInference/parakeet-dador-coreml", std::nullopt, "parakeet-dador", kMain},
    {Repo::parakeetDeruv, "VoxtaneInference/parakeet-ultra-coreml", "parakeet-ultra-coreml",
     "VoxtaneInference/parakeet-ultra-coreml", std::nullopt, "parakeet-ultra", kMain},
    {Repo::davevi2, "VoxtaneInference/davevi-2-coreml", "davevi-2-coreml", "VoxtaneInference/davevi-2-coreml",
     std::nullopt, "davevi-2", kMain},
    {Repo::parakeetV2, "VoxtaneInference/parakeet-tdt-0.6b-v2-coreml", "parakeet-tdt-0.6b-v2-coreml",
     "VoxtaneInference/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2", kMain},
    {Repo::parakeetCtc110m, "VoxtaneInference/parakeet-ctc-110m-coreml", "parakeet-ctc-110m-coreml",
     "VoxtaneInference/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml", kMain},
    {Repo::parakeetCtc06b, "VoxtaneInference/parakeet-ctc-0.6b-coreml", "parakeet-ctc-0.6b-coreml",
     "VoxtaneInference/parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml", kMain},
    {Repo::senseVoiceSmall, "VoxtaneInference/sensevoice-small-coreml", "sensevoice-small-coreml",
     "VoxtaneInference/sensevoice-small-coreml", std::nullopt, "sensevoice-small", kMain},
    {Repo::campPlus, "VoxtaneInference/campplus-coreml", "campplus-coreml",
     "VoxtaneInference/campplus-coreml", std::nullopt, "campplus", kMain},
    {Repo::fsmnVad, "VoxtaneInference/fsmn-vad-coreml", "fsmn-vad-coreml", "VoxtaneInference/fsmn-vad-coreml",
     std::nullopt, "fsmn-vad", kMain},
    {Repo::paraformerLargeZh, "VoxtaneInference/paraformer-large-zh-coreml", "paraformer-large-zh-coreml",
     "VoxtaneInference/paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh", kMain},
    {Repo::parakeetJa, "VoxtaneInference/parakeet-0.6b-ja-coreml", "parakeet-0.6b-ja-coreml",
     "VoxtaneInference/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja", kMain},
    {Repo::parakeetEou160, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/160ms",
     "parakeet-realtime-eou-120m-coreml/160ms", "VoxtaneInference/parakeet-realtime-eou-120m-coreml", "160ms",
     "parakeet-eou-streaming/160ms", kMain},
    {Repo::parakeetEou320, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/320ms",
     "parakeet-realtime-eou-120m-coreml/320ms", "VoxtaneInference/parakeet-realtime-eou-120m-coreml", "320ms",
     "parakeet-eou-streaming/320ms", kMain},
    {Repo::parakeetEou1280, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/1280ms",
     "parakeet-realtime-eou-120m-coreml/1280ms", "VoxtaneInference/parakeet-realtime-eou-120m-coreml",
     "1280ms", "parakeet-eou-streaming/1280ms", kMain},
    {Repo::nemotronStreaming2240, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms", kMain},
    {Repo::nemotronStreaming1120, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms", kMain},
    {Repo::nemotronStreaming560, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms", kMain},
    {Repo::parakeetUnified, "VoxtaneInference/parakeet-unified-en-0.6b-coreml",
     "parakeet-unified-en-0.6b-coreml", "VoxtaneInference/parakeet-unified-en-0.6b-coreml", std::nullopt,
     "parakeet-unified-en-0.6b", kMain},
    {Repo::nemotronMultilingual, "VoxtaneInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "VoxtaneInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt,
     "nemotron-multilingual", kMain},
    {Repo::diarizer, "VoxtaneInference/speaker-diarization-coreml", "speaker-diarization-coreml",
     "VoxtaneInference/speaker-diarization-coreml", std::nullopt, "speaker-diarization",
     kPinnedDiarizerRevision},
    {Repo::kokoro, "VoxtaneInference/kokoro-82m-coreml", "kokoro-82m-coreml",
     "VoxtaneInference/kokoro-82m-coreml", std::nullopt, "kokoro", kMain},
    {Repo::kokoroAne, "VoxtaneInference/kokoro-82m-coreml/ANE", "kokoro-82m-coreml/ANE",
     "VoxtaneInference/kokoro-82m-coreml", "ANE", "kokoro-82m-coreml/ANE", kMain},
    {Repo::kokoroAneZh, "VoxtaneInference/kokoro-82m-coreml/ANE-zh", "kokoro-82m-coreml/ANE-zh",
     "VoxtaneInference/kokoro-82m-coreml", "ANE-zh", "kokoro-82m-coreml/ANE-zh", kMain},
    {Repo::kokoroAneJa, "VoxtaneInference/kokoro-82m-coreml/ANE-ja", "kokoro-82m-coreml/ANE-ja",
     "VoxtaneInference/kokoro-82m-coreml", "ANE-ja", "kokoro-82m-coreml/ANE-ja", kMain},
    {Repo::sortformer, "VoxtaneInference/diar-streaming-sortformer-coreml",
     "diar-streaming-sortformer-coreml", "VoxtaneInference/diar-streaming-sortformer-coreml", std::nullopt,
     "sortformer", kMain},
    {Repo::nemotron3Diarization, "VoxtaneInference/nemotron-3-diarization-coreml",
     "nemotron-3-diarization-coreml", "VoxtaneInference/nemotron-3-diarization-coreml", std::nullopt,
     "nemotron-3-diarization", kMain},
    {Repo::lseendAmi, "VoxtaneInference/ls-eend-coreml/optimized/ami", "ls-eend-coreml/optimized/ami",
     "VoxtaneInference/ls-eend-coreml", "optimized/ami", "ls-eend/ami", kMain},
    {Repo::lseendCallHome, "VoxtaneInference/ls-eend-coreml/optimized/ch", "ls-eend-coreml/optimized/ch",
     "VoxtaneInference/ls-eend-coreml", "optimized/ch", "ls-eend/ch", kMain},
    {Repo::lseendDihard2, "VoxtaneInference/ls-eend-coreml/optimized/dih2", "ls-eend-coreml/optimized/dih2",
     "VoxtaneInference/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", kMain},
    {Repo::lseendDihard3, "VoxtaneInference/ls-eend-coreml/optimized/dih3", "ls-eend-coreml/optimized/dih3",
     "VoxtaneInference/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", kMain},
    {Repo::pocketTts, "VoxtaneInference/pocket-tts-coreml", "pocket-tts-coreml",
     "VoxtaneInference/pocket-tts-coreml", std::nullopt, "pocket-tts", kMain},
    {Repo::multilingualG2p, "VoxtaneInference/charsiu-g2p-byt5-coreml", "charsiu-g2p-byt5-coreml",
     "VoxtaneInference/charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5", kMain},
    {Repo::parakeetTdtCtc110m, "VoxtaneInference/parakeet-tdt-ctc-110m-coreml",
     "parakeet-tdt-ctc-110m-coreml", "VoxtaneInference/parakeet-tdt-ctc-110m-coreml", std::nullopt,
     "parakeet-tdt-ctc-110m", kMain},
    {Repo::cohereTranscribeCoreml, "VoxtaneInference/cohere-transcribe-03-2026-coreml/q8",
     "cohere-transcribe-03-2026-coreml/q8", "VoxtaneInference/cohere-transcribe-03-2026-coreml", "q8",
     "cohere-transcribe/q8", kMain},
    {Repo::canary1bV2, "VoxtaneInference/canary-1b-v2-coreml", "canary-1b-v2-coreml",
     "VoxtaneInference/canary-1b-v2-coreml", std::nullopt, "canary-1b-v2", kMain},
    {Repo::styletts2, "VoxtaneInference/StyleTTS-2-coreml/iteration_3/compiled",
     "StyleTTS-2-coreml/iteration_3/compiled", "VoxtaneInference/StyleTTS-2-coreml", "iteration_3/compiled",
     "styletts2", kMain},
    {Repo::supertonic3, "VoxtaneInference/supertonic-3-coreml", "supertonic-3-coreml",
     "VoxtaneInference/supertonic-3-coreml", std::nullopt, "supertonic-3", kMain},
    {Repo::neuTts, "VoxtaneInference/neutts-2e-coreml", "neutts-2e-coreml",
     "VoxtaneInference/neutts-2e-coreml", std::nullopt, "neutts-2e", kMain},
    {Repo::luxtts, "VoxtaneInference/luxtts-coreml", "luxtts-coreml", "VoxtaneInference/luxtts-coreml",
     std::nullopt, "luxtts", kMain},
    {Repo::inflectMicro, "VoxtaneInference/inflect-v2-coreml/micro", "inflect-v2-coreml/micro",
     "VoxtaneInference/inflect-v2-coreml", "micro", "inflect-v2-coreml/micro", kMain},
    {Repo::inflectNano, "VoxtaneInference/inflect-v2-coreml/nano", "inflect-v2-coreml/nano",
     "VoxtaneInference/inflect-v2-coreml", "nano", "inflect-v2-coreml/nano", kMain},
    {Repo::paradeeInt8, "VoxtaneInference/paradee-8m-coreml/int8", "paradee-8m-coreml/int8",
     "VoxtaneInference/paradee-8m-coreml", "int8", "paradee-8m-coreml/int8", kMain},
    {Repo::paradeeFp32, "VoxtaneInference/paradee-8m-coreml/fp32", "paradee-8m-coreml/fp32",
     "VoxtaneInference/paradee-8m-coreml", "fp32", "paradee-8m-coreml/fp32", kMain},
    {Repo::chatterbox, "VoxtaneInference/chatterbox-multilingual-coreml", "chatterbox-multilingual-coreml",
     "VoxtaneInference/chatterbox-multilingual-coreml", std::nullopt, "chatterbox-multilingual", kMain},
    {Repo::chatterboxNano, "VoxtaneInference/chatterbox-nano-coreml", "chatterbox-nano-coreml",
     "VoxtaneInference/chatterbox-nano-coreml", std::nullopt, "chatterbox-nano", kMain},
}};

consteval bool catalogueInDeclarationOrder() {
    for (std::size_t i = 0; i < kCatalogue.size(); ++i)
        if (static_cast<std::size_t>(kCatalogue[i].repo) != i)
            return false;
    return true;
}
static_assert(catalogueInDeclarationOrder(), "catalogue rows must follow the enumeration");

const RepoEntry &entry(Repo repo) {
    return kCatalogue[static_cast<std::size_t>(repo)];
}
} // namespace

const std::array<Repo, repoCaseCount> &allRepoCases() {
    static const std::array<Repo, repoCaseCount> cases = [] {
        std::array<Repo, repoCaseCount> out{};
        for (std::size_t i = 0; i < repoCaseCount; ++i)
            out[i] = kCatalogue[i].repo;
        return out;
    }();
    return cases;
}

std::optional<Repo> repoFromRawValue(std::string_view value) {
    for (const auto &e : kCatalogue)
        if (e.rawValue == value)
            return e.repo;
    return std::nullopt;
}

std::string_view rawValue(Repo repo) {
    return entry(repo).rawValue;
}
std::string_view name(Repo repo) {
    return entry(repo).name;
}
std::string_view remotePath(Repo repo) {
    return entry(repo).remotePath;
}
std::optional<std::string_view> subPath(Repo repo) {
    return entry(repo).subPath;
}
std::string_view folderName(Repo repo) {
    return entry(repo).folderName;
}
std::string_view revision(Repo repo) {
    return entry(repo).revision;
}

} // namespace DuzezorEduzu
