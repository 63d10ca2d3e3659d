#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace harkener {

// The single writer of events. Lines are built on the caller's thread and written, whole and
// in calling order, by one serial writer; lines never interleave.
class Out {
public:
    using Sink = std::function<void(std::string_view bytes)>;

    // `sink` receives complete lines, only ever from the writer thread.
    explicit Out(Sink sink);
    ~Out(); // writes everything queued, then stops
    Out(const Out &) = delete;
    Out &operator=(const Out &) = delete;

    // The process's writer to standard output ("harkener-speech.out"), made on first use.
    static Out &shared();

    // Queues one event line and returns at once; never fails to the caller. An event that
    // cannot be encoded (a NaN or infinite number, text that is not UTF-8) is logged as
    // "cannot encode event <name>" and an "error" event with the same id takes its place:
    // code "unencodableEvent", or, for an error event, its own code with bad text replaced.
    void emit(std::string_view event, const std::optional<std::string> &id,
              nlohmann::json fields = nlohmann::json::object());
    void emitError(const std::optional<std::string> &id, std::string_view code, std::string_view message);
    // Waits until every line queued before the call has been written.
    void flush();
    // Takes no more lines (later ones are dropped) and waits until every line already queued
    // has been written. Used just before the process ends, so no line is cut off half-written.
    void close();

    // The event's line without its line feed, or none when it cannot be encoded.
    static std::optional<std::string> encode(std::string_view event, const std::optional<std::string> &id,
                                             nlohmann::json fields);

private:
    void writerLoop();
    // The event with bytes that are not UTF-8 written as U+FFFD; none when a number is not finite.
    static std::optional<std::string>
    encodeReplacingText(std::string_view event, const std::optional<std::string> &id, nlohmann::json fields);
    static std::optional<std::string> encodeWith(std::string_view event, const std::optional<std::string> &id,
                                                 nlohmann::json fields,
                                                 nlohmann::json::error_handler_t onBadText);

    Sink sink_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable written_;
    std::string pending_;
    uint64_t queued_ = 0; // lines queued so far
    uint64_t written_count_ = 0;
    bool stopping_ = false;
    bool writerIdle_ = false;
    bool closed_ = false;
    std::thread writer_;
};

// Out::shared().emitError(...).
void emitError(const std::optional<std::string> &id, std::string_view code, std::string_view message);

} // namespace harkener
