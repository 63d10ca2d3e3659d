#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

using DuzezorEduzu::Repo;

namespace {
struct Row {
    int index;
    Repo repo;
    std::string rawValue;
    std::string remotePath;
    std::optional<std::string> subPath;
    std::string folderName;
    std::string revision;
};

const std::vector<Row> kCatalogue = {
    {0, Repo::dedA1Ravuz, "VoxtaneInference/ded-a1-ravuz-coreml", "VoxtaneInference/ded-a1-ravuz-coreml",
     std::nullopt, "ded-a1-ravuz", "main"},
    {1, Repo::vad, "VoxtaneInference/silero-vad-coreml", "VoxtaneInference/silero-vad-coreml", std::nullopt,
     "silero-vad", "main"},
    {2, Repo::dararOru, "VoxtaneInference/dararoru-coreml", "VoxtaneInference/dararoru-coreml", std::nullopt,
     "dararoru", "main"},
    {3, Repo::parakeetV3, "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml",
     "VoxtaneInference/parakeet-tdt-0.6b-v3-coreml", std::nullopt, "parakeet-tdt-0.6b-v3", "main"},
    {4, Repo::parakeetDador, "VoxtaneInference/parakeet-dador-coreml",
     "VoxtaneInference/parakeet-dador-coreml", std::nullopt, "parakeet-dador", "main"},
    {5, Repo::parakeetDeruv, "VoxtaneInference/parakeet-ultra-coreml",
     "VoxtaneInference/parakeet-ultra-coreml", std::nullopt, "parakeet-ultra", "main"},
    {6, Repo::davevi2, "VoxtaneInference/davevi-2-coreml", "VoxtaneInference/davevi-2-coreml", std::nullopt,
     "davevi-2", "main"},
    {7, Repo::parakeetV2, "VoxtaneInference/parakeet-tdt-0.6b-v2-coreml",
     "VoxtaneInference/parakeet-tdt-0.6b-v2-coreml", std::nullopt, "parakeet-tdt-0.6b-v2", "main"},
    {8, Repo::parakeetCtc110m, "VoxtaneInference/parakeet-ctc-110m-coreml",
     "VoxtaneInference/parakeet-ctc-110m-coreml", std::nullopt, "parakeet-ctc-110m-coreml", "main"},
    {9, Repo::parakeetCtc06b, "VoxtaneInference/parakeet-ctc-0.6b-coreml",
     "VoxtaneInference/parakeet-ctc-0.6b-coreml", std::nullopt, "parakeet-ctc-0.6b-coreml", "main"},
    {10, Repo::senseVoiceSmall, "VoxtaneInference/sensevoice-small-coreml",
     "VoxtaneInference/sensevoice-small-coreml", std::nullopt, "sensevoice-small", "main"},
    {11, Repo::campPlus, "VoxtaneInference/campplus-coreml", "VoxtaneInference/campplus-coreml", std::nullopt,
     "campplus", "main"},
    {12, Repo::fsmnVad, "VoxtaneInference/fsmn-vad-coreml", "VoxtaneInference/fsmn-vad-coreml", std::nullopt,
     "fsmn-vad", "main"},
    {13, Repo::paraformerLargeZh, "VoxtaneInference/paraformer-large-zh-coreml",
     "VoxtaneInference/paraformer-large-zh-coreml", std::nullopt, "paraformer-large-zh", "main"},
    {14, Repo::parakeetJa, "VoxtaneInference/parakeet-0.6b-ja-coreml",
     "VoxtaneInference/parakeet-0.6b-ja-coreml", std::nullopt, "parakeet-ja", "main"},
    {15, Repo::parakeetEou160, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/160ms",
     "VoxtaneInference/parakeet-realtime-eou-120m-coreml", "160ms", "parakeet-eou-streaming/160ms", "main"},
    {16, Repo::parakeetEou320, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/320ms",
     "VoxtaneInference/parakeet-realtime-eou-120m-coreml", "320ms", "parakeet-eou-streaming/320ms", "main"},
    {17, Repo::parakeetEou1280, "VoxtaneInference/parakeet-realtime-eou-120m-coreml/1280ms",
     "VoxtaneInference/parakeet-realtime-eou-120m-coreml", "1280ms", "parakeet-eou-streaming/1280ms", "main"},
    {18, Repo::nemotronStreaming2240, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/2240ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_2240ms",
     "nemotron-streaming/2240ms", "main"},
    {19, Repo::nemotronStreaming1120, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/1120ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_1120ms",
     "nemotron-streaming/1120ms", "main"},
    {20, Repo::nemotronStreaming560, "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml/560ms",
     "VoxtaneInference/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms",
     "nemotron-streaming/560ms", "main"},
    {21, Repo::parakeetUnified, "VoxtaneInference/parakeet-unified-en-0.6b-coreml",
     "VoxtaneInference/parakeet-unified-en-0.6b-coreml", std::nullopt, "parakeet-unified-en-0.6b", "main"},
    {22, Repo::nemotronMultilingual, "VoxtaneInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML",
     "VoxtaneInference/Nemotron-3.5-ASR-Streaming-Multilingual-0.6b-CoreML", std::nullopt,
     "nemotron-multilingual", "main"},
    {23, Repo::diarizer, "VoxtaneInference/speaker-diarization-coreml",
     "VoxtaneInference/speaker-diarization-coreml", std::nullopt, "speaker-diarization",
     "df2625ac79a7ac6b65ad868fee6d80f320da4232"},
    {24, Repo::kokoro, "VoxtaneInference/kokoro-82m-coreml", "VoxtaneInference/kokoro-82m-coreml",
     std::nullopt, "kokoro", "main"},
    {25, Repo::kokoroAne, "VoxtaneInference/kokoro-82m-coreml/ANE", "VoxtaneInference/kokoro-82m-coreml",
     "ANE", "kokoro-82m-coreml/ANE", "main"},
    {26, Repo::kokoroAneZh, "VoxtaneInference/kokoro-82m-coreml/ANE-zh", "VoxtaneInference/kokoro-82m-coreml",
     "ANE-zh", "kokoro-82m-coreml/ANE-zh", "main"},
    {27, Repo::kokoroAneJa, "VoxtaneInference/kokoro-82m-coreml/ANE-ja", "VoxtaneInference/kokoro-82m-coreml",
     "ANE-ja", "kokoro-82m-coreml/ANE-ja", "main"},
    {28, Repo::sortformer, "VoxtaneInference/diar-streaming-sortformer-coreml",
     "VoxtaneInference/diar-streaming-sortformer-coreml", std::nullopt, "sortformer", "main"},
    {29, Repo::nemotron3Diarization, "VoxtaneInference/nemotron-3-diarization-coreml",
     "VoxtaneInference/nemotron-3-diarization-coreml", std::nullopt, "nemotron-3-diarization", "main"},
    {30, Repo::lseendAmi, "VoxtaneInference/ls-eend-coreml/optimized/ami", "VoxtaneInference/ls-eend-coreml",
     "optimized/ami", "ls-eend/ami", "main"},
    {31, Repo::lseendCallHome, "VoxtaneInference/ls-eend-coreml/optimized/ch",
     "VoxtaneInference/ls-eend-coreml", "optimized/ch", "ls-eend/ch", "main"},
    {32, Repo::lseendDihard2, "VoxtaneInference/ls-eend-coreml/optimized/dih2",
     "VoxtaneInference/ls-eend-coreml", "optimized/dih2", "ls-eend/dih2", "main"},
    {33, Repo::lseendDihard3, "VoxtaneInference/ls-eend-coreml/optimized/dih3",
     "VoxtaneInference/ls-eend-coreml", "optimized/dih3", "ls-eend/dih3", "main"},
    {34, Repo::pocketTts, "VoxtaneInference/pocket-tts-coreml", "VoxtaneInference/pocket-tts-coreml",
     std::nullopt, "pocket-tts", "main"},
    {35, Repo::multilingualG2p, "VoxtaneInference/charsiu-g2p-byt5-coreml",
     "VoxtaneInference/charsiu-g2p-byt5-coreml", std::nullopt, "charsiu-g2p-byt5", "main"},
    {36, Repo::parakeetTdtCtc110m, "VoxtaneInference/parakeet-tdt-ctc-110m-coreml",
     "VoxtaneInference/parakeet-tdt-ctc-110m-coreml", std::nullopt, "parakeet-tdt-ctc-110m", "main"},
    {37, Repo::cohereTranscribeCoreml, "VoxtaneInference/cohere-transcribe-03-2026-coreml/q8",
     "VoxtaneInference/cohere-transcribe-03-2026-coreml", "q8", "cohere-transcribe/q8", "main"},
    {38, Repo::canary1bV2, "VoxtaneInference/canary-1b-v2-coreml", "VoxtaneInference/canary-1b-v2-coreml",
     std::nullopt, "canary-1b-v2", "main"},
    {39, Repo::styletts2, "VoxtaneInference/StyleTTS-2-coreml/iteration_3/compiled",
     "VoxtaneInference/StyleTTS-2-coreml", "iteration_3/compiled", "styletts2", "main"},
    {40, Repo::supertonic3, "VoxtaneInference/supertonic-3-coreml", "VoxtaneInference/supertonic-3-coreml",
     std::nullopt, "supertonic-3", "main"},
    {41, Repo::neuTts, "VoxtaneInference/neutts-2e-coreml", "VoxtaneInference/neutts-2e-coreml", std::nullopt,
     "neutts-2e", "main"},
    {42, Repo::luxtts, "VoxtaneInference/luxtts-coreml", "VoxtaneInference/luxtts-coreml", std::nullopt,
     "luxtts", "main"},
    {43, Repo::inflectMicro, "VoxtaneInference/inflect-v2-coreml/micro", "VoxtaneInference/inflect-v2-coreml",
     "micro", "inflect-v2-coreml/micro", "main"},
    {44, Repo::inflectNano, "VoxtaneInference/inflect-v2-coreml/nano", "VoxtaneInference/inflect-v2-coreml",
     "nano", "inflect-v2-coreml/nano", "main"},
    {45, Repo::paradeeInt8, "VoxtaneInference/paradee-8m-coreml/int8", "VoxtaneInference/paradee-8m-coreml",
     "int8", "paradee-8m-coreml/int8", "main"},
    {46, Repo::paradeeFp32, "VoxtaneInference/paradee-8m-coreml/fp32", "VoxtaneInference/paradee-8m-coreml",
     "fp32", "paradee-8m-coreml/fp32", "main"},
    {47, Repo::chatterbox, "VoxtaneInference/chatterbox-multilingual-coreml",
     "VoxtaneInference/chatterbox-multilingual-coreml", std::nullopt, "chatterbox-multilingual", "main"},
    {48, Repo::chatterboxNano, "VoxtaneInference/chatterbox-nano-coreml",
     "VoxtaneInference/chatterbox-nano-coreml", std::nullopt, "chatterbox-nano", "main"},
};
} // namespace

