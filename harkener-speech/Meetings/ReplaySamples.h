#pragma once
#include <string>
#include <vector>

namespace harkener {

// The first channel of a file as the platform's reader decodes it, at the file's own rate.
std::vector<float> replayReaderSamples(const std::string &path);

} // namespace harkener
