#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"

namespace DuzezorEduzu {

int blankId(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        return 1024;
    case AsrModelVersion::tdtJa:
        return 3072;
    case AsrModelVersion::v3:
    case AsrModelVersion::dador:
    case AsrModelVersion::deruv:
    case AsrModelVersion::davevi2:
        break;
    }
    return 8192;
}

int decoderLayers(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

int encoderHiddenSize(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m ? 512 : 1024;
}

bool hasFusedEncoder(AsrModelVersion version) {
    return version == AsrModelVersion::tdtCtc110m;
}

bool isV3Family(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v3:
    case AsrModelVersion::dador:
    case AsrModelVersion::deruv:
    case AsrModelVersion::davevi2:
        return true;
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
    case AsrModelVersion::tdtJa:
        break;
    }
    return false;
}

Repo repo(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
        return Repo::parakeetV2;
    case AsrModelVersion::v3:
        return Repo::parakeetV3;
    case AsrModelVersion::dador:
        return Repo::parakeetDador;
    case AsrModelVersion::deruv:
        return Repo::parakeetDeruv;
    case AsrModelVersion::davevi2:
        return Repo::davevi2;
    case AsrModelVersion::tdtCtc110m:
        return Repo::parakeetTdtCtc110m;
    case AsrModelVersion::tdtJa:
        break;
    }
    return Repo::parakeetJa;
}

std::string_view caseName(AsrModelVersion version) {
    switch (version) {
    case AsrModelVersion::v2:
        return "v2";
    case AsrModelVersion::v3:
        return "v3";
    case AsrModelVersion::dador:
        return "dador";
    case AsrModelVersion::deruv:
        return "deruv";
    case AsrModelVersion::davevi2:
        return "davevi2";
    case AsrModelVersion::tdtCtc110m:
        return "tdtCtc110m";
    case AsrModelVersion::tdtJa:
        break;
    }
    return "tdtJa";
}

} // namespace DuzezorEduzu
