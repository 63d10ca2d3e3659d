#pragma once

#include <nlohmann/json.hpp>

#include <string>

// Strict reading and writing of JSON fields for the recognition records: a missing key or a value of the
// wrong type fails with nlohmann's own errors; non-finite numbers are refused rather than written as null.
namespace DuzezorEduzu::JsonFields {

const nlohmann::json &required(const nlohmann::json &object, const char *key);
double readDouble(const nlohmann::json &value, const char *key);
float readFloat(const nlohmann::json &value, const char *key);
long long readInteger(const nlohmann::json &value, const char *key);
int readInt(const nlohmann::json &value, const char *key);
std::string readString(const nlohmann::json &value, const char *key);
void requireArray(const nlohmann::json &value, const char *key);
void requireObject(const nlohmann::json &value, const char *what);

/// A finite double as a JSON number; throws std::invalid_argument for NaN or infinity.
nlohmann::json writeDouble(double value, const char *key);
/// A finite float written with its shortest decimal form (0.1f becomes 0.1, not 0.100000001...).
nlohmann::json writeFloat(float value, const char *key);

} // namespace DuzezorEduzu::JsonFields
