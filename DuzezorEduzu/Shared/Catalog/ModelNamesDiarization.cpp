// File names of the enhancement and diarization families.
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"

#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"
#include "DuzezorEduzu/Shared/Catalog/NameSets.h"

#include <array>
#include <string>

namespace DuzezorEduzu::ModelNames {

using detail::joined;

namespace {
constexpr std::array<DararOruVariant, 2> kDararVariants = {DararOruVariant::v13, DararOruVariant::v12};
constexpr std::array<DararOruChunk, 2> kDararChunks = {DararOruChunk::realtime16ms,
                                                       DararOruChunk::batch256ms};
} // namespace

std::string DararORU::modelFile(DararOruVariant variant, DararOruChunk chunk) {
    return joined({variant == DararOruVariant::v13 ? "dararoru-v1.3-4.8M" : "dararoru-v1.2-1.3M", "-",
                   chunk == DararOruChunk::realtime16ms ? "16ms" : "256ms", ".mlmodelc"});
}

std::string DararORU::variantKey(DararOruVariant variant, DararOruChunk chunk) {
    return joined({rawValue(variant), "-", rawValue(chunk)});
}

NameSet DararORU::requiredModels(std::optional<std::string_view> variant) {
    if (variant)
        for (auto v : kDararVariants)
            for (auto c : kDararChunks)
                if (variantKey(v, c) == *variant)
                    return NameSet{modelFile(v, c)};
    return allModels();
}

const NameSet &DararORU::allModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : kDararVariants)
            for (auto c : kDararChunks)
                out.insert(modelFile(v, c));
        return out;
    }();
    return s;
}

std::string_view Sortformer::rawValue(ModelPrecision p) {
    return p == ModelPrecision::fp16 ? "fp16" : "palettized";
}

std::optional<Sortformer::ModelPrecision> Sortformer::modelPrecisionFromRawValue(std::string_view value) {
    if (value == "fp16")
        return ModelPrecision::fp16;
    if (value == "palettized")
        return ModelPrecision::palettized;
    return std::nullopt;
}

std::string_view Sortformer::subdirectory(ModelPrecision p) {
    return p == ModelPrecision::fp16 ? "v3/fp16" : "v3/palettized";
}

std::string_view Sortformer::name(Variant v) {
    switch (v) {
    case Variant::fastV2:
        return "Sortformer_v2";
    case Variant::fastV2_1:
        return "Sortformer_v2.1";
    case Variant::balancedV2:
        return "SortformerNvidiaLow_v2";
    case Variant::balancedV2_1:
        return "SortformerNvidiaLow_v2.1";
    case Variant::highContextV2:
        return "SortformerNvidiaHigh_v2";
    case Variant::highContextV2_1:
        return "SortformerNvidiaHigh_v2.1";
    case Variant::efficientV2_1:
        return "SortformerEfficient_v2.1";
    }
    return {};
}

std::string Sortformer::fileName(Variant v, ModelPrecision precision) {
    return joined({subdirectory(precision), "/", name(v), ".mlmodelc"});
}

const SortformerConfig &Sortformer::defaultConfiguration(Variant v) {
    switch (v) {
    case Variant::fastV2:
        return SortformerConfig::fastV2();
    case Variant::fastV2_1:
        return SortformerConfig::fastV2_1();
    case Variant::balancedV2:
        return SortformerConfig::balancedV2();
    case Variant::balancedV2_1:
        return SortformerConfig::balancedV2_1();
    case Variant::highContextV2:
        return SortformerConfig::highContextV2();
    case Variant::highContextV2_1:
        return SortformerConfig::highContextV2_1();
    case Variant::efficientV2_1:
        return SortformerConfig::efficientV2_1();
    }
    return SortformerConfig::fastV2_1();
}

bool Sortformer::isCompatible(Variant v, const SortformerConfig &config) {
    return defaultConfiguration(v).isCompatible(config);
}

std::string Sortformer::bundle(Variant v, ModelPrecision precision) {
    return fileName(v, precision);
}

std::optional<std::string> Sortformer::bundle(const SortformerConfig &config) {
    if (!config.modelVariant())
        return std::nullopt;
    return fileName(*config.modelVariant(), config.precision);
}

std::string Sortformer::offlineBundle(ModelPrecision precision) {
    return joined({subdirectory(precision), "/", offlineModelName, ".mlmodelc"});
}

const NameSet &Sortformer::requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : allVariants)
            out.insert(fileName(v, ModelPrecision::fp16));
        return out;
    }();
    return s;
}

std::string_view LSEEND::name(Variant v) {
    switch (v) {
    case Variant::ami:
        return "ls_eend_ami";
    case Variant::callhome:
        return "ls_eend_ch";
    case Variant::dihard2:
        return "ls_eend_dih2";
    case Variant::dihard3:
        return "ls_eend_dih3";
    }
    return {};
}

std::string_view LSEEND::description(Variant v) {
    return name(v);
}

Repo LSEEND::repo(Variant v) {
    switch (v) {
    case Variant::ami:
        return Repo::lseendAmi;
    case Variant::callhome:
        return Repo::lseendCallHome;
    case Variant::dihard2:
        return Repo::lseendDihard2;
    case Variant::dihard3:
        return Repo::lseendDihard3;
    }
    return Repo::lseendDihard3;
}

int LSEEND::rawValue(StepSize s) {
    return static_cast<int>(s);
}

std::optional<LSEEND::StepSize> LSEEND::stepSizeFromRawValue(int value) {
    if (value < 1 || value > 5)
        return std::nullopt;
    return static_cast<StepSize>(value);
}

std::string LSEEND::description(StepSize s) {
    return std::to_string(rawValue(s) * 100) + "ms";
}

std::string LSEEND::name(Variant v, StepSize step) {
    return joined({name(v), "_", description(step)});
}

std::string LSEEND::fileName(Variant v, StepSize step) {
    return joined({description(step), "/", name(v, step), ".mlmodelc"});
}

std::vector<std::string> LSEEND::bundle(Variant v, StepSize step) {
    return {fileName(v, step)};
}

const std::vector<std::string> &LSEEND::defaultBundle() {
    static const std::vector<std::string> b = bundle(defaultVariant, defaultStep);
    return b;
}

const NameSet &LSEEND::requiredModels() {
    static const NameSet s = [] {
        NameSet out;
        for (auto v : allVariants)
            for (auto step : allStepSizes)
                out.insert(fileName(v, step));
        return out;
    }();
    return s;
}

} // namespace DuzezorEduzu::ModelNames
