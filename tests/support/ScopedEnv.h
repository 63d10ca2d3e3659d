#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {

// Sets, clears or just guards an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    // Guards the variable without changing it.
    explicit ScopedEnv(std::string name) : name_(std::move(name)) {
        if (const char *old = std::getenv(name_.c_str()))
            old_ = old;
    }
    // A null value clears the variable.
    ScopedEnv(std::string name, const char *value) : ScopedEnv(std::move(name)) { set(value); }
    ScopedEnv(std::string name, const std::optional<std::string> &value) : ScopedEnv(std::move(name)) {
        set(value ? value->c_str() : nullptr);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;
    ~ScopedEnv() { set(old_ ? old_->c_str() : nullptr); }

private:
    void set(const char *value) const {
        if (value)
            ::setenv(name_.c_str(), value, 1);
        else
            ::unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

} // namespace test_support
