#include "platform/coreml/mil/FlexibleShapes.h"

#include "platform/coreml/MLModelError.h"

#include <cmath>
#include <functional>

namespace platform::coreml::mil {

namespace {

const char *const kSections[] = {"DefaultShapes", "RangeDims", "EnumeratedShapes"};

bool isKey(const Literal &l) {
    return l.strings.size() == 1 && l.tupleItems.empty() && l.dictKeys.empty();
}

// All numbers of a literal, nested tuples included, in order.
std::vector<int64_t> numbersOf(const Literal &l) {
    std::vector<int64_t> out;
    for (double v : l.numbers)
        out.push_back(std::isfinite(v) ? static_cast<int64_t>(v) : -1);
    for (const Literal &item : l.tupleItems) {
        auto inner = numbersOf(item);
        out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
}

// The shapes of an enumerated entry: a tuple of shapes, or a [N, rank] tensor.
std::vector<std::vector<int64_t>> shapesOf(const Literal &l, std::size_t rank) {
    std::vector<std::vector<int64_t>> shapes;
    if (!l.tupleItems.empty()) {
        for (const Literal &item : l.tupleItems)
            shapes.push_back(numbersOf(item));
        return shapes;
    }
    const auto flat = numbersOf(l);
    if (rank == 0 || flat.size() % rank != 0)
        return {flat};
    for (std::size_t k = 0; k < flat.size(); k += rank)
        shapes.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(k),
                            flat.begin() + static_cast<std::ptrdiff_t>(k + rank));
    return shapes;
}

} // namespace

void applyFlexibleShapeInformation(const Literal &attribute, MLModelDescription &description) {
    auto fail = [](const std::string &message) {
        throw MLModelError(MLModelError::Code::io, "FlexibleShapeInformation: " + message);
    };
    auto apply = [&](const std::string &section, const std::string &input, const Literal &value) {
        auto it = description.inputDescriptionsByName.find(input);
        if (it == description.inputDescriptionsByName.end() || !it->second.multiArrayConstraint)
            fail("names unknown input \"" + input + "\"");
        MLMultiArrayConstraint &c = *it->second.multiArrayConstraint;
        const std::size_t rank = c.shape.size();
        if (section == "DefaultShapes") {
            auto shape = numbersOf(value);
            if (shape.size() != rank)
                fail("default shape of \"" + input + "\" has the wrong rank");
            c.shape = shape;
        } else if (section == "RangeDims") {
            const auto bounds = numbersOf(value);
            if (bounds.size() != 2 * rank)
                fail("ranges of \"" + input + "\" need a [lower, upper] pair per dimension");
            c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::range;
            c.shapeConstraint.sizeRangeForDimension.clear();
            for (std::size_t d = 0; d < rank; ++d) {
                const int64_t lo = bounds[2 * d], hi = bounds[2 * d + 1];
                if (lo < 0 || (hi >= 0 && hi < lo))
                    fail("range of \"" + input + "\" dimension " + std::to_string(d) + " is empty");
                c.shapeConstraint.sizeRangeForDimension.emplace_back(lo, hi);
            }
        } else {
            auto shapes = shapesOf(value, rank);
            for (const auto &s : shapes)
                if (s.size() != rank)
                    fail("an enumerated shape of \"" + input + "\" has the wrong rank");
            if (shapes.empty())
                fail("no enumerated shapes for \"" + input + "\"");
            c.shapeConstraint.type = MLMultiArrayShapeConstraint::Type::enumerated;
            c.shapeConstraint.enumeratedShapes = shapes;
            c.shapeConstraint.sizeRangeForDimension.clear();
        }
    };
    // Walks (key, value) pairs written as dict entries or two-item tuples, at any nesting.
    std::function<void(const Literal &, const std::string &)> walk = [&](const Literal &l,
                                                                         const std::string &section) {
        auto pair = [&](const std::string &key, const Literal &value) {
            for (const char *s : kSections)
                if (key == s) {
                    walk(value, key);
                    return;
                }
            if (!section.empty())
                apply(section, key, value);
            else
                walk(value, section);
        };
        for (std::size_t k = 0; k < l.dictKeys.size(); ++k)
            if (isKey(l.dictKeys[k]))
                pair(l.dictKeys[k].strings[0], l.dictValues[k]);
        if (l.tupleItems.size() == 2 && isKey(l.tupleItems[0])) {
            pair(l.tupleItems[0].strings[0], l.tupleItems[1]);
            return;
        }
        for (const Literal &item : l.tupleItems)
            walk(item, section);
    };
    walk(attribute, "");
}

} // namespace platform::coreml::mil
