#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

namespace DuzezorEduzu {

namespace {
using Variant = ModelNames::Sortformer::Variant;

SortformerConfig preset(Variant variant, int chunkLen, int rightContext, int fifoLen) {
    SortformerConfig c;
    c.modelVariant = variant;
    c.chunkLen = chunkLen;
    c.chunkLeftContext = 1;
    c.chunkRightContext = rightContext;
    c.fifoLen = fifoLen;
    c.spkcacheLen = 188;
    return c;
}
} // namespace

const SortformerConfig &SortformerConfig::fastV2() {
    static const SortformerConfig c = preset(Variant::fastV2, 6, 7, 40);
    return c;
}
const SortformerConfig &SortformerConfig::fastV2_1() {
    static const SortformerConfig c = preset(Variant::fastV2_1, 6, 7, 40);
    return c;
}
const SortformerConfig &SortformerConfig::balancedV2() {
    static const SortformerConfig c = preset(Variant::balancedV2, 6, 7, 188);
    return c;
}
const SortformerConfig &SortformerConfig::balancedV2_1() {
    static const SortformerConfig c = preset(Variant::balancedV2_1, 6, 7, 188);
    return c;
}
const SortformerConfig &SortformerConfig::highContextV2() {
    static const SortformerConfig c = preset(Variant::highContextV2, 340, 40, 40);
    return c;
}
const SortformerConfig &SortformerConfig::highContextV2_1() {
    static const SortformerConfig c = preset(Variant::highContextV2_1, 340, 40, 40);
    return c;
}
const SortformerConfig &SortformerConfig::efficientV2_1() {
    static const SortformerConfig c = preset(Variant::efficientV2_1, 25, 7, 40);
    return c;
}

} // namespace DuzezorEduzu
