#include "platform/coreml/package/MetadataWriter.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ModelMetadata.h"
#include "platform/coreml/package/ModelFormat.pb.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace platform::coreml::package {

namespace pb = coreml_format;
using nlohmann::json;

namespace {

std::string dataTypeName(const std::string &feature, pb::ArrayFeatureType::ArrayDataType type) {
    switch (type) {
    case pb::ArrayFeatureType::FLOAT32:
        return "Float32";
    case pb::ArrayFeatureType::FLOAT16:
        return "Float16";
    case pb::ArrayFeatureType::DOUBLE:
        return "Double";
    case pb::ArrayFeatureType::INT32:
        return "Int32";
    case pb::ArrayFeatureType::INT8:
        throw MLUnsupportedModelError("feature \"" + feature + "\" is an Int8 array, which is not supported");
    default:
        throw MLModelError(MLModelError::Code::io,
                           "feature \"" + feature + "\" has no valid array data type");
    }
}

std::string joined(const std::vector<int64_t> &dims, const char *separator) {
    std::string out;
    for (std::size_t i = 0; i < dims.size(); ++i)
        out += (i ? separator : "") + std::to_string(dims[i]);
    return out;
}

std::string bracketed(const std::vector<int64_t> &dims) {
    return "[" + joined(dims, ", ") + "]";
}

const char *kTimes = " \u00d7 ";

json arrayFeature(const pb::FeatureDescription &f, const pb::ArrayFeatureType &a, bool state) {
    json o;
    const std::string dataType = dataTypeName(f.name(), a.datatype());
    o["type"] = state ? "State" : "MultiArray";
    o["dataType"] = dataType;
    // The default shape: explicit, else the first enumerated shape, else the range lower bounds.
    std::vector<int64_t> shape(a.shape().begin(), a.shape().end());
    std::string flexibility;
    if (a.has_enumeratedshapes() && a.enumeratedshapes().shapes_size() > 0) {
        json shapes = json::array();
        for (int i = 0; i < a.enumeratedshapes().shapes_size(); ++i) {
            const auto &s = a.enumeratedshapes().shapes(i).shape();
            std::vector<int64_t> dims(s.begin(), s.end());
            shapes.push_back(dims);
            flexibility += (i ? " | " : "") + joined(dims, kTimes);
        }
        if (shape.empty())
            shape = shapes[0].get<std::vector<int64_t>>();
        o["enumeratedShapes"] = shapes.dump();
    } else if (a.has_shaperange() && a.shaperange().sizeranges_size() > 0) {
        json ranges = json::array();
        std::vector<int64_t> lower;
        for (int i = 0; i < a.shaperange().sizeranges_size(); ++i) {
            const auto &r = a.shaperange().sizeranges(i);
            if (r.lowerbound() > (uint64_t{1} << 53) ||
                (r.upperbound() >= 0 && static_cast<uint64_t>(r.upperbound()) < r.lowerbound()))
                throw MLModelError(MLModelError::Code::io,
                                   "feature \"" + f.name() + "\" has an empty size range");
            const int64_t lo = static_cast<int64_t>(r.lowerbound());
            const int64_t hi = r.upperbound() < 0 ? -1 : r.upperbound();
            ranges.push_back({lo, hi});
            lower.push_back(lo);
            std::string dim = lo == hi ? std::to_string(lo)
                                       : std::to_string(lo) + "..." + (hi < 0 ? "" : std::to_string(hi));
            flexibility += (i ? kTimes : "") + dim;
        }
        if (shape.empty())
            shape = lower;
        o["shapeRange"] = ranges.dump();
    }
    for (int64_t d : shape)
        if (d < 0)
            throw MLModelError(MLModelError::Code::io,
                               "feature \"" + f.name() + "\" has a negative dimension");
    o["shape"] = bracketed(shape);
    if (!state) {
        o["hasShapeFlexibility"] = flexibility.empty() ? "0" : "1";
        if (!flexibility.empty())
            o["shapeFlexibility"] = flexibility;
    }
    o["formattedType"] = std::string(state ? "State" : "MultiArray") + " (" + dataType +
                         (shape.empty() ? "" : " ") + joined(shape, kTimes) + ")" +
                         (f.type().isoptional() ? "?" : "");
    return o;
}

json feature(const pb::FeatureDescription &f, bool stateList) {
    if (f.name().empty())
        throw MLModelError(MLModelError::Code::io, "a feature of the model description has no name");
    const pb::FeatureType &t = f.type();
    json o;
    switch (t.Type_case()) {
    case pb::FeatureType::kMultiArrayType:
        if (stateList)
            throw MLModelError(MLModelError::Code::io, "state \"" + f.name() + "\" is not a state type");
        o = arrayFeature(f, t.multiarraytype(), false);
        break;
    case pb::FeatureType::kStateType:
        if (!t.statetype().has_arraytype())
            throw MLModelError(MLModelError::Code::io, "state \"" + f.name() + "\" wraps no array");
        o = arrayFeature(f, t.statetype().arraytype(), true);
        break;
    case pb::FeatureType::kInt64Type:
        o["type"] = "Int64";
        o["formattedType"] = "Int64";
        break;
    case pb::FeatureType::kDoubleType:
        o["type"] = "Double";
        o["formattedType"] = "Double";
        break;
    case pb::FeatureType::kStringType:
        o["type"] = "String";
        o["formattedType"] = "String";
        break;
    case pb::FeatureType::kDictionaryType:
        // A classifier's probabilities; the program's class list decides the key type.
        o["type"] = "Dictionary";
        o["formattedType"] = "Dictionary";
        break;
    case pb::FeatureType::kImageType:
    case pb::FeatureType::kSequenceType:
        throw MLUnsupportedModelError("feature \"" + f.name() +
                                      "\" has a type this runtime does not support");
    default:
        throw MLModelError(MLModelError::Code::io, "feature \"" + f.name() + "\" has no type");
    }
    o["name"] = f.name();
    o["shortDescription"] = f.shortdescription();
    o["isOptional"] = t.isoptional() ? "1" : "0";
    return o;
}

template <typename Features> json schema(const Features &features, bool states) {
    json out = json::array();
    for (const auto &f : features)
        out.push_back(feature(f, states));
    return out;
}

} // namespace

