#include "platform/coreml/mil/ProgramLoader.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/Classifier.h"
#include "platform/coreml/mil/ContainerDescription.h"
#include "platform/coreml/mil/FlexibleShapes.h"
#include "platform/coreml/mil/ModelMetadata.h"
#include "platform/coreml/mil/Parser.h"
#include "platform/coreml/mil/ProgramPlanner.h"
#include "platform/sys/RegularFile.h"

#include <fstream>
#include <sstream>

namespace platform::coreml::mil {

namespace fs = std::filesystem;

namespace {

std::string readProgramText(const fs::path &path) {
    if (!platform::sys::isRegularFile(path))
        throw MLModelError(MLModelError::Code::io, "cannot read " + path.string() + ": not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw MLModelError(MLModelError::Code::io, "cannot read " + path.string());
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// A description entry made from a program signature type.
MLFeatureDescription describeSignatureFeature(const std::string &name, const ValueType &type) {
    MLFeatureDescription d;
    d.name = name;
    const MLMultiArrayDataType dt = featureArrayType(type.dataType).value_or(MLMultiArrayDataType::Float32);
    std::vector<int64_t> shape;
    bool flexible = false;
    for (int64_t dim : type.dims) {
        flexible |= dim < 0;
        shape.push_back(dim < 0 ? 1 : dim);
    }
    if (type.kind == ValueType::Kind::State) {
        d.type = MLFeatureType::state;
        d.stateConstraint = MLStateConstraint{shape, dt};
        return d;
    }
    d.type = MLFeatureType::multiArray;
    MLMultiArrayConstraint c;
    c.shape = shape;
    c.dataType = dt;
    if (flexible) {
        c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
        for (int64_t dim : type.dims)
            c.shapeConstraint.sizeRangeForDimension.emplace_back(dim < 0 ? 1 : dim, dim < 0 ? -1 : dim);
    }
    d.multiArrayConstraint = c;
    return d;
}

void checkCompiledFolder(const fs::path &folder, const fs::path &milPath) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw MLModelError(MLModelError::Code::io, "model folder " + folder.string() + " does not exist");
    }
    if (fs::exists(milPath, ec))
        return;
    if (fs::exists(folder / "Manifest.json", ec)) {
        throw MLUnsupportedModelError("model " + folder.string() + " is an uncompiled model package");
    }
    if (fs::exists(folder / "model.espresso.net", ec) ||
        fs::exists(folder / "model" / "coremldata.bin", ec) || fs::exists(folder / "model0", ec)) {
        throw MLUnsupportedModelError(
            "model " + folder.string() +
            " is not an ML program (neural-network or pipeline models are not supported)");
    }
    throw MLModelError(MLModelError::Code::io, "model " + folder.string() + " has no model.mil");
}

} // namespace

void ProgramLoader::load(const fs::path &folder, const std::optional<std::string> &functionName,
                         Program &program, ProgramPlan &plan, MLModelDescription &description) {
    const fs::path milPath = folder / "model.mil";
    checkCompiledFolder(folder, milPath);
    const std::string fileLabel = milPath.string();
    program = parseProgram(readProgramText(milPath), fileLabel);

    std::error_code ec;
    const fs::path metadataPath = folder / "metadata.json";
    const bool haveMetadata = fs::exists(metadataPath, ec);
    if (haveMetadata)
        description = readModelMetadata(metadataPath);

    std::string chosen = functionName.value_or(description.defaultFunctionName);
    if (chosen.empty())
        chosen = program.find("main") ? "main" : program.functions[0].name;
    const Function *function = program.find(chosen);
    if (!function) {
        throw MLModelError(MLModelError::Code::parameters,
                           "model " + folder.string() + " has no function \"" + chosen + "\"");
    }
    description.functionNames.clear();
    for (const auto &f : program.functions)
        description.functionNames.push_back(f.name);
    if (description.defaultFunctionName.empty())
        description.defaultFunctionName = program.find("main") ? "main" : description.functionNames[0];
    const Function &fn = *function;
    if (fn.opsetVersion < 15 || fn.opsetVersion > 18) {
        throw MLUnsupportedModelError(fileLabel + ": unsupported opset \"" + fn.opset + "\" of function " +
                                      fn.name);
    }

    // The signature is authoritative for names; metadata adds shapes, flexibility and types.
    const bool useMetadata = haveMetadata && chosen == description.defaultFunctionName;
    MLModelDescription fromSignature;
    for (const auto &p : fn.parameters) {
        if (p.type.kind == ValueType::Kind::State) {
            fromSignature.stateNames.push_back(p.name);
            fromSignature.stateDescriptionsByName[p.name] = describeSignatureFeature(p.name, p.type);
        } else {
            fromSignature.inputNames.push_back(p.name);
            fromSignature.inputDescriptionsByName[p.name] = describeSignatureFeature(p.name, p.type);
        }
    }
    plan = ProgramPlanner(fn, fileLabel, folder).plan();
    for (const auto &name : plan.outputNames) {
        ValueType t;
        auto declared = plan.valueTypes.find(name);
        t.dataType = declared == plan.valueTypes.end() ? DataType::F32 : declared->second;
        fromSignature.outputNames.push_back(name);
        MLFeatureDescription d = describeSignatureFeature(name, t);
        d.multiArrayConstraint->shape.clear();
        fromSignature.outputDescriptionsByName[name] = d;
    }
    if (auto flexible = fn.attributes.find("FlexibleShapeInformation");
        !useMetadata && flexible != fn.attributes.end())
        applyFlexibleShapeInformation(flexible->second, fromSignature);
    if (!useMetadata) {
        fromSignature.metadata = description.metadata;
        fromSignature.formatVersion = description.formatVersion;
        fromSignature.functionNames = description.functionNames;
        fromSignature.defaultFunctionName = description.defaultFunctionName;
        description = std::move(fromSignature);
    } else {
        for (const auto &name : fromSignature.inputNames) {
            if (!description.inputDescriptionsByName.count(name)) {
                throw MLModelError(MLModelError::Code::io, "metadata.json of " + folder.string() +
                                                               " does not describe input \"" + name + "\"");
            }
        }
        for (const auto &name : fromSignature.stateNames) {
            if (!description.stateDescriptionsByName.count(name)) {
                description.stateDescriptionsByName[name] = fromSignature.stateDescriptionsByName[name];
                description.stateNames.push_back(name);
            }
        }
        for (const auto &name : fromSignature.outputNames) {
            if (!description.outputDescriptionsByName.count(name)) {
                description.outputDescriptionsByName[name] = fromSignature.outputDescriptionsByName[name];
                description.outputNames.push_back(name);
            }
        }
    }
    describeClassifierOutputs(fn, description);
    applyContainerInputDefaults(folder / "coremldata.bin", chosen, description);
}

} // namespace platform::coreml::mil
