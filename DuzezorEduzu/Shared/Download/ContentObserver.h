#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

namespace DuzezorEduzu {

// Sees a streamed file's content as it reaches the partial file, on the transferring thread, so a
// caller can check the content without reading the file back. `restart` comes each time a response
// starts writing, with the byte it starts at (0 for a whole body, the kept length when resuming);
// `bytes` comes for every piece written after it. Either may be empty.
struct ContentObserver {
    std::function<void(std::int64_t offset)> restart;
    std::function<void(const char *data, std::size_t size)> bytes;
};

} // namespace DuzezorEduzu
