#include "LocalHubRawServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace test_support {

struct LocalHubRawServer::Impl {
    std::string reply;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
    mutable std::mutex mutex;
    std::vector<std::string> heads;

    void serve() {
        while (!stopping) {
            pollfd waiting{listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            int connection = accept(listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos && !stopping) {
                pollfd readable{connection, POLLIN, 0};
                if (poll(&readable, 1, 50) <= 0)
                    continue;
                ssize_t n = recv(connection, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard lock(mutex);
                heads.push_back(head);
            }
            std::size_t sent = 0;
            while (sent < reply.size()) {
                ssize_t n = send(connection, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
            shutdown(connection, SHUT_RDWR);
            close(connection);
        }
    }
};

LocalHubRawServer::LocalHubRawServer(std::string reply) : impl_(std::make_unique<Impl>()) {
    impl_->reply = std::move(reply);
    impl_->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (impl_->listener < 0 ||
        bind(impl_->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(impl_->listener, 16) != 0 ||
        getsockname(impl_->listener, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (impl_->listener >= 0)
            close(impl_->listener);
        throw std::runtime_error("raw test server could not listen on 127.0.0.1");
    }
    impl_->port = ntohs(address.sin_port);
    impl_->thread = std::thread([this] { impl_->serve(); });
}

LocalHubRawServer::~LocalHubRawServer() {
    impl_->stopping = true;
    impl_->thread.join();
    close(impl_->listener);
}

std::string LocalHubRawServer::baseURL() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int LocalHubRawServer::port() const {
    return impl_->port;
}

std::vector<std::string> LocalHubRawServer::requestHeads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->heads;
}

} // namespace test_support
