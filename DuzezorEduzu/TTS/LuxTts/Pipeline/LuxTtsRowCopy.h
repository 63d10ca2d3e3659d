#pragma once
#include <string>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu::LuxTtsRowCopy {

// Copies rowCount rows of rowLength floats from a model output into `into` (rowCount x rowLength,
// packed). The output must be float32, of rank 2 or more, with unit last stride and room for the rows;
// any other layout throws LuxTtsError::inferenceFailed at `stage`, naming `output` (when given), shape,
// strides and type.
void copyRows(const platform::coreml::MLMultiArray &from, float *into, int rowCount, int rowLength,
              const std::string &stage, const std::string &output = {});

} // namespace DuzezorEduzu::LuxTtsRowCopy
