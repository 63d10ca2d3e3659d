#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/mil/Program.h"
#include "platform/coreml/mil/Tensor.h"

namespace platform::coreml::mil {

// A classifier's class list literal as a rank-1 tensor of label texts. The element type records the
// label kind: String, or I64 for integer labels (kept as their decimal text).
Tensor classListTensor(const Literal &list);

// classify produces two values that are not arrays: the predicted label (a scalar tensor with one
// label text, element type String or I64) and the label -> probability dictionary (label texts in
// `strings`, probabilities in `floats`, element type again the label kind).
bool isClassifierLabel(const Tensor &t);
bool isClassifierDictionary(const Tensor &t);

// Describes the outputs of the function's classify operation as a label (string or int64) and a
// dictionary, whatever the description said before.
void describeClassifierOutputs(const Function &function, MLModelDescription &description);

} // namespace platform::coreml::mil
