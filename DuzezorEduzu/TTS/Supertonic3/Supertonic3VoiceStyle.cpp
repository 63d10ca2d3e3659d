#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace DuzezorEduzu {

using nlohmann::json;

namespace {

Supertonic3VoiceStyleData::Component supertonic3StyleComponent(const json &parent, const char *key) {
    const json &value = JsonFields::required(parent, key);
    JsonFields::requireObject(value, key);
    Supertonic3VoiceStyleData::Component component;
    const json &data = JsonFields::required(value, "data");
    JsonFields::requireArray(data, "data");
    component.data.reserve(data.size());
    for (const json &plane : data) {
        JsonFields::requireArray(plane, "data");
        auto &rows = component.data.emplace_back();
        rows.reserve(plane.size());
        for (const json &row : plane) {
            JsonFields::requireArray(row, "data");
            auto &values = rows.emplace_back();
            values.reserve(row.size());
            for (const json &number : row)
                values.push_back(JsonFields::readFloat(number, "data"));
        }
    }
    const json &dims = JsonFields::required(value, "dims");
    JsonFields::requireArray(dims, "dims");
    for (const json &dim : dims)
        component.dims.push_back(JsonFields::readInteger(dim, "dims"));
    component.type = JsonFields::readString(JsonFields::required(value, "type"), "type");
    return component;
}

json supertonic3StyleComponentJson(const Supertonic3VoiceStyleData::Component &component) {
    return json{{"data", component.data}, {"dims", component.dims}, {"type", component.type}};
}

std::vector<float> supertonic3Flattened(const Supertonic3VoiceStyleData::Component &component) {
    // Room for what the dims promise; the values are appended as they are.
    std::size_t promised = 1;
    for (const auto dim : component.dims)
        promised *= static_cast<std::size_t>(dim > 0 ? dim : 0);
    std::vector<float> values;
    values.reserve(promised);
    for (const auto &plane : component.data)
        for (const auto &row : plane)
            values.insert(values.end(), row.begin(), row.end());
    return values;
}

} // namespace

Supertonic3VoiceStyleData Supertonic3VoiceStyleData::fromJson(const json &value) {
    JsonFields::requireObject(value, "voice style");
    return {supertonic3StyleComponent(value, "style_ttl"), supertonic3StyleComponent(value, "style_dp")};
}

json Supertonic3VoiceStyleData::toJson() const {
    return json{{"style_ttl", supertonic3StyleComponentJson(styleTtl)},
                {"style_dp", supertonic3StyleComponentJson(styleDp)}};
}

Supertonic3VoiceStyle Supertonic3VoiceStyle::load(const std::filesystem::path &from) {
    std::string bytes;
    try {
        bytes = readFileContents(from);
    } catch (const std::exception &error) {
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), error.what());
    }
    Supertonic3VoiceStyleData data;
    try {
        data = Supertonic3VoiceStyleData::fromJson(json::parse(bytes));
    } catch (const std::exception &error) {
        throw Supertonic3Error::voiceStyleLoadFailed(from.string(), std::string("decode: ") + error.what());
    }
    using namespace Supertonic3Constants;
    const std::vector<int64_t> ttlExpected{1, ttlStyleTokens, ttlStyleDim};
    if (data.styleTtl.dims != ttlExpected)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_ttl", ttlExpected, data.styleTtl.dims);
    const std::vector<int64_t> dpExpected{1, dpStyleTokens, dpStyleDim};
    if (data.styleDp.dims != dpExpected)
        throw Supertonic3Error::voiceStyleShapeMismatch("style_dp", dpExpected, data.styleDp.dims);

    // The values must fill the dims exactly: the models read them as arrays of that shape.
    for (const auto &[key, component] :
         {std::pair<const char *, const Supertonic3VoiceStyleData::Component *>{"style_ttl", &data.styleTtl},
          {"style_dp", &data.styleDp}}) {
        std::size_t values = 0;
        for (const auto &plane : component->data)
            for (const auto &row : plane)
                values += row.size();
        std::size_t promised = 1;
        for (const auto dim : component->dims)
            promised *= static_cast<std::size_t>(dim);
        if (values != promised)
            throw Supertonic3Error::voiceStyleLoadFailed(
                from.string(), std::string(key) + " holds " + std::to_string(values) + " values, its dims " +
                                   Supertonic3Error::listText(component->dims) + " need " +
                                   std::to_string(promised));
    }

    Supertonic3VoiceStyle style;
    style.name = from.stem().string();
    style.ttlValues = supertonic3Flattened(data.styleTtl);
    style.ttlDims = data.styleTtl.dims;
    style.dpValues = supertonic3Flattened(data.styleDp);
    style.dpDims = data.styleDp.dims;
    return style;
}

} // namespace DuzezorEduzu
