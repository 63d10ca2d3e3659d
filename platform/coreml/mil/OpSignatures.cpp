#include "platform/coreml/mil/OpSignatures.h"

#include "platform/coreml/mil/OpChecker.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace platform::coreml::mil {

namespace {

// Inputs are written compactly, one per word: NAME[?][!][*][@OPSET]:TYPES[:GROUP[:RANK]]
//   ?  optional          !  must be known at load          *  a tuple of values
//   TYPES  named sets or element types joined by '|' (ANY = no check)
//   GROUP  a letter shared by inputs of one element type, '-' for none
//   RANK   "2", "3-5" or "1+"
uint32_t typeSet(std::string_view text) {
    uint32_t bits = 0;
    const uint32_t f = typeBit(DataType::F16) | typeBit(DataType::F32);
    const uint32_t n = f | typeBit(DataType::I32);
    const uint32_t nb = n | typeBit(DataType::Bool);
    const uint32_t small =
        typeBit(DataType::I8) | typeBit(DataType::U8) | typeBit(DataType::I16) | typeBit(DataType::U16);
    uint32_t integers = 0;
    for (DataType t : {DataType::I4, DataType::I8, DataType::I16, DataType::I32, DataType::I64, DataType::U1,
                       DataType::U2, DataType::U3, DataType::U4, DataType::U6, DataType::U8, DataType::U16,
                       DataType::U32, DataType::U64})
        integers |= typeBit(t);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('|', start), text.size());
        const std::string token(text.substr(start, end - start));
        if (token == "ANY")
            return 0;
        if (token == "F")
            bits |= f;
        else if (token == "N")
            bits |= n;
        else if (token == "NB")
            bits |= nb;
        else if (token == "NX")
            bits |= nb | small;
        else if (token == "B")
            bits |= typeBit(DataType::Bool);
        else if (token == "S")
            bits |= typeBit(DataType::String);
        else if (token == "INT")
            bits |= integers;
        else if (token == "Q")
            bits |= typeBit(DataType::I8) | typeBit(DataType::U8);
        else if (auto dt = dataTypeFromName(token))
            bits |= typeBit(*dt);
        else
            throw std::logic_error("bad type set \"" + token + "\"");
        start = end + 1;
    }
    return bits;
}

InputSignature parseInput(const std::string &word) {
    InputSignature in;
    std::vector<std::string> fields;
    std::stringstream split(word);
    for (std::string field; std::getline(split, field, ':');)
        fields.push_back(field);
    std::string head = fields.at(0);
    if (auto at = head.find('@'); at != std::string::npos) {
        in.minOpset = std::stoi(head.substr(at + 1));
        head.resize(at);
    }
    while (!head.empty() && (head.back() == '?' || head.back() == '!' || head.back() == '*')) {
        if (head.back() == '?')
            in.required = false;
        else if (head.back() == '!')
            in.constant = true;
        else
            in.variadic = true;
        head.pop_back();
    }
    in.name = head;
    in.types = fields.size() > 1 ? typeSet(fields[1]) : 0;
    if (fields.size() > 2 && fields[2] != "-")
        in.group = fields[2][0];
    if (fields.size() > 3 && fields[3] != "-") {
        const std::string &r = fields[3];
        if (r.back() == '+') {
            in.minRank = std::stoi(r.substr(0, r.size() - 1));
        } else if (auto dash = r.find('-'); dash != std::string::npos) {
            in.minRank = std::stoi(r.substr(0, dash));
            in.maxRank = std::stoi(r.substr(dash + 1));
        } else {
            in.minRank = in.maxRank = std::stoi(r);
        }
    }
    return in;
}

// ---- shape rules ------------------------------------------------------------------------------

int rankOf(const OpCheck &c, const char *name) {
    return c.rank(name);
}

void binaryRule(const OpCheck &c) {
    c.checkBroadcast({"x", "y"});
}

void selectRule(const OpCheck &c) {
    c.checkBroadcast({"cond", "a", "b"});
}

void axisRule(const OpCheck &c) {
    c.checkAxis("axis", rankOf(c, "x"));
}

void axesRule(const OpCheck &c) {
    c.checkAxes("axes", rankOf(c, "x"));
}

void clipRule(const OpCheck &c) {
    auto alpha = c.numberValue("alpha"), beta = c.numberValue("beta");
    if (c.opset() >= 17 && alpha && beta && !(*alpha < *beta))
        c.fail("alpha", "must be less than beta");
}

void geluRule(const OpCheck &c) {
    auto mode = c.stringValue("mode");
    if (mode && *mode != "EXACT" && *mode != "TANH_APPROXIMATION" && *mode != "SIGMOID_APPROXIMATION")
        c.fail("mode", "unknown mode \"" + *mode + "\"");
}

void castRule(const OpCheck &c) {
    static const std::vector<std::string> known = {"fp16", "fp32",  "int32", "bool",
                                                   "int8", "uint8", "int16", "uint16"};
    auto dtype = c.stringValue("dtype");
    if (dtype && std::find(known.begin(), known.end(), *dtype) == known.end())
        c.fail("dtype", "cannot cast to \"" + *dtype + "\"");
}

void channelRule(const OpCheck &c) {
    // Per-channel parameters follow axis 1 of x.
    for (const char *name : {"alpha", "beta", "mean", "variance", "gamma"})
        if (c.rank(name) == 1)
            c.checkLength(name, c.dim("x", 1), "the channel count of x");
}

