#include "DuzezorEduzu/Shared/Download/URLSession.h"

#include "DuzezorEduzu/Shared/Download/Cancellation.h"
#include "DuzezorEduzu/Shared/Download/TemporaryName.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::net::HttpClient;
using platform::net::HttpRequest;

namespace {

// Runs one transfer; a stop of the caller's, in whatever form the transport reported it, leaves as
// CancellationError.
template <class Transfer> auto stoppable(const std::stop_token &stop, Transfer &&transfer) {
    try {
        return transfer();
    } catch (...) {
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        throw;
    }
}

} // namespace

platform::net::HttpResponse URLSession::data(HttpRequest request, std::stop_token stop) const {
    request.proxy = configuration_.proxy;
    return stoppable(stop, [&] { return HttpClient::fetch(request, stop); });
}

platform::net::HttpResponseHead URLSession::stream(HttpRequest request, const HttpClient::HeadHandler &onHead,
                                                   const HttpClient::DataHandler &onData,
                                                   std::stop_token stop) const {
    request.proxy = configuration_.proxy;
    return stoppable(stop, [&] { return HttpClient::stream(request, onHead, onData, stop); });
}

std::pair<fs::path, platform::net::HttpResponseHead> URLSession::download(HttpRequest request,
                                                                          std::stop_token stop) const {
    request.proxy = configuration_.proxy;
    const fs::path file = fs::temp_directory_path() / temporaryName("download");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + file.string());
    int writeErrno = 0;
    try {
        auto head = HttpClient::stream(
            request, [](const platform::net::HttpResponseHead &) { return true; },
            [&](const char *data, std::size_t size) {
                while (size > 0) {
                    ssize_t n = ::write(fd, data, size);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0) {
                        writeErrno = n < 0 ? errno : EIO;
                        return false;
                    }
                    data += n;
                    size -= static_cast<std::size_t>(n);
                }
                return true;
            },
            stop);
        if (::close(fd) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot write " + file.string());
        return {file, head};
    } catch (...) {
        ::close(fd);
        std::error_code ignored;
        fs::remove(file, ignored);
        Cancellation::rethrowIfCancellation(std::current_exception(), stop);
        if (writeErrno != 0)
            throw std::system_error(writeErrno, std::generic_category(), "cannot write " + file.string());
        throw;
    }
}

} // namespace DuzezorEduzu
