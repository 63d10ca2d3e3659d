#include "platform/coreml/mil/OpChecker.h"

#include "platform/coreml/MLModelError.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace platform::coreml::mil {

namespace {

// Ops whose results are never known at load even when every input is.
const std::unordered_set<std::string> kRuntimeOnly = {
    "read_state",         "write_state",   "coreml_update_state",
    "random_uniform",     "random_normal", "random_bernoulli",
    "random_categorical", "cond",          "while_loop"};

struct Variable {
    ValueType type;
    bool known = false;
    const Literal *value = nullptr;
    const Operation *classifier = nullptr; // set for outputs of classify
};

using Scope = std::unordered_map<std::string, Variable>;

std::string typeNames(uint32_t bits) {
    std::string out;
    for (unsigned k = 0; k < 32; ++k) {
        if (bits & (1u << k))
            out += (out.empty() ? "" : ", ") + dataTypeName(static_cast<DataType>(k));
    }
    return out;
}

std::string firstOutput(const Operation &op) {
    if (!op.outputs.empty())
        return op.outputs[0].name;
    return op.label();
}

class FunctionChecker {
public:
    FunctionChecker(const Function &fn, std::string fileLabel) : fn_(fn), file_(std::move(fileLabel)) {}

    void run() {
        Scope scope;
        for (const auto &p : fn_.parameters)
            scope[p.name] = Variable{p.type, false, nullptr, nullptr};
        block(fn_.block, scope, false);
    }

private:
    std::string where(const Operation &op) const { return file_ + ":" + std::to_string(op.line) + ": "; }

    void block(const Block &b, Scope &scope, bool nested) {
        for (const Operation &op : b.operations)
            operation(op, scope);
        if (!nested)
            return;
        for (const auto &name : b.outputs) {
            auto it = scope.find(name);
            if (it != scope.end() && it->second.classifier) {
                const Operation &c = *it->second.classifier;
                throw MLModelError(MLModelError::Code::generic, where(c) + "classify '" + firstOutput(c) +
                                                                    "': output \"" + name +
                                                                    "\" may not leave a nested block");
            }
        }
    }

    void operation(const Operation &op, Scope &scope) {
        if (op.type == "const") {
            auto val = op.attributes.find("val");
            for (const auto &out : op.outputs) {
                const Literal *value =
                    val != op.attributes.end() && !val->second.isBlob ? &val->second : nullptr;
                scope[out.name] = Variable{out.type, true, value, nullptr};
            }
            return;
        }
        const OpSignature *sig = findOpSignature(op.type);
        OpCheck check(op, fn_.opsetVersion, where(op));
        bool allKnown = true;
        for (const auto &[key, arg] : op.arguments) {
            auto &items = check.operands[key];
            for (const ArgumentItem &item : arg.items) {
                if (!item.isName) {
                    items.push_back(CheckedOperand{item.literal->type, true, item.literal.get()});
                    continue;
                }
                auto it = scope.find(item.name);
                if (it == scope.end()) {
                    sig = nullptr; // the planner reports undefined names
                    continue;
                }
                if (it->second.classifier) {
                    const Operation &c = *it->second.classifier;
                    throw MLModelError(MLModelError::Code::generic,
                                       where(op) + "classify '" + firstOutput(c) + "': output \"" +
                                           item.name + "\" may not feed " + op.type + " '" + firstOutput(op) +
                                           "'");
                }
                items.push_back(CheckedOperand{it->second.type, it->second.known, it->second.value});
                allKnown = allKnown && it->second.known;
            }
        }
        // Parameters written as attributes (constexpr ops of older opsets) are inputs too.
        for (const auto &[key, literal] : op.attributes) {
            if (key == "name" || op.arguments.count(key) || (sig && !sig->input(key)))
                continue;
            check.operands[key].push_back(
                CheckedOperand{literal.type, true, literal.isBlob ? nullptr : &literal});
        }
        if (sig)
            checkSignature(*sig, check);
        for (const auto &nested : op.blocks) {
            Scope inner = scope;
            for (const auto &in : nested->inputs)
                inner[in.name] = Variable{in.type, false, nullptr, nullptr};
            block(*nested, inner, true);
        }
        const bool known = allKnown && !kRuntimeOnly.count(op.type) && op.blocks.empty();
        for (const auto &out : op.outputs)
            scope[out.name] = Variable{out.type, known, nullptr, op.type == "classify" ? &op : nullptr};
    }