std::string writeModelMetadata(const pb::ModelDescription &d, int formatVersion) {
    json model;
    model["metadataOutputVersion"] = "3.0";
    model[mil::kFormatVersionKey] = formatVersion;
    model["modelType"] = {{"name", "MLModelType_mlProgram"}};
    model["isUpdatable"] = "0";
    model["method"] = "predict";
    model["modelParameters"] = json::array();
    // With several functions the top-level features may be left empty; they then come from the
    // default function's own description.
    const pb::FunctionDescription *defaultFunction = nullptr;
    for (const auto &f : d.functions())
        if (f.name() == d.defaultfunctionname())
            defaultFunction = &f;
    if (d.input_size() == 0 && d.output_size() == 0 && defaultFunction) {
        model["inputSchema"] = schema(defaultFunction->input(), false);
        model["outputSchema"] = schema(defaultFunction->output(), false);
        model["stateSchema"] = schema(defaultFunction->state(), true);
    } else {
        model["inputSchema"] = schema(d.input(), false);
        model["outputSchema"] = schema(d.output(), false);
        model["stateSchema"] = schema(d.state(), true);
    }
    if (!d.defaultfunctionname().empty())
        model["defaultFunctionName"] = d.defaultfunctionname();
    json user = json::object();
    for (const auto &[key, value] : d.metadata().userdefined())
        user[key] = value;
    model["userDefinedMetadata"] = user;
    const auto &m = d.metadata();
    if (!m.shortdescription().empty())
        model["shortDescription"] = m.shortdescription();
    if (!m.author().empty())
        model["author"] = m.author();
    if (!m.license().empty())
        model["license"] = m.license();
    if (!m.versionstring().empty())
        model["version"] = m.versionstring();
    return json::array({model}).dump(2);
}

} // namespace platform::coreml::package
