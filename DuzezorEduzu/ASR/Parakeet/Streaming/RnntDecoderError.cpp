#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoderError.h"

namespace DuzezorEduzu {

RnntDecoderError RnntDecoderError::missingOutput(const std::string &name) {
    return RnntDecoderError(Case::missingOutput, name, "RNNT decoder missing expected output: " + name);
}

RnntDecoderError RnntDecoderError::unexpectedOutput(const std::string &name, const std::string &detail) {
    return RnntDecoderError(Case::unexpectedOutput, name,
                            "RNNT decoder cannot read output " + name + ": " + detail);
}

} // namespace DuzezorEduzu