void batchNormRule(const OpCheck &c) {
    channelRule(c);
    if (c.rank("beta") == 1)
        c.checkLength("beta", c.dim("x", 1), "the channel count of x");
}

void linearRule(const OpCheck &c) {
    c.checkDimEquals("weight", 1, "x", -1);
    if (c.get("bias") && c.rank("bias") == 1)
        c.checkLength("bias", c.dim("weight", 0), "the rows of weight");
}

void matmulRule(const OpCheck &c) {
    const int rx = c.rank("x"), ry = c.rank("y");
    const bool tx = c.intValue("transpose_x").value_or(0) != 0;
    const bool ty = c.intValue("transpose_y").value_or(0) != 0;
    if (tx && rx == 1)
        c.fail("transpose_x", "cannot transpose a rank-1 x");
    if (ty && ry == 1)
        c.fail("transpose_y", "cannot transpose a rank-1 y");
    if (rx < 1 || ry < 1)
        return;
    const int64_t kx = c.dim("x", tx ? -2 : -1);
    const int64_t ky = ry == 1 ? c.dim("y", 0) : c.dim("y", ty ? -1 : -2);
    if (kx >= 0 && ky >= 0 && kx != ky) {
        c.fail("y", "inner dimension " + std::to_string(ky) + " does not match x's " + std::to_string(kx));
    }
    for (int d = 3; d <= std::min(rx, ry); ++d) {
        const int64_t a = c.dim("x", -d), b = c.dim("y", -d);
        if (a > 1 && b > 1 && a != b)
            c.fail("y", "batch dimensions do not broadcast with x's");
    }
}

void einsumRule(const OpCheck &c) {
    const auto &values = c.items("values");
    if (values.size() != 2)
        c.fail("values", "needs exactly two tensors, got " + std::to_string(values.size()));
    const std::size_t r0 = values[0].type.dims.size(), r1 = values[1].type.dims.size();
    if (r0 != r1 || (r0 != 3 && r0 != 4))
        c.fail("values", "unsupported equation for ranks " + std::to_string(r0) + " and " +
                             std::to_string(r1) + " (two tensors of one rank, 3 or 4)");
}

void convRule(const OpCheck &c) {
    const int r = c.rank("x");
    if (c.rank("weight") != r)
        c.fail("weight",
               "must have rank " + std::to_string(r) + " like x, got " + std::to_string(c.rank("weight")));
    const int spatial = r - 2;
    c.checkLength("strides", spatial, "the spatial rank");
    c.checkLength("dilations", spatial, "the spatial rank");
    c.checkLength("pad", 2 * spatial, "twice the spatial rank");
    const int64_t groups = c.intValue("groups").value_or(1);
    if (groups < 1)
        c.fail("groups", "must be positive");
    const bool transpose = c.op().type == "conv_transpose";
    const int64_t cin = c.dim("x", 1);
    const int64_t w0 = c.dim("weight", 0), w1 = c.dim("weight", 1);
    if (cin >= 0 && cin % groups != 0)
        c.fail("groups", "does not divide the " + std::to_string(cin) + " input channels");
    if (transpose) {
        if (cin >= 0 && w0 >= 0 && w0 != cin)
            c.fail("weight", "has " + std::to_string(w0) + " input channels, x has " + std::to_string(cin));
        if (c.get("bias") && w1 >= 0)
            c.checkLength("bias", w1 * groups, "the output channels");
    } else {
        if (cin >= 0 && w1 >= 0 && w1 * groups != cin) {
            c.fail("weight", "has " + std::to_string(w1) + " input channels per group, x has " +
                                 std::to_string(cin) + " in " + std::to_string(groups) + " groups");
        }
        if (w0 >= 0 && w0 % groups != 0)
            c.fail("groups", "does not divide the " + std::to_string(w0) + " output channels");
        if (c.get("bias"))
            c.checkLength("bias", w0, "the output channels");
    }
    if (auto padType = c.stringValue("pad_type")) {
        const bool lower = *padType == "same_lower";
        if (*padType != "valid" && *padType != "custom" && *padType != "same" && !(lower && !transpose))
            c.fail("", "unknown pad_type \"" + *padType + "\"");
        if (lower && c.opset() < 16)
            c.fail("pad_type", "\"same_lower\" needs opset 16 or later");
    }
}

void poolRule(const OpCheck &c) {
    const int spatial = c.rank("x") - 2;
    c.checkLength("kernel_sizes", spatial, "one value per spatial dim");
    c.checkLength("strides", spatial, "one value per spatial dim");
    c.checkLength("pad", 2 * spatial, "two values per spatial dim");
    if (c.op().type == "l2_pool" && spatial > 2)
        c.fail("x", "l2_pool takes one or two spatial dimensions");
    if (auto padType = c.stringValue("pad_type")) {
        if (*padType != "valid" && *padType != "custom" && *padType != "same" && *padType != "same_lower")
            c.fail("", "unknown pad_type \"" + *padType + "\"");
    }
}

