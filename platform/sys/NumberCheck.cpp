#include "platform/sys/NumberCheck.h"

#include <charconv>
#include <cmath>

namespace platform::sys {

namespace {

template <class T> std::string shortest(T value) {
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value > 0 ? "inf" : "-inf";
    char text[64];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    if (error != std::errc())
        return "?";
    return std::string(text, end);
}

template <class T> std::string integerText(T value) {
    char text[32];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : "?";
}

// Seconds the nanosecond clock can hold, kept a little short of its end so rounding cannot pass it.
constexpr double longestSeconds = 9.2e9;

} // namespace

std::string numberText(double value) {
    return shortest(value);
}
std::string numberText(long double value) {
    return shortest(static_cast<double>(value));
}
std::string numberText(std::int64_t value) {
    return integerText(value);
}
std::string numberText(std::uint64_t value) {
    return integerText(value);
}

NumberCheck::NumberCheck(std::string source, Fail fail)
    : source_(std::move(source)), fail_(std::move(fail)) {}

void NumberCheck::refuse(std::string_view name, std::string_view valueText,
                         std::string_view requirement) const {
    std::string message = source_;
    message += ": ";
    message += name;
    message += " is ";
    message += valueText;
    message += "; it must be ";
    message += requirement;
    if (fail_)
        fail_(message);
    // A Fail that returned: the refusal still stands.
    throw NumberError(message);
}

double NumberCheck::finite(double value, std::string_view name) const {
    if (!std::isfinite(value))
        refuse(name, numberText(value), "a finite number");
    return value;
}

double NumberCheck::positive(double value, std::string_view name) const {
    if (!(std::isfinite(value) && value > 0))
        refuse(name, numberText(value), "a finite number above 0");
    return value;
}

double NumberCheck::nonNegative(double value, std::string_view name) const {
    if (!(std::isfinite(value) && value >= 0))
        refuse(name, numberText(value), "a finite number of at least 0");
    return value;
}

double NumberCheck::atLeast(double value, double minimum, std::string_view name) const {
    if (!(std::isfinite(value) && value >= minimum))
        refuse(name, numberText(value), "a finite number of at least " + numberText(minimum));
    return value;
}

double NumberCheck::atMost(double value, double maximum, std::string_view name) const {
    if (!(std::isfinite(value) && value <= maximum))
        refuse(name, numberText(value), "a finite number of at most " + numberText(maximum));
    return value;
}

double NumberCheck::inRange(double value, double minimum, double maximum, std::string_view name) const {
    if (!(std::isfinite(value) && value >= minimum && value <= maximum))
        refuse(name, numberText(value), "from " + numberText(minimum) + " to " + numberText(maximum));
    return value;
}

float NumberCheck::finite(float value, std::string_view name) const {
    finite(static_cast<double>(value), name);
    return value;
}
float NumberCheck::positive(float value, std::string_view name) const {
    positive(static_cast<double>(value), name);
    return value;
}
float NumberCheck::nonNegative(float value, std::string_view name) const {
    nonNegative(static_cast<double>(value), name);
    return value;
}
float NumberCheck::inRange(float value, float minimum, float maximum, std::string_view name) const {
    inRange(static_cast<double>(value), static_cast<double>(minimum), static_cast<double>(maximum), name);
    return value;
}

std::int64_t NumberCheck::wholeNumber(double value, std::string_view name, std::int64_t minimum,
                                      std::int64_t maximum) const {
    // 2^63 is the first double past the range; every double below it converts exactly.
    constexpr double past = 9223372036854775808.0;
    if (!std::isfinite(value) || std::trunc(value) != value)
        refuse(name, numberText(value), "a whole number");
    if (value < -past || value >= past || static_cast<std::int64_t>(value) < minimum ||
        static_cast<std::int64_t>(value) > maximum)
        refuse(name, numberText(value),
               "a whole number from " + numberText(minimum) + " to " + numberText(maximum));
    return static_cast<std::int64_t>(value);
}

std::size_t NumberCheck::product(std::initializer_list<std::int64_t> sizes, std::string_view name,
                                 std::size_t limit) const {
    std::size_t total = 1;
    std::string shown;
    for (std::int64_t size : sizes) {
        if (!shown.empty())
            shown += " x ";
        shown += numberText(size);
    }
    for (std::int64_t size : sizes) {
        if (size < 0)
            refuse(name, shown, "made of sizes of at least 0");
        std::size_t next = 0;
        if (!productFits(total, static_cast<std::size_t>(size), next) || next > limit)
            refuse(name, shown, "a product of at most " + numberText(static_cast<std::uint64_t>(limit)));
        total = next;
    }
    return total;
}

std::chrono::nanoseconds NumberCheck::duration(double seconds, std::string_view name) const {
    if (!(std::isfinite(seconds) && seconds >= 0))
        refuse(name, numberText(seconds), "a finite number of seconds of at least 0");
    if (seconds > longestSeconds)
        refuse(name, numberText(seconds), "at most " + numberText(longestSeconds) + " seconds");
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

std::chrono::nanoseconds NumberCheck::durationOrForever(double seconds, std::string_view name) const {
    if (std::isnan(seconds) || seconds < 0)
        refuse(name, numberText(seconds), "a number of seconds of at least 0");
    if (seconds > longestSeconds)
        return std::chrono::nanoseconds::max();
    return std::chrono::nanoseconds(static_cast<std::int64_t>(seconds * 1e9));
}

std::int64_t NumberCheck::sampleCount(double seconds, double sampleRate, std::string_view name,
                                      std::int64_t limit) const {
    if (!(std::isfinite(sampleRate) && sampleRate > 0))
        refuse("sample rate for " + std::string(name), numberText(sampleRate), "a finite number above 0");
    if (!(std::isfinite(seconds) && seconds >= 0))
        refuse(name, numberText(seconds), "a finite number of seconds of at least 0");
    const double samples = seconds * sampleRate;
    if (!(samples <= static_cast<double>(limit)))
        refuse(name, numberText(seconds),
               "at most " + numberText(static_cast<double>(limit) / sampleRate) + " seconds");
    // A limit near 2^63 reads as 2^63 in double precision, a count no 64-bit integer holds.
    if (samples >= 0x1p63)
        refuse(name, numberText(seconds), "below " + numberText(0x1p63 / sampleRate) + " seconds");
    return static_cast<std::int64_t>(samples);
}

} // namespace platform::sys
