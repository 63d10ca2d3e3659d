#pragma once
#include <memory>
#include <string>
#include <vector>

namespace test_support {

// A bare TCP server on 127.0.0.1 (random port) that answers every request with the same bytes,
// written verbatim, then closes: for responses a well-behaved HTTP server refuses to produce
// (negative or absurd Content-Length, malformed heads).
class LocalHubRawServer {
public:
    explicit LocalHubRawServer(std::string reply);
    ~LocalHubRawServer();
    LocalHubRawServer(const LocalHubRawServer &) = delete;
    LocalHubRawServer &operator=(const LocalHubRawServer &) = delete;

    std::string baseURL() const;
    int port() const;
    // Request heads received so far, in order.
    std::vector<std::string> requestHeads() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace test_support