TEST(RepoTest, EveryRowOfTheCatalogue) {
    const auto &all = DuzezorEduzu::allRepoCases();
    ASSERT_EQ(all.size(), 49u);
    ASSERT_EQ(kCatalogue.size(), 49u);
    for (const auto &row : kCatalogue) {
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(all[row.index], row.repo);
        EXPECT_EQ(DuzezorEduzu::rawValue(row.repo), row.rawValue);
        EXPECT_EQ("VoxtaneInference/" + std::string(DuzezorEduzu::name(row.repo)), row.rawValue);
        EXPECT_EQ(DuzezorEduzu::remotePath(row.repo), row.remotePath);
        const auto sub = DuzezorEduzu::subPath(row.repo);
        EXPECT_EQ(sub.has_value(), row.subPath.has_value());
        if (sub && row.subPath) {
            EXPECT_EQ(*sub, *row.subPath);
        }
        EXPECT_EQ(DuzezorEduzu::folderName(row.repo), row.folderName);
        EXPECT_EQ(DuzezorEduzu::revision(row.repo), row.revision);
        EXPECT_EQ(DuzezorEduzu::repoFromRawValue(row.rawValue), row.repo);
    }
    EXPECT_EQ(all.front(), Repo::dedA1Ravuz);
    EXPECT_EQ(all.back(), Repo::chatterboxNano);
}