    void checkSignature(const OpSignature &sig, const OpCheck &check) {
        const Operation &op = check.op();
        const int opset = fn_.opsetVersion;
        if (opset < sig.minOpset) {
            check.fail("", "needs opset ios" + std::to_string(sig.minOpset) + " or later, the function is " +
                               fn_.opset);
        }
        for (const auto &[key, items] : check.operands) {
            const InputSignature *in = sig.input(key);
            if (!in || opset < in->minOpset)
                check.fail(key, "unknown argument for opset " + fn_.opset);
            (void)items;
        }
        std::unordered_map<char, std::pair<DataType, std::string>> groups;
        for (const InputSignature &in : sig.inputs) {
            auto found = check.operands.find(in.name);
            if (found == check.operands.end() || found->second.empty()) {
                if (in.required && opset >= in.minOpset)
                    check.fail(in.name, "required argument is missing");
                continue;
            }
            const auto &items = found->second;
            if (!in.variadic && items.size() > 1)
                check.fail(in.name, "takes one value, got " + std::to_string(items.size()));
            for (const CheckedOperand &item : items) {
                if (in.constant && !item.known)
                    check.fail(in.name, "must be a constant known at load");
                if (in.types == 0)
                    continue;
                if (item.type.kind != ValueType::Kind::Tensor)
                    check.fail(in.name, "must be a tensor, got " + describe(item.type));
                if (!(in.types & typeBit(item.type.dataType))) {
                    check.fail(in.name, "has element type " + dataTypeName(item.type.dataType) +
                                            ", expected one of " + typeNames(in.types));
                }
                const int rank = static_cast<int>(item.type.dims.size());
                if ((in.minRank >= 0 && rank < in.minRank) || (in.maxRank >= 0 && rank > in.maxRank)) {
                    std::string want = in.minRank == in.maxRank ? std::to_string(in.minRank)
                                       : in.maxRank < 0
                                           ? "at least " + std::to_string(in.minRank)
                                           : std::to_string(in.minRank) + " to " + std::to_string(in.maxRank);
                    check.fail(in.name, "must have rank " + want + ", got " + std::to_string(rank));
                }
                if (in.group) {
                    auto [it, inserted] =
                        groups.emplace(in.group, std::make_pair(item.type.dataType, in.name));
                    // fp16 and fp32 operands mix freely: the runtime widens both to one precision.
                    const bool bothFloat = isFloat(it->second.first) && isFloat(item.type.dataType);
                    if (!inserted && it->second.first != item.type.dataType && !bothFloat) {
                        check.fail(in.name, "has element type " + dataTypeName(item.type.dataType) + " but " +
                                                it->second.second + " has " + dataTypeName(it->second.first));
                    }
                }
            }
        }
        (void)op;
        if (sig.rule)
            sig.rule(check);
    }

    const Function &fn_;
    std::string file_;
};

bool asInteger(double v, int64_t &out) {
    if (!std::isfinite(v) || std::floor(v) != v)
        return false;
    out = static_cast<int64_t>(v);
    return true;
}

} // namespace

void checkFunction(const Function &function, const std::string &fileLabel) {
    FunctionChecker(function, fileLabel).run();
}

OpCheck::OpCheck(const Operation &op, int opset, std::string where)
    : op_(op), opset_(opset), where_(std::move(where)) {}

const CheckedOperand *OpCheck::get(const std::string &name) const {
    auto it = operands.find(name);
    return it == operands.end() || it->second.empty() ? nullptr : &it->second[0];
}

const std::vector<CheckedOperand> &OpCheck::items(const std::string &name) const {
    static const std::vector<CheckedOperand> none;
    auto it = operands.find(name);
    return it == operands.end() ? none : it->second;
}

int OpCheck::rank(const std::string &name) const {
    const CheckedOperand *o = get(name);
    if (!o || o->type.kind != ValueType::Kind::Tensor)
        return -1;
    return static_cast<int>(o->type.dims.size());
}

