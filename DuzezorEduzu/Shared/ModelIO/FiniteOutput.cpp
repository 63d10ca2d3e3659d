#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "platform/coreml/MLMultiArrayDataType.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace DuzezorEduzu {

namespace {

std::string nonFiniteAt(std::string_view output, double value, std::size_t index) {
    return "`" + std::string(output) + "` holds " + platform::sys::numberText(value) + " at index " +
           std::to_string(index);
}

bool outputValueRefused(double value, OutputValues allowed) {
    if (std::isfinite(value))
        return false;
    if (allowed == OutputValues::any)
        return false;
    if (std::isnan(value))
        return true;
    switch (allowed) {
    case OutputValues::finite:
        return true;
    case OutputValues::finiteOrMinusInfinity:
        return value > 0;
    case OutputValues::anyButNaN:
    case OutputValues::any:
        return false;
    }
    return true;
}

template <class Number>
std::optional<std::string> firstNonFinite(std::string_view output, std::span<const Number> values,
                                          OutputValues allowed = OutputValues::finite) {
    const auto broken = std::find_if(values.begin(), values.end(), [allowed](Number v) {
        return outputValueRefused(static_cast<double>(v), allowed);
    });
    if (broken == values.end())
        return std::nullopt;
    return nonFiniteAt(output, static_cast<double>(*broken),
                       static_cast<std::size_t>(broken - values.begin()));
}

} // namespace

std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const float> values) {
    return firstNonFinite(output, values);
}

std::optional<std::string> nonFiniteOutput(std::string_view output, std::span<const double> values) {
    return firstNonFinite(output, values);
}

