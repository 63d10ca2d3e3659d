#include "platform/coreml/mil/Classifier.h"

#include "platform/coreml/MLModelError.h"
#include "platform/coreml/mil/OpContext.h"

#include <cmath>
#include <cstdio>

namespace platform::coreml::mil {

namespace {

std::string integerText(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
    return buffer;
}

// Picks the largest probability; the first one wins ties. NaN never wins, so a NaN entry cannot
// hide a real maximum; when every entry is NaN the first class is reported.
void classify(OpContext &ctx) {
    const Tensor &p = ctx.require("probabilities");
    const Tensor &classes = ctx.require("classes");
    if (!classes.strings)
        ctx.fail("classes must be a list of strings or integers");
    const std::vector<std::string> &labels = *classes.strings;
    if (!p.floats || p.numel() != static_cast<int64_t>(labels.size())) {
        ctx.fail("probabilities has " + std::to_string(p.numel()) + " elements for " +
                 std::to_string(labels.size()) + " classes");
    }
    std::size_t best = 0;
    bool found = false;
    for (std::size_t k = 0; k < labels.size(); ++k) {
        const float v = p.floats[k];
        if (std::isnan(v))
            continue;
        if (!found || v > p.floats[best]) {
            best = k;
            found = true;
        }
    }
    Tensor label;
    label.dataType = classes.dataType;
    label.strings = std::make_shared<std::vector<std::string>>(1, labels[best]);
    Tensor dictionary;
    dictionary.dataType = classes.dataType;
    dictionary.shape = {static_cast<int64_t>(labels.size())};
    dictionary.strings = classes.strings;
    dictionary.floats = std::make_shared<float[]>(labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k)
        dictionary.floats[k] = p.floats[k];
    ctx.outputs.at(0) = std::move(label);
    ctx.outputs.at(1) = std::move(dictionary);
}

} // namespace

Tensor classListTensor(const Literal &list) {
    Tensor t;
    t.dataType = DataType::String;
    t.strings = std::make_shared<std::vector<std::string>>();
    for (const Literal &item : list.tupleItems) {
        if (item.strings.size() == 1) {
            t.strings->push_back(item.strings[0]);
        } else if (item.numbers.size() == 1) {
            t.dataType = DataType::I64;
            t.strings->push_back(integerText(item.numbers[0]));
        } else {
            throw MLModelError(MLModelError::Code::generic,
                               "a class label must be one string or one integer");
        }
    }
    t.shape = {static_cast<int64_t>(t.strings->size())};
    return t;
}

bool isClassifierLabel(const Tensor &t) {
    return t.strings && !t.floats && t.shape.empty() &&
           (t.dataType == DataType::String || t.dataType == DataType::I64);
}

bool isClassifierDictionary(const Tensor &t) {
    return t.strings && t.floats;
}

void describeClassifierOutputs(const Function &function, MLModelDescription &description) {
    for (const Operation &op : function.block.operations) {
        if (op.type != "classify" || op.outputs.size() != 2)
            continue;
        bool integers = false;
        if (auto classes = op.arguments.find("classes"); classes != op.arguments.end() &&
                                                         classes->second.items.size() == 1 &&
                                                         !classes->second.items[0].isName) {
            for (const Literal &item : classes->second.items[0].literal->tupleItems)
                integers |= !item.numbers.empty();
        }
        auto set = [&](const std::string &name, MLFeatureType type) {
            auto it = description.outputDescriptionsByName.find(name);
            if (it == description.outputDescriptionsByName.end())
                return;
            it->second.type = type;
            it->second.multiArrayConstraint.reset();
        };
        set(op.outputs[0].name, integers ? MLFeatureType::int64 : MLFeatureType::string);
        set(op.outputs[1].name, MLFeatureType::dictionary);
    }
}

void registerClassifierKernels(KernelTable &table) {
    table["classify"] = classify;
}

} // namespace platform::coreml::mil
