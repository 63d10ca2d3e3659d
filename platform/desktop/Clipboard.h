#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::desktop {

// The desktop's clipboard as a list of items, each a map from type (a MIME type) to bytes.
class Clipboard {
public:
    using Item = std::map<std::string, std::string>;
    static constexpr const char *plainText = "text/plain;charset=utf-8";

    virtual ~Clipboard() = default;
    virtual std::vector<Item> items() = 0;
    virtual void clear() = 0;
    // Replaces the contents with `items`.
    virtual void write(const std::vector<Item> &items) = 0;
    // Grows by at least one with every change, whoever made it.
    virtual int64_t changeCount() = 0;
};

} // namespace platform::desktop
