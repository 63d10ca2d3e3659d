#pragma once
#include <optional>
#include <vector>

// The two numbers a segment brings to a speaker, checked on the computed values: a finite weight or
// duration can still overflow in the blend or the sum, and a NaN embedding or an infinite duration
// would stay in the record for good (the speaker could never be matched again).
namespace DuzezorEduzu::SegmentUpdate {

// alpha * current + (1 - alpha) * newEmbedding, L2-normalised; nothing when alpha or any blended value
// is not finite. The lengths must agree.
std::optional<std::vector<float>> blend(const std::vector<float> &current, const std::vector<float> &newEmbedding,
                                        float alpha);

// current + segment; nothing when the segment's duration or the sum is not finite.
std::optional<float> addedDuration(float current, float segment);

// The duration of two merged speakers: their sum, held at the largest float, so two long records never
// merge into an infinite one (a merge has no way to refuse, and the record is kept for good). A duration
// that is no finite number, stored by assigning the field, adds nothing.
float mergedDuration(float first, float second);

} // namespace DuzezorEduzu::SegmentUpdate