void layerNormRule(const OpCheck &c) {
    const int r = c.rank("x");
    c.checkAxes("axes", r);
    auto axes = c.intsValue("axes");
    std::vector<int64_t> normalized;
    if (axes) {
        for (int64_t a : *axes)
            normalized.push_back(a < 0 ? a + r : a);
        std::sort(normalized.begin(), normalized.end());
    } else if (!c.get("axes")) {
        for (int a = 0; a < r; ++a)
            normalized.push_back(a);
    } else {
        return;
    }
    for (const char *name : {"gamma", "beta"}) {
        const CheckedOperand *p = c.get(name);
        if (!p || p->type.kind != ValueType::Kind::Tensor)
            continue;
        if (p->type.dims.size() != normalized.size())
            c.fail(name, "must have rank " + std::to_string(normalized.size()) +
                             " (one per normalized axis), got " + std::to_string(p->type.dims.size()));
        for (std::size_t k = 0; k < normalized.size(); ++k)
            c.checkDimEquals(name, static_cast<int>(k), "x", static_cast<int>(normalized[k]));
    }
}

void recurrentRule(const OpCheck &c) {
    c.checkDimEquals("weight_ih", 1, "x", 2);
    const int64_t rows = c.dim("weight_hh", 0), hidden = c.dim("weight_hh", 1);
    const std::string &type = c.op().type;
    const int gates = type == "lstm" ? 4 : type == "gru" ? 3 : 1;
    if (rows >= 0 && hidden >= 0 && rows != gates * hidden) {
        c.fail("weight_hh", "must have " + std::to_string(gates) + " x " + std::to_string(hidden) +
                                " rows, got " + std::to_string(rows));
    }
    c.checkDimEquals("weight_ih", 0, "weight_hh", 0);
    if (c.get("bias"))
        c.checkLength("bias", rows, "the rows of weight_hh");
    if (auto direction = c.stringValue("direction")) {
        const bool bidirectional = *direction == "bidirectional";
        if (*direction != "forward" && *direction != "reverse" && !(bidirectional && type == "lstm"))
            c.fail("direction", "unknown direction \"" + *direction + "\"");
        if (bidirectional && (!c.get("weight_ih_back") || !c.get("weight_hh_back")))
            c.fail("weight_ih_back", "is required for a bidirectional lstm");
    }
    c.checkDimEquals("initial_h", 0, "x", 1);
}

void attentionRule(const OpCheck &c) {
    const int r = c.rank("query");
    if (c.rank("key") != r || c.rank("value") != r)
        c.fail("key", "query, key and value must have the same rank");
    c.checkDimEquals("key", -1, "query", -1);
    c.checkDimEquals("value", -2, "key", -2);
    for (int d = 3; d <= r; ++d) {
        c.checkDimEquals("key", -d, "query", -d);
        c.checkDimEquals("value", -d, "query", -d);
    }
}

void argReduceRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("x"));
    auto dtype = c.stringValue("output_dtype");
    if (dtype && *dtype != "int32" && *dtype != "uint16")
        c.fail("output_dtype", "must be \"int32\" or \"uint16\"");
}

void gatherRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("x"));
    const int64_t b = c.intValue("batch_dims").value_or(0);
    if (b < 0 || (c.rank("indices") >= 0 && b > c.rank("indices")))
        c.fail("batch_dims", "is out of range");
}

void alongAxisRule(const OpCheck &c) {
    const char *data = c.get("data") ? "data" : "x";
    c.checkAxis("axis", c.rank(data));
    if (c.rank("indices") != c.rank(data))
        c.fail("indices", "must have the rank of " + std::string(data) + " (" + std::to_string(c.rank(data)) +
                              "), got " + std::to_string(c.rank("indices")));
    const int64_t axis = c.intValue("axis").value_or(0);
    for (int d = 0; d < c.rank(data); ++d)
        if (d != axis && d != axis + c.rank(data))
            c.checkDimEquals("indices", d, data, d);
}

void scatterRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("data"));
}

void concatRule(const OpCheck &c) {
    const auto &values = c.items("values");
    if (values.empty())
        c.fail("values", "needs at least one tensor");
    const std::size_t r = values[0].type.dims.size();
    c.checkAxis("axis", static_cast<int>(r), r == 0 ? 1 : 0);
    auto axis = c.intValue("axis");
    for (const auto &v : values) {
        if (v.type.dims.size() != r)
            c.fail("values", "all tensors must have rank " + std::to_string(r));
    }
    if (!axis || r == 0)
        return;
    const int64_t a = *axis < 0 ? *axis + static_cast<int64_t>(r) : *axis;
    const bool interleave = c.intValue("interleave").value_or(0) != 0;
    for (std::size_t d = 0; d < r; ++d) {
        if (static_cast<int64_t>(d) == a && !interleave)
            continue;
        int64_t seen = -1;
        for (const auto &v : values) {
            const int64_t n = v.type.dims[d];
            if (n < 0)
                continue;
            if (seen >= 0 && n != seen)
                c.fail("values", "dimension " + std::to_string(d) + " differs between tensors (" +
                                     std::to_string(seen) + " and " + std::to_string(n) + ")");
            seen = n;
        }
    }
}

void stackRule(const OpCheck &c) {
    const auto &values = c.items("values");
    if (values.empty())
        c.fail("values", "needs at least one tensor");
    const std::size_t r = values[0].type.dims.size();
    c.checkAxis("axis", static_cast<int>(r), 1);
    for (const auto &v : values) {
        if (v.type.dims.size() != r)
            c.fail("values", "all tensors must have the same shape");
        for (std::size_t d = 0; d < r; ++d)
            if (v.type.dims[d] >= 0 && values[0].type.dims[d] >= 0 &&
                v.type.dims[d] != values[0].type.dims[d])
                c.fail("values", "all tensors must have the same shape");
    }
}

void splitRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("x"));
    if (!c.get("num_splits") && !c.get("split_sizes"))
        c.fail("num_splits", "split needs num_splits or split_sizes");
}

