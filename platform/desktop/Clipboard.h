#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::desktop {

// The desktop's clipboard as a list of items, each a map from type (a MIME type) to bytes.
class Clipboard {
public:
    using Item = std::map<std::string, std::string>;
    static constexpr const char *plainText = "text/plain;charset=utf-8";

    virtual ~Clipboard() = default;
    // The contents; none when they could not be read (their owner did not answer in time or went
    // away), which is not the same as an empty clipboard.
    virtual std::optional<std::vector<Item>> items() = 0;
    // Gives up what the service owns; another owner's contents stay.
    virtual void clear() = 0;
    // Replaces the contents with `items`.
    virtual void write(const std::vector<Item> &items) = 0;
    // Grows by at least one with every change, whoever made it.
    virtual int64_t changeCount() = 0;
    // The process is ending: what the service still owns goes to a clipboard manager when one runs,
    // since the desktop drops a clipboard with its owner.
    virtual void handOff() = 0;
};

} // namespace platform::desktop
