#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/mil/Program.h"

namespace platform::coreml::mil {

// Applies a function's FlexibleShapeInformation attribute (sections "DefaultShapes", "RangeDims",
// "EnumeratedShapes", each mapping an input name to shapes) to the input descriptions. Used when
// the model folder has no metadata.json describing the inputs. Throws MLModelError on a section
// that does not fit its input.
void applyFlexibleShapeInformation(const Literal &attribute, MLModelDescription &description);

} // namespace platform::coreml::mil