void padRule(const OpCheck &c) {
    const int64_t n = c.dim("pad", 0);
    if (n >= 0 && (n % 2 != 0 || n / 2 > c.rank("x")))
        c.fail("pad", "needs two amounts per padded dimension, at most " + std::to_string(2 * c.rank("x")) +
                          ", got " + std::to_string(n));
    auto mode = c.stringValue("mode");
    if (mode && *mode != "constant" && *mode != "reflect" && *mode != "replicate")
        c.fail("mode", "unknown mode \"" + *mode + "\"");
}

void tileRule(const OpCheck &c) {
    c.checkLength("reps", c.rank("x"), "the rank of x");
}

void rangeRule(const OpCheck &c) {
    for (const char *name : {"start", "end", "step"})
        if (c.get(name) && c.get(name)->type.kind == ValueType::Kind::Tensor && c.rank(name) != 0)
            c.fail(name, "must be a scalar");
}

void transposeRule(const OpCheck &c) {
    c.checkLength("perm", c.rank("x"), "the rank of x");
}

void expandDimsRule(const OpCheck &c) {
    auto axes = c.intsValue("axes");
    const int added =
        axes ? static_cast<int>(axes->size()) : std::max<int>(0, static_cast<int>(c.dim("axes", 0)));
    c.checkAxes("axes", c.rank("x") + added);
}

void sliceRule(const OpCheck &c) {
    const int r = c.rank("x");
    for (const char *name : {"begin", "end", "stride", "begin_mask", "end_mask", "squeeze_mask", "size"})
        c.checkLength(name, r, "the rank of x");
}

void reverseSequenceRule(const OpCheck &c) {
    c.checkAxis("seq_axis", c.rank("x"));
    c.checkAxis("batch_axis", c.rank("x"));
}

void slidingRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("x"));
    if (auto size = c.intValue("size"); size && *size < 1)
        c.fail("size", "must be positive");
}

void flattenRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("x"), 1);
}

void oneHotRule(const OpCheck &c) {
    c.checkAxis("axis", c.rank("indices"), 1);
}

void attentionMaskRule(const OpCheck &c) {
    attentionRule(c);
    if (c.get("attn_mask") && c.rank("attn_mask") >= 0) {
        const int64_t s = c.dim("attn_mask", -1), keys = c.dim("key", -2);
        if (s > 1 && keys > 1 && s != keys)
            c.fail("attn_mask", "last dimension " + std::to_string(s) + " does not match the " +
                                    std::to_string(keys) + " keys");
    }
}

void blockwiseRule(const OpCheck &c) {
    const char *data = c.get("data") ? "data" : "data_mask";
    if (c.rank("scale") != c.rank(data))
        c.fail("scale", "must have the rank of " + std::string(data));
    for (int d = 0; d < c.rank(data); ++d) {
        const int64_t s = c.dim(data, d), n = c.dim("scale", d);
        if (s >= 0 && n > 0 && s % n != 0)
            c.fail("scale", "dimension " + std::to_string(d) + " (" + std::to_string(n) +
                                ") does not divide " + std::to_string(s));
    }
}

void quantizeRule(const OpCheck &c) {
    if (c.rank("scale") == 1 && !c.get("axis"))
        c.fail("scale", "of rank 1 needs an axis");
    const char *data = c.get("input") ? "input" : "quantized_data";
    c.checkAxis("axis", c.rank(data));
    if (auto dtype = c.stringValue("output_dtype"); dtype && *dtype != "int8" && *dtype != "uint8")
        c.fail("output_dtype", "must be \"int8\" or \"uint8\"");
}

void cropResizeRule(const OpCheck &c) {
    if (!c.get("roi") && !c.get("boxes"))
        c.fail("roi", "crop_resize needs roi or boxes");
}

void classifyRule(const OpCheck &c) {
    const CheckedOperand *classes = c.get("classes");
    const Literal *list = classes->value;
    if (!list || (list->type.kind != ValueType::Kind::List && list->type.kind != ValueType::Kind::Tuple))
        c.fail("classes", "must be a list literal of strings or int64 values");
    bool strings = false, numbers = false;
    for (const Literal &item : list->tupleItems) {
        strings |= !item.strings.empty();
        numbers |= !item.numbers.empty();
        if (item.strings.size() + item.numbers.size() != 1)
            c.fail("classes", "each class must be one string or one integer");
        for (double v : item.numbers)
            if (!(std::fabs(v) < 9.2e18) || v != std::floor(v))
                c.fail("classes", "integer classes must be whole numbers");
    }
    if (strings && numbers)
        c.fail("classes", "mixes strings and integers");
    // Labels key the probability dictionary, so each must be distinct.
    std::vector<std::string> seen;
    for (const Literal &item : list->tupleItems)
        seen.push_back(item.strings.empty() ? std::to_string(item.numbers[0]) : item.strings[0]);
    std::sort(seen.begin(), seen.end());
    if (auto dup = std::adjacent_find(seen.begin(), seen.end()); dup != seen.end())
        c.fail("classes", "lists a label twice");
    if (list->tupleItems.empty())
        c.fail("classes", "is empty");
    const CheckedOperand *p = c.get("probabilities");
    int64_t count = 1;
    for (int64_t d : p->type.dims)
        count = d < 0 || count < 0 ? -1 : count * d;
    if (count >= 0 && count != static_cast<int64_t>(list->tupleItems.size()))
        c.fail("probabilities", "has " + std::to_string(count) + " elements for " +
                                    std::to_string(list->tupleItems.size()) + " classes");
    if (c.op().outputs.size() != 2)
        c.fail("classes", "classify has two outputs (label, probabilities), declared " +
                              std::to_string(c.op().outputs.size()));
}