std::optional<std::string>
nonFiniteOutput(std::string_view output, const platform::coreml::MLMultiArray &array, OutputValues allowed) {
    using platform::coreml::MLMultiArrayDataType;
    if (!platform::coreml::isFloatingPoint(array.dataType()) || array.count() == 0)
        return std::nullopt;
    const auto count = static_cast<std::size_t>(array.count());
    if (array.isContiguous()) {
        switch (array.dataType()) {
        case MLMultiArrayDataType::Float32:
            return firstNonFinite(output, std::span<const float>(array.dataPointer<float>(), count), allowed);
        case MLMultiArrayDataType::Float64:
            return firstNonFinite(output, std::span<const double>(array.dataPointer<double>(), count),
                                  allowed);
        case MLMultiArrayDataType::Float16: {
            // A half with every exponent bit set is an infinity (no mantissa) or a NaN: found without
            // converting.
            constexpr uint16_t exponent = 0x7c00u;
            constexpr uint16_t mantissa = 0x03ffu;
            constexpr uint16_t sign = 0x8000u;
            const uint16_t *halves = array.dataPointer<uint16_t>();
            const auto broken = std::find_if(halves, halves + count, [allowed](uint16_t half) {
                if ((half & exponent) != exponent || allowed == OutputValues::any)
                    return false;
                if ((half & mantissa) != 0)
                    return true;
                return allowed == OutputValues::finite ||
                       (allowed == OutputValues::finiteOrMinusInfinity && (half & sign) == 0);
            });
            if (broken == halves + count)
                return std::nullopt;
            const auto index = static_cast<std::size_t>(broken - halves);
            return nonFiniteAt(output, array.value(static_cast<int64_t>(index)), index);
        }
        default:
            break;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        if (const double value = array.value(static_cast<int64_t>(i)); outputValueRefused(value, allowed))
            return nonFiniteAt(output, value, i);
    return std::nullopt;
}

FiniteOutputReader::FiniteOutputReader(const platform::coreml::MLFeatureProvider &output, Refuse refuse)
    : output_(output), refuse_(std::move(refuse)) {}

void FiniteOutputReader::refuse(OutputRefusal::Kind kind, const std::string &name, std::string text) const {
    const OutputRefusal refusal{kind, name, std::move(text)};
    if (refuse_)
        refuse_(refusal);
    // A family's refusal always throws; one that returned would hand an unchecked value on.
    throw std::runtime_error(refusal.text);
}

bool FiniteOutputReader::has(const std::string &name) const {
    const auto value = output_.featureValue(name);
    return value && value->multiArrayValue();
}

std::shared_ptr<platform::coreml::MLMultiArray> FiniteOutputReader::present(const std::string &name,
                                                                            int64_t minimumCount) const {
    const auto value = output_.featureValue(name);
    std::shared_ptr<platform::coreml::MLMultiArray> array = value ? value->multiArrayValue() : nullptr;
    if (!array)
        refuse(OutputRefusal::Kind::missing, name, "`" + name + "` is missing");
    if (array->count() < minimumCount)
        refuse(OutputRefusal::Kind::tooShort, name,
               "`" + name + "` holds " + std::to_string(array->count()) + " values, expected at least " +
                   std::to_string(minimumCount));
    return array;
}

std::shared_ptr<platform::coreml::MLMultiArray>
FiniteOutputReader::array(const std::string &name, int64_t minimumCount, OutputValues allowed) const {
    auto checked = present(name, minimumCount);
    if (auto text = nonFiniteOutput(name, *checked, allowed))
        refuse(OutputRefusal::Kind::notFinite, name, std::move(*text));
    return checked;
}

std::vector<float> FiniteOutputReader::floats(const std::string &name, int64_t count, OutputValues allowed) const {
    const auto source = present(name, count);
    std::vector<float> values(static_cast<std::size_t>(std::max<int64_t>(count, 0)));
    if (source->dataType() == platform::coreml::MLMultiArrayDataType::Float32 && source->isContiguous()) {
        std::copy_n(source->dataPointer<float>(), values.size(), values.begin());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(source->value(static_cast<int64_t>(i)));
    }
    const auto broken = std::find_if(values.begin(), values.end(), [allowed](float v) {
        return outputValueRefused(static_cast<double>(v), allowed);
    });
    if (broken != values.end())
        refuse(OutputRefusal::Kind::notFinite, name,
               nonFiniteAt(name, static_cast<double>(*broken), static_cast<std::size_t>(broken - values.begin())));
    return values;
}

namespace {

std::string shapeText(std::span<const int64_t> shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i)
        text += (i ? ", " : "") + (shape[i] < 0 ? std::string("any") : std::to_string(shape[i]));
    return text + "]";
}

bool shapeMatches(const std::vector<int64_t> &actual, std::span<const int64_t> expected) {
    if (actual.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < actual.size(); ++i)
        if (expected[i] >= 0 && actual[i] != expected[i])
            return false;
    return true;
}

} // namespace

std::shared_ptr<platform::coreml::MLMultiArray>
FiniteOutputReader::shaped(const std::string &name, std::span<const int64_t> shape, OutputValues allowed) const {
    auto checked = present(name, 0);
    if (!shapeMatches(checked->shape(), shape))
        refuse(OutputRefusal::Kind::wrongShape, name,
               "`" + name + "` has shape " + shapeText(checked->shape()) + ", expected " + shapeText(shape));
    if (auto text = nonFiniteOutput(name, *checked, allowed))
        refuse(OutputRefusal::Kind::notFinite, name, std::move(*text));
    return checked;
}

std::vector<float> FiniteOutputReader::shapedFloats(const std::string &name, std::span<const int64_t> shape,
                                                    OutputValues allowed) const {
    const auto checked = shaped(name, shape, allowed);
    std::vector<float> values(static_cast<std::size_t>(checked->count()));
    if (checked->dataType() == platform::coreml::MLMultiArrayDataType::Float32 && checked->isContiguous()) {
        std::copy_n(checked->dataPointer<float>(), values.size(), values.begin());
    } else {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(checked->value(static_cast<int64_t>(i)));
    }
    return values;
}

float FiniteOutputReader::scalar(const std::string &name, OutputValues allowed) const {
    return floats(name, 1, allowed).front();
}

} // namespace DuzezorEduzu
