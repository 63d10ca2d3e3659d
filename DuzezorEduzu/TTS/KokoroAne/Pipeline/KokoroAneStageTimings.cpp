#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneStageTimings.h"

namespace DuzezorEduzu {

double KokoroAneStageTimings::totalMs() const {
    double total = albert;
    total += postAlbert;
    total += alignment;
    total += prosody;
    total += noise;
    total += vocoder;
    total += tail;
    total += nativeSource;
    total += decoder;
    total += generator;
    return total;
}

KokoroAneStageTimings &KokoroAneStageTimings::operator+=(const KokoroAneStageTimings &other) {
    albert += other.albert;
    postAlbert += other.postAlbert;
    alignment += other.alignment;
    prosody += other.prosody;
    noise += other.noise;
    vocoder += other.vocoder;
    tail += other.tail;
    nativeSource += other.nativeSource;
    decoder += other.decoder;
    generator += other.generator;
    return *this;
}

} // namespace DuzezorEduzu
