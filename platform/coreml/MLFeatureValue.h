#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace platform::coreml {

// Raw values follow the model description's feature types.
enum class MLFeatureType : int32_t {
    invalid = 0,
    int64 = 1,
    double_ = 2,
    string = 3,
    image = 4,
    multiArray = 5,
    dictionary = 6,
    sequence = 7,
    state = 8,
};

// One input or output value. Arrays are shared, never copied.
class MLFeatureValue {
public:
    MLFeatureValue() = default;
    static MLFeatureValue withMultiArray(std::shared_ptr<MLMultiArray> array);
    static MLFeatureValue withInt64(int64_t value);
    static MLFeatureValue withDouble(double value);
    static MLFeatureValue withString(std::string value);
    // A classifier's label -> probability dictionary, keyed by strings or by int64 labels.
    static MLFeatureValue withDictionary(std::map<std::string, double> value);
    static MLFeatureValue withDictionary(std::map<int64_t, double> value);

    MLFeatureType type() const;
    bool isUndefined() const { return type() == MLFeatureType::invalid; }
    // Null when the value is not an array.
    const std::shared_ptr<MLMultiArray> &multiArrayValue() const;
    int64_t int64Value() const;
    double doubleValue() const;
    const std::string &stringValue() const;
    // Empty when the value is not a dictionary of that key kind.
    const std::map<std::string, double> &stringDictionaryValue() const;
    const std::map<int64_t, double> &int64DictionaryValue() const;

private:
    std::variant<std::monostate, int64_t, double, std::string, std::shared_ptr<MLMultiArray>,
                 std::map<std::string, double>, std::map<int64_t, double>>
        value_;
};

} // namespace platform::coreml
