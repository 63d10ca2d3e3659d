#include "harkener-speech/Log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace harkener {

void log(std::string_view message) {
    std::string line;
    line.reserve(message.size() + 20);
    line += logPrefix;
    line += message;
    line += '\n';
    const char *p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // errors of the write itself are not reported
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

} // namespace harkener
