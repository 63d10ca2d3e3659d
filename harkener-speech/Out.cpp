#include "harkener-speech/Out.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"

#include <cerrno>
#include <cmath>
#include <unistd.h>

namespace harkener {

namespace {

bool encodable(const nlohmann::json &value) {
    switch (value.type()) {
    case nlohmann::json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::object:
        for (const auto &element : value)
            if (!encodable(element))
                return false;
        return true;
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        return false;
    default:
        return true;
    }
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // errors of the write itself are not reported
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

Out::Out(Sink sink) : sink_(std::move(sink)) {
    writer_ = std::thread([this] { writerLoop(); });
}

Out::~Out() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
}

Out &Out::shared() {
    // Never destroyed: job threads may still emit while the process ends.
    static Out *out = new Out([](std::string_view bytes) { writeAll(STDOUT_FILENO, bytes); });
    return *out;
}

std::optional<std::string> Out::encode(std::string_view event, const std::optional<std::string> &id,
                                       nlohmann::json fields) {
    // Compact; "/" is not escaped; non-ASCII stays UTF-8; text that is not UTF-8 fails.
    return encodeWith(event, id, std::move(fields), nlohmann::json::error_handler_t::strict);
}

void Out::emit(std::string_view event, const std::optional<std::string> &id, nlohmann::json fields) {
    const bool isError = event == "error";
    auto line = encode(event, id, isError ? fields : std::move(fields));
    if (!line) {
        log("cannot encode event " + std::string(event));
        // The caller may be waiting for this answer: an error takes its place, so it never waits for good.
        line = isError ? encodeReplacingText(event, id, std::move(fields))
                       : encodeReplacingText("error", id,
                                             {{"code", errorCode::unencodableEvent},
                                              {"message", "cannot encode event " + std::string(event)}});
        if (!line)
            return;
    }
    line->push_back('\n');
    bool wake;
    {
        std::lock_guard lock(mutex_);
        if (closed_)
            return;
        pending_ += *line;
        ++queued_;
        wake = writerIdle_; // a writer at work takes the line with its next batch
    }
    if (wake)
        wake_.notify_one();
}

std::optional<std::string> Out::encodeReplacingText(std::string_view event,
                                                    const std::optional<std::string> &id,
                                                    nlohmann::json fields) {
    return encodeWith(event, id, std::move(fields), nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> Out::encodeWith(std::string_view event, const std::optional<std::string> &id,
                                           nlohmann::json fields, nlohmann::json::error_handler_t onBadText) {
    if (!fields.is_object())
        fields = nlohmann::json::object();
    fields["event"] = event;
    if (id)
        fields["id"] = *id;
    if (!encodable(fields))
        return std::nullopt;
    try {
        return fields.dump(-1, ' ', false, onBadText);
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
}

void Out::emitError(const std::optional<std::string> &id, std::string_view code, std::string_view message) {
    emit("error", id, {{"code", code}, {"message", message}});
}

void Out::flush() {
    std::unique_lock lock(mutex_);
    const uint64_t target = queued_;
    written_.wait(lock, [&] { return written_count_ >= target; });
}

void Out::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    flush();
}

void Out::writerLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        writerIdle_ = true;
        wake_.wait(lock, [&] { return !pending_.empty() || stopping_; });
        writerIdle_ = false;
        if (pending_.empty())
            return;
        // Take every line queued so far and write them in one go, outside the lock.
        std::string batch;
        batch.swap(pending_);
        const uint64_t upTo = queued_;
        lock.unlock();
        sink_(batch);
        lock.lock();
        written_count_ = upTo;
        written_.notify_all();
    }
}

void emitError(const std::optional<std::string> &id, std::string_view code, std::string_view message) {
    Out::shared().emitError(id, code, message);
}

} // namespace harkener