// ---- the table --------------------------------------------------------------------------------

struct Entry {
    const char *type;
    int minOpset;
    const char *inputs;
    ShapeRule rule;
};

// clang-format off
const Entry kEntries[] = {
    // compressed constants and quantization
    {"constexpr_affine_dequantize", 16, "quantized_data!:Q zero_point!:Q|fp32:-:0-1 scale!:F:-:0-1 axis!:INT:-:0", quantizeRule},
    {"constexpr_cast", 16, "source_val!:fp16 output_dtype!:S", nullptr},
    {"constexpr_lut_to_dense", 16, "indices!:INT lut!:Q|F shape?!:INT:-:1 vector_axis?!@18:INT:-:0", nullptr},
    {"constexpr_sparse_to_dense", 16, "nonzero_data!:INT|F mask!:INT shape?!:INT:-:1", nullptr},
    {"constexpr_blockwise_shift_scale", 18, "data!:INT|F scale!:F offset?!:INT|F", blockwiseRule},
    {"constexpr_lut_to_sparse", 18, "indices_mask!:INT indices_nonzero_data!:INT lut!:Q|F vector_axis?!:INT:-:0", nullptr},
    {"constexpr_sparse_blockwise_shift_scale", 18, "data_mask!:INT nonzero_data!:INT|F scale!:F offset?!:INT|F", blockwiseRule},
    {"quantize", 17, "input:F zero_point?!:Q:-:0-1 scale!:F:-:0-1 axis?!:INT:-:0 output_dtype!:S", quantizeRule},
    {"dequantize", 17, "input:Q zero_point?!:Q:-:0-1 scale!:F:-:0-1 axis?!:INT:-:0", quantizeRule},
    // elementwise binary; mixed operand types are promoted, as for select
    {"add", 15, "x:N y:N", binaryRule},
    {"sub", 15, "x:N y:N", binaryRule},
    {"mul", 15, "x:N y:N", binaryRule},
    {"real_div", 15, "x:N y:N", binaryRule},
    {"floor_div", 15, "x:N y:N", binaryRule},
    {"mod", 15, "x:N y:N", binaryRule},
    {"pow", 15, "x:N y:N", binaryRule},
    {"maximum", 15, "x:N y:N", binaryRule},
    {"minimum", 15, "x:N y:N", binaryRule},
    {"equal", 15, "x:NB y:NB", binaryRule},
    {"not_equal", 15, "x:NB y:NB", binaryRule},
    {"less", 15, "x:N y:N", binaryRule},
    {"less_equal", 15, "x:N y:N", binaryRule},
    {"greater", 15, "x:N y:N", binaryRule},
    {"greater_equal", 15, "x:N y:N", binaryRule},
    {"logical_and", 15, "x:B y:B", binaryRule},
    {"logical_or", 15, "x:B y:B", binaryRule},
    {"logical_xor", 15, "x:B y:B", binaryRule},
    // elementwise unary
    {"abs", 15, "x:N", nullptr},
    {"sign", 15, "x:N", nullptr},
    {"square", 15, "x:N", nullptr},
    {"sqrt", 15, "x:F", nullptr},
    {"rsqrt", 15, "x:F epsilon?!:F:-:0", nullptr},
    {"inverse", 15, "x:F epsilon?!:F:-:0", nullptr},
    {"exp", 15, "x:F", nullptr},
    {"exp2", 15, "x:N", nullptr},
    {"log", 15, "x:F epsilon?!:F:-:0", nullptr},
    {"erf", 15, "x:F", nullptr},
    {"tanh", 15, "x:F", nullptr},
    {"sin", 15, "x:F", nullptr},
    {"cos", 15, "x:F", nullptr},
    {"tan", 15, "x:F", nullptr},
    {"asin", 15, "x:F", nullptr},
    {"acos", 15, "x:F", nullptr},
    {"atan", 15, "x:F", nullptr},
    {"sinh", 15, "x:F", nullptr},
    {"cosh", 15, "x:F", nullptr},
    {"atanh", 15, "x:F", nullptr},
    {"floor", 15, "x:F", nullptr},
    {"ceil", 15, "x:F", nullptr},
    {"round", 15, "x:F", nullptr},
    {"clip", 15, "x:F alpha!:F:-:0 beta!:F:-:0", clipRule},
    {"threshold", 15, "x:N alpha!:N:-:0", nullptr},
    {"logical_not", 15, "x:B", nullptr},
    {"cast", 15, "x:NX dtype!:S:-:0", castRule},
    // activations
    {"relu", 15, "x:F", nullptr},
    {"relu6", 15, "x:F", nullptr},
    {"sigmoid", 15, "x:F", nullptr},
    {"silu", 15, "x:F", nullptr},
    {"gelu", 15, "x:F mode?!:S:-:0", geluRule},
    {"softmax", 15, "x:F axis?!:INT:-:0", axisRule},
    {"softplus", 15, "x:F", nullptr},
    {"softsign", 15, "x:F", nullptr},
    {"leaky_relu", 15, "x:F alpha!:F:-:0", nullptr},
    {"elu", 15, "x:F alpha!:F:-:0", nullptr},
    {"clamped_relu", 15, "x:F alpha!:F:-:0 beta!:F:-:0", nullptr},
    {"thresholded_relu", 15, "x:F alpha!:F:-:0", nullptr},
    {"linear_activation", 15, "x:F alpha!:F:-:0 beta!:F:-:0", nullptr},
    {"scaled_tanh", 15, "x:F alpha!:F:-:0 beta!:F:-:0", nullptr},
    {"sigmoid_hard", 15, "x:F alpha!:F:-:0 beta!:F:-:0", nullptr},
    {"prelu", 15, "x:F:-:3-5 alpha!:F:-:1", channelRule},
    {"softplus_parametric", 15, "x:F:-:3+ alpha!:F:-:1 beta!:F:-:1", channelRule},
    // linear algebra
    {"linear", 15, "x:N:-:1+ weight!:N:-:2 bias?!:N:-:1", linearRule},
    {"matmul", 15, "x:N:-:1+ y:N:-:1+ transpose_x?!:B:-:0 transpose_y?!:B:-:0", matmulRule},
    {"einsum", 15, "values*:F:T equation!:S:-:0", einsumRule},
    // convolution
    {"conv", 15, "x:F:-:3-5 weight:F bias?:F:-:1 strides?!:INT:-:1 pad_type?!:S:-:0 pad?!:INT:-:1 dilations?!:INT:-:1 groups?!:INT:-:0", convRule},
    {"conv_transpose", 15, "x:F:-:3-5 weight:F bias?:F:-:1 pad?!:INT:-:1 output_shape?!:INT:-:1 pad_type?!:S:-:0 strides?!:INT:-:1 dilations?!:INT:-:1 groups?!:INT:-:0", convRule},
    {"conv_quantized", 15, "x:F:-:3-5 weight:ANY bias?:F:-:1 strides?!:INT:-:1 pad_type?!:S:-:0 pad?!:INT:-:1 dilations?!:INT:-:1 groups?!:INT:-:0 quantization_type!:S:-:0 nbits?!:INT:-:0 quant_scale?!:F quant_bias?!:F", nullptr},
    // pooling
    {"max_pool", 15, "x:F:-:3-5 kernel_sizes!:INT:-:1 strides?!:INT:-:1 pad_type!:S:-:0 pad?!:INT:-:1 ceil_mode?!:B:-:0", poolRule},
    {"avg_pool", 15, "x:F:-:3-5 kernel_sizes!:INT:-:1 strides?!:INT:-:1 pad_type!:S:-:0 pad?!:INT:-:1 ceil_mode?!:B:-:0 exclude_padding_from_average?!:B:-:0", poolRule},
    {"l2_pool", 15, "x:F:-:3-4 kernel_sizes!:INT:-:1 strides?!:INT:-:1 pad_type!:S:-:0 pad?!:INT:-:1 ceil_mode?!:B:-:0", poolRule},
    // normalization
    {"layer_norm", 15, "x:F axes?!:INT:-:1 gamma?!:F beta?!:F epsilon?!:F:-:0", layerNormRule},
    {"batch_norm", 15, "x:F:-:3-5 mean!:F:-:1 variance!:F:-:1 gamma?!:F:-:1 beta?!:F:-:1 epsilon?!:F:-:0", batchNormRule},
    {"instance_norm", 15, "x:F:-:3-4 gamma?!:F:-:1 beta?!:F:-:1 epsilon?!:F:-:0", batchNormRule},
    {"l2_norm", 15, "x:F:-:3+ epsilon?!:F:-:0", nullptr},
    {"local_response_norm", 15, "x:F:-:3-4 size!:INT:-:0 alpha?!:F:-:0 beta?!:F:-:0 k?!:F:-:0", nullptr},
    // recurrent layers
    {"lstm", 15, "x:F:-:3 initial_h:F:-:2 initial_c:F:-:2 weight_ih!:F:-:2 weight_hh!:F:-:2 bias?!:F:-:1 peephole?!:F:-:1 weight_ih_back?!:F:-:2 weight_hh_back?!:F:-:2 bias_back?!:F:-:1 peephole_back?!:F:-:1 direction?!:S:-:0 output_sequence?!:B:-:0 recurrent_activation?!:S:-:0 cell_activation?!:S:-:0 activation?!:S:-:0 clip?!:F:-:0", recurrentRule},
    {"gru", 15, "x:F:-:3 initial_h:F:-:2 weight_ih!:F:-:2 weight_hh!:F:-:2 bias?!:F:-:1 direction?!:S:-:0 output_sequence?!:B:-:0 recurrent_activation?!:S:-:0 activation?!:S:-:0 reset_after?!@18:B:-:0 input_bias?!@18:F:-:1", recurrentRule},
    {"rnn", 15, "x:F:-:3 initial_h:F:-:2 weight_ih!:F:-:2 weight_hh!:F:-:2 bias?!:F:-:1 direction?!:S:-:0 output_sequence?!:B:-:0 activation?!:S:-:0", recurrentRule},
    // attention
    {"scaled_dot_product_attention", 18, "query:F:T:3+ key:F:T:3+ value:F:T:3+ attn_mask?:B|F", attentionMaskRule},
    // reductions
    {"reduce_sum", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_mean", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_max", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_min", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_prod", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_sum_square", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_l2_norm", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_l1_norm", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_log_sum", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_log_sum_exp", 15, "x:N axes?!:INT:-:1 keep_dims?!:B:-:0", axesRule},
    {"reduce_argmax", 15, "x:N axis?!:INT:-:0 keep_dims?!:B:-:0 output_dtype?!@17:S:-:0", argReduceRule},
    {"reduce_argmin", 15, "x:N axis?!:INT:-:0 keep_dims?!:B:-:0 output_dtype?!@17:S:-:0", argReduceRule},
    // gather and scatter
    {"gather", 15, "x:NX indices:INT axis?!:INT:-:0 batch_dims?!@16:INT:-:0 validate_indices?!@17:B:-:0", gatherRule},
    {"gather_along_axis", 15, "x:NX indices:INT axis?!:INT:-:0 validate_indices?!@17:B:-:0", alongAxisRule},
    {"gather_nd", 15, "x:NX indices:INT:-:1+ batch_dims?!@16:INT:-:0 validate_indices?!@17:B:-:0", nullptr},
    {"scatter", 15, "data:N:T indices:INT:-:1 updates:N:T axis?!:INT:-:0 mode?!:S:-:0 validate_indices?!@17:B:-:0", scatterRule},
    {"scatter_along_axis", 15, "data:N:T indices:INT updates:N:T axis?!:INT:-:0 mode?!:S:-:0 validate_indices?!@17:B:-:0", alongAxisRule},
    {"scatter_nd", 15, "data:N:T indices:INT:-:1+ updates:N:T mode?!:S:-:0 validate_indices?!@17:B:-:0", nullptr},
    // creation, combination, ordering
    {"concat", 15, "values*:NX:T axis!:INT:-:0 interleave?!:B:-:0", concatRule},
    {"split", 15, "x:NX axis!:INT:-:0 num_splits?!:INT:-:0 split_sizes?!:INT:-:1", splitRule},
    {"stack", 15, "values*:NX:T axis!:INT:-:0", stackRule},
    {"pad", 15, "x:N pad:INT:-:1 mode?!:S:-:0 constant_val?!:N:-:0", padRule},
    {"tile", 15, "x:NX reps:INT:-:1", tileRule},
    {"fill", 15, "shape:INT:-:1 value?!:NX:-:0", nullptr},
    {"fill_like", 16, "ref_tensor:NX value?!:NX:-:0", nullptr},
    {"range_1d", 15, "start:N:T end:N:T step:N:T", rangeRule},
    {"shape", 15, "x:ANY", nullptr},
    {"identity", 15, "x:ANY", nullptr},
    {"cumsum", 15, "x:N axis?!:INT:-:0 exclusive?!:B:-:0 reverse?!:B:-:0", axisRule},
    {"band_part", 15, "x:NX:-:2+ lower?!:INT:-:0 upper?!:INT:-:0", nullptr},
    {"topk", 15, "x:NX k?!:INT:-:0 axis?!:INT:-:0 ascending?!:B:-:0 sort?!@16:B:-:0 return_indices?!@16:B:-:0 output_indices_dtype?!@17:S:-:0", axisRule},
    {"argsort", 15, "x:NX axis?!:INT:-:0 ascending?!:B:-:0", axisRule},
    {"one_hot", 15, "indices:INT one_hot_vector_size:INT:-:0 axis?!:INT:-:0 on_value?!:NX:V:0 off_value?!:NX:V:0", oneHotRule},
    {"non_zero", 15, "x:NX", nullptr},
    {"flatten2d", 15, "x:NX axis?!:INT:-:0", flattenRule},
    {"non_maximum_suppression", 15, "boxes:F:T:3 scores:F:T:3 iou_threshold!:F:-:0 score_threshold?!:F:-:0 max_boxes!:INT:-:0 per_class_suppression?!:B:-:0", nullptr},
    // transformations
    {"reshape", 15, "x:NX shape:INT:-:1", nullptr},
    {"reshape_like", 16, "x:NX ref_tensors*:ANY begins*!:INT ends*!:INT end_masks*!:B", nullptr},
    {"transpose", 15, "x:NX perm!:INT:-:1", transposeRule},
    {"expand_dims", 15, "x:NX axes!:INT:-:1", expandDimsRule},
    {"squeeze", 15, "x:NX:-:1+ axes?!:INT:-:1", axesRule},
    {"slice_by_index", 15, "x:NX begin:INT:-:1 end:INT:-:1 stride?!:INT:-:1 begin_mask?!:B:-:1 end_mask?!:B:-:1 squeeze_mask?!:B:-:1", sliceRule},
    {"slice_by_size", 15, "x:NX begin:INT:-:1 size:INT:-:1", sliceRule},
    {"slice_update", 18, "x:NX:T update:NX:T begin:INT:-:1 end:INT:-:1 stride?!:INT:-:1 begin_mask?!:B:-:1 end_mask?!:B:-:1 squeeze_mask?!:B:-:1", sliceRule},
    {"reverse", 15, "x:NX axes?!:INT:-:1", axesRule},
    {"reverse_sequence", 15, "x:NX lengths:INT:-:1 seq_axis?!:INT:-:0 batch_axis?!:INT:-:0", reverseSequenceRule},
    {"sliding_windows", 15, "x:NX axis!:INT:-:0 size!:INT:-:0 stride?!:INT:-:0", slidingRule},
    {"depth_to_space", 15, "x:NX:-:4 block_size!:INT:-:0", nullptr},
    {"space_to_depth", 15, "x:NX:-:4 block_size!:INT:-:0", nullptr},
    {"pixel_shuffle", 15, "x:NX:-:4 upscale_factor!:INT:-:0", nullptr},
    {"pixel_unshuffle", 16, "x:NX:-:4 downscale_factor!:INT:-:0", nullptr},
    {"space_to_batch", 15, "x:NX:-:4 block_shape!:INT:-:1 paddings!:INT:-:2", nullptr},
    {"batch_to_space", 15, "x:NX:-:4 block_shape!:INT:-:1 crops!:INT:-:2", nullptr},
    // resizing and sampling
    {"upsample_nearest_neighbor", 15, "x:F:-:3+ scale_factor_height?!:N:-:0 scale_factor_width?!:N:-:0", nullptr},
    {"upsample_bilinear", 15, "x:F:-:3+ scale_factor_height?!:N:-:0 scale_factor_width?!:N:-:0 align_corners?!:B:-:0 half_pixel_centers?!@16:B:-:0", nullptr},
    {"resize_nearest_neighbor", 15, "x:F:-:3+ target_size_height!:INT:-:0 target_size_width!:INT:-:0", nullptr},
    {"resize_bilinear", 15, "x:F:-:3+ target_size_height?!:INT:-:0 target_size_width?!:INT:-:0 sampling_mode?!:S:-:0", nullptr},
    {"resize", 17, "x:N shape:INT:-:1 resized_dims!:INT:-:0 interpolation_mode?!:S:-:0 sampling_mode?!:S:-:0", nullptr},
    {"crop", 15, "x:F:-:3+ crop_height!:INT:-:1 crop_width!:INT:-:1", nullptr},
    {"crop_resize", 15, "x:F:-:4 roi?:F boxes?@17:F|uint16:-:2 box_indices?@17:INT:-:1 target_height?!:INT:-:0 target_width?!:INT:-:0 normalized_coordinates?!:B:-:0 spatial_scale?!:F:-:0 box_coordinate_mode?!:S:-:0 sampling_mode?!:S:-:0 pad_value?!@16:F:-:0", cropResizeRule},
    {"affine", 15, "x:F:-:4 transform_matrix:F:-:2 output_height!:INT:-:0 output_width!:INT:-:0 sampling_mode?!:S:-:0 padding_mode?!:S:-:0 padding_value?!:F:-:0 coordinates_mode?!:S:-:0 align_corners?!:B:-:0", nullptr},
    {"resample", 15, "x:F:-:4 coordinates:F|INT:-:4 sampling_mode!:S:-:0 padding_mode!:S:-:0 padding_value!:F:-:0 coordinates_mode!:S:-:0 align_corners!:B:-:0", nullptr},
    // control flow, selection, lists
    {"select", 15, "cond:B a:NB b:NB", selectRule},
    {"cond", 15, "pred:B", nullptr},
    {"while_loop", 15, "loop_vars*:ANY", nullptr},
    {"make_list", 15, "init_length?:INT:-:0 dynamic_length?!:B:-:0 elem_shape*:ANY dtype?!:S:-:0", nullptr},
    {"list_length", 15, "ls:ANY", nullptr},
    {"list_read", 15, "ls:ANY index:INT:-:0", nullptr},
    {"list_write", 15, "ls:ANY index:INT:-:0 value:ANY", nullptr},
    {"list_gather", 15, "ls:ANY indices:INT:-:1", nullptr},
    {"list_scatter", 15, "ls:ANY indices:INT:-:1 value:ANY", nullptr},
    // state
    {"read_state", 18, "input:ANY", nullptr},
    {"write_state", 18, "input:ANY data:ANY", nullptr},
    {"coreml_update_state", 18, "state:ANY value:ANY", nullptr},
    // random
    {"random_uniform", 15, "shape:INT:-:1 low?!:F:-:0 high?!:F:-:0 seed?!:INT:-:0", nullptr},
    {"random_normal", 15, "shape:INT:-:1 mean?!:F:-:0 stddev?!:F:-:0 seed?!:INT:-:0", nullptr},
    {"random_bernoulli", 15, "shape:INT:-:1 prob?!:F:-:0 seed?!:INT:-:0", nullptr},
    {"random_categorical", 15, "x:F:-:1+ mode?!:S:-:0 size?!:INT:-:0 seed?!:INT:-:0", nullptr},
    // classifier
    {"classify", 15, "probabilities:fp32 classes!:ANY", classifyRule},
};
// clang-format on

std::vector<OpSignature> buildTable() {
    std::vector<OpSignature> table;
    for (const Entry &e : kEntries) {
        OpSignature sig;
        sig.type = e.type;
        sig.minOpset = e.minOpset;
        sig.rule = e.rule;
        std::stringstream words(e.inputs);
        for (std::string word; words >> word;)
            sig.inputs.push_back(parseInput(word));
        table.push_back(std::move(sig));
    }
    std::sort(table.begin(), table.end(),
              [](const OpSignature &a, const OpSignature &b) { return a.type < b.type; });
    return table;
}

} // namespace

const InputSignature *OpSignature::input(const std::string &name) const {
    for (const auto &in : inputs)
        if (in.name == name)
            return &in;
    return nullptr;
}

const std::vector<OpSignature> &allOpSignatures() {
    static const std::vector<OpSignature> table = buildTable();
    return table;
}

const OpSignature *findOpSignature(const std::string &type) {
    const auto &table = allOpSignatures();
    auto it = std::lower_bound(table.begin(), table.end(), type,
                               [](const OpSignature &s, const std::string &t) { return s.type < t; });
    return it != table.end() && it->type == type ? &*it : nullptr;
}

} // namespace platform::coreml::mil
