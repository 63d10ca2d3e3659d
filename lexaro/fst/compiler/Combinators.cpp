#include "lexaro/fst/compiler/Combinators.h"

#include <fst/closure.h>
#include <fst/concat.h>
#include <fst/invert.h>
#include <fst/project.h>
#include <fst/union.h>
// The heavy algorithms go through OpenFst's script layer, whose standard-arc instances are compiled
// into libfstscript already: instantiating them here would cost a minute of compile time.
#include <fst/script/arcsort.h>
#include <fst/script/compose.h>
#include <fst/script/decode.h>
#include <fst/script/determinize.h>
#include <fst/script/difference.h>
#include <fst/script/encode.h>
#include <fst/script/minimize.h>
#include <fst/script/rmepsilon.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace lexaro::fst::compiler {

namespace {

using CompilerArc = ::fst::StdArc;
using CompilerWeight = ::fst::TropicalWeight;

int byteLabel(char c) {
    return static_cast<unsigned char>(c);
}

// A chain reading `in` and writing `out`, byte against byte, the shorter side padded with epsilon.
Fst chainOf(std::string_view in, std::string_view out) {
    Fst f;
    auto state = f.AddState();
    f.SetStart(state);
    const std::size_t length = std::max(in.size(), out.size());
    for (std::size_t i = 0; i < length; ++i) {
        const int ilabel = i < in.size() ? byteLabel(in[i]) : 0;
        const int olabel = i < out.size() ? byteLabel(out[i]) : 0;
        const auto next = f.AddState();
        f.AddArc(state, CompilerArc(ilabel, olabel, CompilerWeight::One(), next));
        state = next;
    }
    f.SetFinal(state, CompilerWeight::One());
    return f;
}

Fst withLabelsCleared(const Fst &a, bool clearInput) {
    Fst f(a);
    for (::fst::StateIterator<Fst> states(f); !states.Done(); states.Next()) {
        for (::fst::MutableArcIterator<Fst> arcs(&f, states.Value()); !arcs.Done(); arcs.Next()) {
            CompilerArc arc = arcs.Value();
            (clearInput ? arc.ilabel : arc.olabel) = 0;
            arcs.SetValue(arc);
        }
    }
    return f;
}

// One byte range per UTF-8 character length: lead byte tells how many bytes follow.
std::size_t utf8CharacterLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    return 2;
}

} // namespace

Fst accept(std::string_view s) {
    return chainOf(s, s);
}

Fst insert(std::string_view s) {
    return chainOf({}, s);
}

Fst remove(std::string_view s) {
    return chainOf(s, {});
}

Fst cross(std::string_view in, std::string_view out) {
    return chainOf(in, out);
}

Fst erase(const Fst &a) {
    return withLabelsCleared(a, false);
}

Fst emit(const Fst &a) {
    return withLabelsCleared(a, true);
}

Fst unite(const std::vector<Fst> &parts) {
    if (parts.empty())
        throw std::invalid_argument("union of no machines");
    Fst f(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i)
        ::fst::Union(&f, parts[i]);
    return f;
}

Fst concat(const std::vector<Fst> &parts) {
    if (parts.empty())
        return accept("");
    Fst f(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i)
        ::fst::Concat(&f, parts[i]);
    return f;
}

Fst closure(const Fst &a) {
    Fst f(a);
    ::fst::Closure(&f, ::fst::CLOSURE_STAR);
    return f;
}

Fst plus(const Fst &a) {
    Fst f(a);
    ::fst::Closure(&f, ::fst::CLOSURE_PLUS);
    return f;
}

Fst optional(const Fst &a) {
    return unite({a, accept("")});
}

Fst weighted(const Fst &a, float cost) {
    Fst f(a);
    for (::fst::StateIterator<Fst> states(f); !states.Done(); states.Next()) {
        const auto s = states.Value();
        if (f.Final(s) != CompilerWeight::Zero())
            f.SetFinal(s, ::fst::Times(f.Final(s), CompilerWeight(cost)));
    }
    return f;
}

Fst compose(const Fst &a, const Fst &b) {
    ::fst::script::VectorFstClass left(a), right(b);
    ::fst::script::ArcSort(&left, ::fst::script::OLABEL_SORT);
    ::fst::script::ArcSort(&right, ::fst::script::ILABEL_SORT);
    ::fst::script::VectorFstClass composed(left.ArcType());
    ::fst::script::Compose(left, right, &composed);
    return Fst(*composed.GetFst<CompilerArc>());
}

Fst difference(const Fst &a, const Fst &b) {
    ::fst::script::VectorFstClass left(a), right(optimize(projectInput(b)));
    ::fst::script::ArcSort(&left, ::fst::script::OLABEL_SORT);
    ::fst::script::VectorFstClass result(left.ArcType());
    ::fst::script::Difference(left, right, &result);
    return Fst(*result.GetFst<CompilerArc>());
}

Fst invert(const Fst &a) {
    Fst f(a);
    ::fst::Invert(&f);
    return f;
}

Fst projectInput(const Fst &a) {
    Fst f(a);
    ::fst::Project(&f, ::fst::ProjectType::INPUT);
    return f;
}

Fst projectOutput(const Fst &a) {
    Fst f(a);
    ::fst::Project(&f, ::fst::ProjectType::OUTPUT);
    return f;
}

Fst charClass(std::string_view characters) {
    std::vector<Fst> parts;
    for (std::size_t i = 0; i < characters.size();) {
        const std::size_t length =
            std::min(utf8CharacterLength(static_cast<unsigned char>(characters[i])), characters.size() - i);
        parts.push_back(accept(characters.substr(i, length)));
        i += length;
    }
    if (parts.empty())
        throw std::invalid_argument("empty character class");
    return optimize(unite(parts));
}

Fst sigma(std::string_view excluded) {
    Fst f;
    const auto start = f.AddState();
    const auto end = f.AddState();
    f.SetStart(start);
    f.SetFinal(end, CompilerWeight::One());
    for (int b = 1; b < 256; ++b)
        if (excluded.find(static_cast<char>(b)) == std::string_view::npos)
            f.AddArc(start, CompilerArc(b, b, CompilerWeight::One(), end));
    return f;
}

Fst wholeTextRewrite(const Fst &rewrites) {
    return closure(unite({rewrites, sigma()}));
}

Fst optimize(const Fst &a, bool determinize) {
    ::fst::script::VectorFstClass f(a);
    const auto noWeightLimit = ::fst::script::WeightClass::Zero(f.WeightType());
    ::fst::script::RmEpsilon(&f, ::fst::script::RmEpsilonOptions(::fst::AUTO_QUEUE, true, noWeightLimit));
    if (determinize) {
        ::fst::script::EncodeMapperClass encoder(f.ArcType(), ::fst::kEncodeLabels | ::fst::kEncodeWeights,
                                                 ::fst::ENCODE);
        ::fst::script::Encode(&f, &encoder);
        ::fst::script::VectorFstClass deterministic(f.ArcType());
        ::fst::script::Determinize(f, &deterministic,
                                   ::fst::script::DeterminizeOptions(::fst::kDelta, noWeightLimit));
        ::fst::script::Minimize(&deterministic);
        ::fst::script::Decode(&deterministic, encoder);
        f = deterministic;
    }
    ::fst::script::ArcSort(&f, ::fst::script::ILABEL_SORT);
    return Fst(*f.GetFst<CompilerArc>());
}

} // namespace lexaro::fst::compiler