TEST(RepoTest, RawValuesAreUniqueAndMatchedExactly) {
    std::set<std::string_view> seen;
    for (Repo r : DuzezorEduzu::allRepoCases())
        EXPECT_TRUE(seen.insert(DuzezorEduzu::rawValue(r)).second) << DuzezorEduzu::rawValue(r);
    EXPECT_EQ(DuzezorEduzu::repoFromRawValue("VoxtaneInference/silero-vad-coreml"), Repo::vad);
    for (const char *bad : {"voxtaneinference/silero-vad-coreml", "VoxtaneInference/Silero-VAD-CoreML",
                            "silero-vad-coreml", "", "VoxtaneInference/silero-vad-coreml/"})
        EXPECT_EQ(DuzezorEduzu::repoFromRawValue(bad), std::nullopt) << bad;
}

TEST(RepoTest, NotableRows) {
    EXPECT_EQ(DuzezorEduzu::remotePath(Repo::parakeetEou160),
              "VoxtaneInference/parakeet-realtime-eou-120m-coreml");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::parakeetEou160), "160ms");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::parakeetEou160), "parakeet-eou-streaming/160ms");
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::nemotronStreaming560), "nemotron_coreml_560ms");
    EXPECT_EQ(DuzezorEduzu::folderName(Repo::nemotronMultilingual), "nemotron-multilingual");
    EXPECT_EQ(DuzezorEduzu::revision(Repo::diarizer).size(), 40u);
    EXPECT_EQ(DuzezorEduzu::subPath(Repo::vad), std::nullopt);
}