int64_t OpCheck::dim(const std::string &name, int d) const {
    const int r = rank(name);
    if (r < 0)
        return -1;
    if (d < 0)
        d += r;
    if (d < 0 || d >= r)
        return -1;
    return get(name)->type.dims[static_cast<std::size_t>(d)];
}

std::optional<std::vector<int64_t>> OpCheck::intsValue(const std::string &name) const {
    const CheckedOperand *o = get(name);
    if (!o || !o->value || o->value->type.kind != ValueType::Kind::Tensor || !o->value->strings.empty())
        return std::nullopt;
    std::vector<int64_t> out;
    for (double v : o->value->numbers) {
        int64_t i = 0;
        if (!asInteger(v, i))
            return std::nullopt;
        out.push_back(i);
    }
    return out;
}

std::optional<int64_t> OpCheck::intValue(const std::string &name) const {
    auto values = intsValue(name);
    if (!values || values->size() != 1)
        return std::nullopt;
    return (*values)[0];
}

std::optional<double> OpCheck::numberValue(const std::string &name) const {
    const CheckedOperand *o = get(name);
    if (!o || !o->value || o->value->numbers.size() != 1)
        return std::nullopt;
    return o->value->numbers[0];
}

std::optional<std::string> OpCheck::stringValue(const std::string &name) const {
    const CheckedOperand *o = get(name);
    if (!o || !o->value || o->value->strings.size() != 1)
        return std::nullopt;
    return o->value->strings[0];
}

void OpCheck::fail(const std::string &argument, const std::string &message) const {
    std::string text = where_ + op_.type + " '" + firstOutput(op_) + "': ";
    if (!argument.empty())
        text += argument + " ";
    throw MLModelError(MLModelError::Code::generic, text + message);
}

void OpCheck::checkAxis(const std::string &argument, int rank, int extra) const {
    if (rank < 0)
        return;
    auto v = intsValue(argument);
    if (!v)
        return;
    const int64_t bound = rank + extra;
    for (int64_t a : *v) {
        if (a < -bound || a >= bound) {
            fail(argument, "has axis " + std::to_string(a) + " out of range [" + std::to_string(-bound) +
                               ", " + std::to_string(bound) + ") for rank " + std::to_string(rank));
        }
    }
}

void OpCheck::checkAxes(const std::string &argument, int rank, int extra) const {
    checkAxis(argument, rank, extra);
}

void OpCheck::checkBroadcast(const std::vector<std::string> &names) const {
    int maxRank = 0;
    for (const auto &n : names)
        maxRank = std::max(maxRank, rank(n));
    for (int d = 1; d <= maxRank; ++d) {
        int64_t seen = 1;
        std::string from;
        for (const auto &n : names) {
            const int64_t size = dim(n, -d);
            if (size < 0 || size == 1 || rank(n) < d)
                continue;
            if (seen > 1 && size != seen) {
                fail(n, "dimension " + std::to_string(size) + " does not broadcast with " + from + "'s " +
                            std::to_string(seen));
            }
            seen = size;
            from = n;
        }
    }
}

void OpCheck::checkLength(const std::string &argument, int64_t length, const std::string &what) const {
    const CheckedOperand *o = get(argument);
    if (!o || length < 0 || o->type.kind != ValueType::Kind::Tensor || o->type.dims.size() != 1)
        return;
    const int64_t n = o->type.dims[0];
    if (n >= 0 && n != length) {
        fail(argument,
             "must have " + std::to_string(length) + " entries (" + what + "), got " + std::to_string(n));
    }
}

void OpCheck::checkDimEquals(const std::string &a, int da, const std::string &b, int db) const {
    const int64_t x = dim(a, da), y = dim(b, db);
    if (x >= 0 && y >= 0 && x != y) {
        const int ra = rank(a), rb = rank(b);
        const int ia = da < 0 ? da + ra : da, ib = db < 0 ? db + rb : db;
        fail(a, "dimension " + std::to_string(ia) + " is " + std::to_string(x) + " but " + b + " dimension " +
                    std::to_string(ib) + " is " + std::to_string(y));
    }
}

} // namespace platform::coreml::mil
