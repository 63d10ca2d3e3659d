#include "platform/coreml/mil/ModelMetadata.h"

#include "platform/coreml/MLModelError.h"
#include "platform/sys/RegularFile.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace platform::coreml::mil {

namespace {

using nlohmann::json;

std::string text(const json &object, const char *key) {
    auto it = object.find(key);
    if (it == object.end())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return it->dump();
}

// A dimension or version: a JSON integer, or a float holding one. Converting any other float would
// be undefined, so it is refused like any other malformed value.
int64_t wholeNumber(const json &value, const std::string &what) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            throw std::runtime_error(what + " is out of range");
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!(d >= -0x1.0p63 && d < 0x1.0p63) || d != std::trunc(d))
            throw std::runtime_error(what + " is not a whole number");
        return static_cast<int64_t>(d);
    }
    throw std::runtime_error(what + " is not a number");
}

std::vector<int64_t> wholeNumbers(const json &values, const std::string &what) {
    if (!values.is_array())
        throw std::runtime_error(what + " is not an array");
    std::vector<int64_t> out;
    for (const auto &v : values)
        out.push_back(wholeNumber(v, what));
    return out;
}

// Schema values are JSON written inside strings ("[1, 80, 3000]").
json embedded(const json &object, const char *key) {
    const std::string value = text(object, key);
    if (value.empty())
        return json();
    return json::parse(value);
}

MLFeatureDescription feature(const json &f, bool state) {
    MLFeatureDescription d;
    d.name = text(f, "name");
    if (d.name.empty())
        throw std::runtime_error("a feature has no name");
    d.shortDescription = text(f, "shortDescription");
    d.isOptional = text(f, "isOptional") == "1";
    const std::string type = text(f, "type");
    MLMultiArrayDataType dataType = MLMultiArrayDataType::Float32;
    if (type == "MultiArray" || type == "State" || type.empty()) {
        if (!dataTypeFromName(text(f, "dataType"), dataType)) {
            throw std::runtime_error("feature \"" + d.name + "\" has unknown dataType \"" +
                                     text(f, "dataType") + "\"");
        }
    }
    std::vector<int64_t> shape;
    const json shapeJson = embedded(f, "shape");
    if (shapeJson.is_array())
        shape = wholeNumbers(shapeJson, "shape of feature \"" + d.name + "\"");
    if (state || type == "State") {
        d.type = MLFeatureType::state;
        d.stateConstraint = MLStateConstraint{shape, dataType};
        return d;
    }
    if (type == "MultiArray" || type.empty()) {
        d.type = MLFeatureType::multiArray;
        MLMultiArrayConstraint c;
        c.shape = shape;
        c.dataType = dataType;
        if (text(f, "hasShapeFlexibility") == "1") {
            const json ranges = embedded(f, "shapeRange");
            const json enumerated = embedded(f, "enumeratedShapes");
            if (ranges.is_array()) {
                c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
                const std::string what = "size range of feature \"" + d.name + "\"";
                for (const auto &r : ranges)
                    c.shapeConstraint.sizeRangeForDimension.emplace_back(wholeNumber(r.at(0), what),
                                                                         wholeNumber(r.at(1), what));
            } else if (enumerated.is_array()) {
                c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
                for (const auto &s : enumerated)
                    c.shapeConstraint.enumeratedShapes.push_back(
                        wholeNumbers(s, "enumerated shape of feature \"" + d.name + "\""));
            }
        }
        d.multiArrayConstraint = c;
    } else if (type == "Int64") {
        d.type = MLFeatureType::int64;
    } else if (type == "Double") {
        d.type = MLFeatureType::double_;
    } else if (type == "String") {
        d.type = MLFeatureType::string;
    } else if (type == "Image") {
        d.type = MLFeatureType::image;
    } else if (type == "Dictionary") {
        d.type = MLFeatureType::dictionary;
    } else if (type == "Sequence") {
        d.type = MLFeatureType::sequence;
    } else {
        throw std::runtime_error("feature \"" + d.name + "\" has unknown type \"" + type + "\"");
    }
    return d;
}

} // namespace

MLModelDescription readModelMetadata(const std::filesystem::path &file) {
    if (!platform::sys::isRegularFile(file))
        throw MLModelError(MLModelError::Code::io, "cannot read " + file.string() + ": not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw MLModelError(MLModelError::Code::io, "cannot read " + file.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        const json root = json::parse(buffer.str());
        const json &model = root.is_array() ? root.at(0) : root;
        if (!model.is_object())
            throw std::runtime_error("expected an object describing the model");
        MLModelDescription d;
        auto schema = [&](const char *key, std::map<std::string, MLFeatureDescription> &into,
                          std::vector<std::string> &order, bool state) {
            auto it = model.find(key);
            if (it == model.end())
                return;
            if (!it->is_array())
                throw std::runtime_error(std::string(key) + " is not an array");
            for (const auto &f : *it) {
                MLFeatureDescription fd = feature(f, state);
                order.push_back(fd.name);
                into[fd.name] = std::move(fd);
            }
        };
        schema("inputSchema", d.inputDescriptionsByName, d.inputNames, false);
        schema("outputSchema", d.outputDescriptionsByName, d.outputNames, false);
        schema("stateSchema", d.stateDescriptionsByName, d.stateNames, true);
        if (auto it = model.find("userDefinedMetadata"); it != model.end() && it->is_object()) {
            for (const auto &[key, value] : it->items())
                d.metadata.creatorDefined[key] = value.is_string() ? value.get<std::string>() : value.dump();
        }
        d.metadata.shortDescription = text(model, "shortDescription");
        d.metadata.author = text(model, "author");
        d.metadata.license = text(model, "license");
        d.metadata.versionString = text(model, "version");
        if (auto it = model.find(kFormatVersionKey); it != model.end()) {
            if (it->is_number()) {
                const int64_t version = wholeNumber(*it, kFormatVersionKey);
                if (version < std::numeric_limits<int>::min() || version > std::numeric_limits<int>::max())
                    throw std::runtime_error(std::string(kFormatVersionKey) + " is out of range");
                d.formatVersion = static_cast<int>(version);
            } else {
                d.formatVersion = std::atoi(it->get<std::string>().c_str());
            }
        }
        d.defaultFunctionName = text(model, "defaultFunctionName");
        return d;
    } catch (const MLModelError &) {
        throw;
    } catch (const std::exception &e) {
        throw MLModelError(MLModelError::Code::io, "bad " + file.string() + ": " + e.what());
    }
}

} // namespace platform::coreml::mil
