#include "platform/coreml/MLFeatureValue.h"

#include "platform/coreml/MLModelError.h"

namespace platform::coreml {

MLFeatureValue MLFeatureValue::withMultiArray(std::shared_ptr<MLMultiArray> array) {
    MLFeatureValue value;
    if (array)
        value.value_ = std::move(array);
    return value;
}

MLFeatureValue MLFeatureValue::withInt64(int64_t v) {
    MLFeatureValue value;
    value.value_ = v;
    return value;
}

MLFeatureValue MLFeatureValue::withDouble(double v) {
    MLFeatureValue value;
    value.value_ = v;
    return value;
}

MLFeatureValue MLFeatureValue::withString(std::string v) {
    MLFeatureValue value;
    value.value_ = std::move(v);
    return value;
}

MLFeatureValue MLFeatureValue::withDictionary(std::map<std::string, double> v) {
    MLFeatureValue value;
    value.value_ = std::move(v);
    return value;
}

MLFeatureValue MLFeatureValue::withDictionary(std::map<int64_t, double> v) {
    MLFeatureValue value;
    value.value_ = std::move(v);
    return value;
}

MLFeatureType MLFeatureValue::type() const {
    switch (value_.index()) {
    case 1:
        return MLFeatureType::int64;
    case 2:
        return MLFeatureType::double_;
    case 3:
        return MLFeatureType::string;
    case 4:
        return MLFeatureType::multiArray;
    case 5:
    case 6:
        return MLFeatureType::dictionary;
    default:
        return MLFeatureType::invalid;
    }
}

const std::shared_ptr<MLMultiArray> &MLFeatureValue::multiArrayValue() const {
    static const std::shared_ptr<MLMultiArray> none;
    if (const auto *array = std::get_if<std::shared_ptr<MLMultiArray>>(&value_))
        return *array;
    return none;
}

int64_t MLFeatureValue::int64Value() const {
    if (const auto *v = std::get_if<int64_t>(&value_))
        return *v;
    if (const auto *d = std::get_if<double>(&value_))
        return static_cast<int64_t>(*d);
    return 0;
}

double MLFeatureValue::doubleValue() const {
    if (const auto *d = std::get_if<double>(&value_))
        return *d;
    if (const auto *v = std::get_if<int64_t>(&value_))
        return static_cast<double>(*v);
    return 0;
}

const std::string &MLFeatureValue::stringValue() const {
    static const std::string none;
    if (const auto *s = std::get_if<std::string>(&value_))
        return *s;
    return none;
}

const std::map<std::string, double> &MLFeatureValue::stringDictionaryValue() const {
    static const std::map<std::string, double> none;
    if (const auto *d = std::get_if<std::map<std::string, double>>(&value_))
        return *d;
    return none;
}

const std::map<int64_t, double> &MLFeatureValue::int64DictionaryValue() const {
    static const std::map<int64_t, double> none;
    if (const auto *d = std::get_if<std::map<int64_t, double>>(&value_))
        return *d;
    return none;
}

} // namespace platform::coreml
