#pragma once
#include "platform/sys/SystemLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

// Collects the library's log lines of one category (every category when empty) while alive.
class LogCapture {
public:
    explicit LogCapture(std::string category) : category_(std::move(category)) {
        platform::sys::SystemLog::setSinkForTesting([this](const platform::sys::SystemLogRecord &record) {
            if (!category_.empty() && record.category != category_)
                return;
            std::lock_guard lock(mutex_);
            lines_.push_back(record.message);
            types_.push_back(record.type);
        });
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    ~LogCapture() { platform::sys::SystemLog::setSinkForTesting({}); }

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool has(const std::string &line) const {
        auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    std::vector<std::string> containing(const std::string &text) const {
        std::vector<std::string> found;
        for (const auto &line : lines())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // The line was written at that level.
    bool hasAt(platform::sys::SystemLogType type, const std::string &line) const {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < lines_.size(); ++i)
            if (lines_[i] == line && types_[i] == type)
                return true;
        return false;
    }
    bool contains(const std::string &text) const { return !containing(text).empty(); }
    std::vector<std::string> startingWith(const std::string &prefix) const {
        std::vector<std::string> found;
        for (const auto &line : lines())
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
        types_.clear();
    }

private:
    std::string category_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<platform::sys::SystemLogType> types_;
};

} // namespace test_support
