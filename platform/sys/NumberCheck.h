#pragma once
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform::sys {

// Numbers that come in from outside (a caller's settings, a model folder's metadata, a file header, a
// model's output, the environment) are checked once, where they enter, by one of these. A refusal names
// the value, what it was, what it had to be and where it came from, e.g.
//   "SortformerConfig: fifoLen is -1; it must be at least 0"
// and is thrown as the family's own error through the `Fail` the check was made with.

// Thrown when a check was made without a family error.
class NumberError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The shortest decimal text of a number, with "nan", "inf" and "-inf" spelled out.
std::string numberText(double value);
std::string numberText(long double value);
std::string numberText(std::int64_t value);
std::string numberText(std::uint64_t value);
template <std::integral T> std::string numberText(T value) {
    if constexpr (std::is_signed_v<T>)
        return numberText(static_cast<std::int64_t>(value));
    else
        return numberText(static_cast<std::uint64_t>(value));
}
inline std::string numberText(float value) {
    return numberText(static_cast<double>(value));
}

// a * b, or nothing when the product does not fit.
template <std::integral T> bool productFits(T a, T b, T &product) {
    return !__builtin_mul_overflow(a, b, &product);
}

class NumberCheck {
public:
    // Receives the whole refusal text and throws the family's error; must not return.
    using Fail = std::function<void(const std::string &message)>;

    // `source` is where the numbers come from: a settings type, or a file's path.
    explicit NumberCheck(std::string source, Fail fail = {});

    const std::string &source() const { return source_; }

    // Refuses with "<source>: <name> is <value>; it must be <requirement>".
    [[noreturn]] void refuse(std::string_view name, std::string_view valueText,
                             std::string_view requirement) const;

    // Floating-point values.
    double finite(double value, std::string_view name) const;
    double positive(double value, std::string_view name) const;    // finite and > 0
    double nonNegative(double value, std::string_view name) const; // finite and >= 0
    double atLeast(double value, double minimum, std::string_view name) const;
    double atMost(double value, double maximum, std::string_view name) const;
    double inRange(double value, double minimum, double maximum, std::string_view name) const;
    float finite(float value, std::string_view name) const;
    float positive(float value, std::string_view name) const;
    float nonNegative(float value, std::string_view name) const;
    float inRange(float value, float minimum, float maximum, std::string_view name) const;

    // Integral values.
    template <std::integral T> T positive(T value, std::string_view name) const {
        if (value <= 0)
            refuse(name, numberText(value), "positive");
        return value;
    }
    template <std::integral T> T atLeast(T value, T minimum, std::string_view name) const {
        if (value < minimum)
            refuse(name, numberText(value), "at least " + numberText(minimum));
        return value;
    }
    template <std::integral T> T atMost(T value, T maximum, std::string_view name) const {
        if (value > maximum)
            refuse(name, numberText(value), "at most " + numberText(maximum));
        return value;
    }
    template <std::integral T> T inRange(T value, T minimum, T maximum, std::string_view name) const {
        if (value < minimum || value > maximum)
            refuse(name, numberText(value), "from " + numberText(minimum) + " to " + numberText(maximum));
        return value;
    }

    // A whole number where the format wants one: finite, without a fraction, inside [minimum, maximum].
    std::int64_t wholeNumber(double value, std::string_view name,
                             std::int64_t minimum = std::numeric_limits<std::int64_t>::min(),
                             std::int64_t maximum = std::numeric_limits<std::int64_t>::max()) const;

    // The product of sizes (each at least 0), refused when it does not fit in `limit`.
    std::size_t product(std::initializer_list<std::int64_t> sizes, std::string_view name,
                        std::size_t limit = std::numeric_limits<std::size_t>::max()) const;

    // Seconds as a clock duration: finite, at least 0, and short enough for the clock.
    std::chrono::nanoseconds duration(double seconds, std::string_view name) const;
    // The same, where the setting may mean "never": +inf and anything past the clock's range become
    // the longest duration the clock holds.
    std::chrono::nanoseconds durationOrForever(double seconds, std::string_view name) const;
    // Seconds as a number of samples at `sampleRate` (cut toward zero): finite, at least 0, and at most
    // `limit` samples.
    std::int64_t sampleCount(double seconds, double sampleRate, std::string_view name,
                             std::int64_t limit = std::numeric_limits<std::int32_t>::max()) const;

private:
    std::string source_;
    Fail fail_;
};

} // namespace platform::sys
