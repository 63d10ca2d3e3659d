#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace DuzezorEduzu::JsonFields {

using nlohmann::json;

namespace {

[[noreturn]] void typeMismatch(const json &value, const char *key, const char *expected) {
    throw json::type_error::create(302,
                                   std::string("type must be ") + expected + " for key \"" + key +
                                       "\", but is " + value.type_name(),
                                   &value);
}

} // namespace

void requireObject(const json &value, const char *what) {
    if (!value.is_object()) {
        throw json::type_error::create(
            302, std::string("type must be object for ") + what + ", but is " + value.type_name(), &value);
    }
}

const json &required(const json &object, const char *key) {
    // at() throws out_of_range (403) naming the key when it is missing.
    return object.at(key);
}

double readDouble(const json &value, const char *key) {
    if (!value.is_number()) {
        typeMismatch(value, key, "number");
    }
    return value.get<double>();
}

float readFloat(const json &value, const char *key) {
    const double d = readDouble(value, key);
    // The shortest text of the largest float reads as a double slightly above it, and still means it:
    // only values that would round to infinity (half a float step beyond the largest) do not fit.
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const double roundsToInfinity = largest + std::ldexp(1.0, 103);
    if (std::isfinite(d) && std::fabs(d) >= roundsToInfinity) {
        throw json::type_error::create(302, std::string("number does not fit Float for key \"") + key + "\"",
                                       &value);
    }
    if (std::fabs(d) > largest)
        return d > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
    return static_cast<float>(d);
}

long long readInteger(const json &value, const char *key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<unsigned long long>() >
                static_cast<unsigned long long>(std::numeric_limits<long long>::max())) {
            typeMismatch(value, key, "integer in range");
        }
        return value.get<long long>();
    }
    if (value.is_number_float()) {
        // A whole number written with a fraction part (3.0) is still an integer.
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) {
            return static_cast<long long>(d);
        }
    }
    typeMismatch(value, key, "integer");
}

int readInt(const json &value, const char *key) {
    const long long v = readInteger(value, key);
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        typeMismatch(value, key, "integer in range");
    }
    return static_cast<int>(v);
}

std::string readString(const json &value, const char *key) {
    if (!value.is_string()) {
        typeMismatch(value, key, "string");
    }
    return value.get<std::string>();
}

void requireArray(const json &value, const char *key) {
    if (!value.is_array()) {
        typeMismatch(value, key, "array");
    }
}

json writeDouble(double value, const char *key) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string("Cannot encode a non-finite number for key \"") + key + "\"");
    }
    return value;
}

json writeFloat(float value, const char *key) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string("Cannot encode a non-finite number for key \"") + key + "\"");
    }
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

} // namespace DuzezorEduzu::JsonFields
