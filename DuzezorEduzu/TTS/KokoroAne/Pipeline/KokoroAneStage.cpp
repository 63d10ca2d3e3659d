#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStage.h"

namespace DuzezorEduzu {

std::string_view rawValue(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert:
        return "albert";
    case KokoroAneStage::postAlbert:
        return "postAlbert";
    case KokoroAneStage::alignment:
        return "alignment";
    case KokoroAneStage::prosody:
        return "prosody";
    case KokoroAneStage::noise:
        return "noise";
    case KokoroAneStage::vocoder:
        return "vocoder";
    case KokoroAneStage::tail:
        return "tail";
    }
    return "albert";
}

std::optional<KokoroAneStage> kokoroAneStageFromRawValue(std::string_view raw) {
    for (KokoroAneStage stage : allKokoroAneStageCases)
        if (rawValue(stage) == raw)
            return stage;
    return std::nullopt;
}

std::string_view bundleName(KokoroAneStage stage) {
    switch (stage) {
    case KokoroAneStage::albert:
        return "KokoroAlbert.mlmodelc";
    case KokoroAneStage::postAlbert:
        return "KokoroPostAlbert.mlmodelc";
    case KokoroAneStage::alignment:
        return "KokoroAlignment.mlmodelc";
    case KokoroAneStage::prosody:
        return "KokoroProsody_v2.mlmodelc";
    case KokoroAneStage::noise:
        return "KokoroNoise_v2.mlmodelc";
    case KokoroAneStage::vocoder:
        return "KokoroVocoder.mlmodelc";
    case KokoroAneStage::tail:
        return "KokoroTail_v2.mlmodelc";
    }
    return "KokoroAlbert.mlmodelc";
}

} // namespace DuzezorEduzu
