#include "lexaro/fst/LoadGz.h"

#include <fst/vector-fst.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace lexaro::fst {

namespace {

constexpr std::int32_t kVectorMagic = 2125659606;
constexpr std::int32_t kVectorVersion = 2;
constexpr std::size_t kStateHeaderBytes = 4 + 8; // final weight, arc count
// One arc as stored, read with a single copy.
struct StoredArc {
    std::int32_t ilabel;
    std::int32_t olabel;
    float weight;
    std::int32_t next;
};
constexpr std::size_t kArcBytes = sizeof(StoredArc);
static_assert(kArcBytes == 16);
constexpr int kLargestLabel = 255;

[[noreturn]] void bundledGrammarFailure(const char *message) {
    std::fprintf(stderr, "lexaro: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// Little-endian reads that never run past the end.
class BinaryCursor {
public:
    explicit BinaryCursor(std::string_view bytes) : bytes_(bytes) {}

    std::size_t left() const { return bytes_.size() - pos_; }

    template <class T> std::optional<T> read() {
        if (left() < sizeof(T))
            return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return value;
    }

    std::optional<std::string_view> readString() {
        const auto length = read<std::int32_t>();
        if (!length || *length < 0 || static_cast<std::size_t>(*length) > left())
            return std::nullopt;
        const auto text = bytes_.substr(pos_, static_cast<std::size_t>(*length));
        pos_ += text.size();
        return text;
    }

private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

bool finiteOrInfinite(float weight) {
    return std::isfinite(weight) || weight == std::numeric_limits<float>::infinity();
}

bool labelInRange(std::int32_t label) {
    return label >= 0 && label <= kLargestLabel;
}

// The properties a single pass over the arcs settles, to hold the stored ones to account.
struct LocalArcProperties {
    bool acceptor = true;
    bool epsilons = false;
    bool inputEpsilons = false;
    bool outputEpsilons = false;
    bool weighted = false;

    void addWeight(float weight) {
        if (weight != 0.0F && weight != std::numeric_limits<float>::infinity())
            weighted = true;
    }
    void addArc(const StoredArc &arc) {
        acceptor = acceptor && arc.ilabel == arc.olabel;
        epsilons = epsilons || (arc.ilabel == 0 && arc.olabel == 0);
        inputEpsilons = inputEpsilons || arc.ilabel == 0;
        outputEpsilons = outputEpsilons || arc.olabel == 0;
        addWeight(arc.weight);
    }

    // The stored properties must say the same where they say anything about these.
    bool agreeWith(std::uint64_t stored) const {
        const auto agrees = [stored](bool has, std::uint64_t yes, std::uint64_t no) {
            return (stored & (has ? no : yes)) == 0;
        };
        return agrees(!acceptor, ::fst::kNotAcceptor, ::fst::kAcceptor) &&
               agrees(epsilons, ::fst::kEpsilons, ::fst::kNoEpsilons) &&
               agrees(inputEpsilons, ::fst::kIEpsilons, ::fst::kNoIEpsilons) &&
               agrees(outputEpsilons, ::fst::kOEpsilons, ::fst::kNoOEpsilons) &&
               agrees(weighted, ::fst::kWeighted, ::fst::kUnweighted) &&
               (stored & ::fst::kNotILabelSorted) == 0 && (stored & ::fst::kError) == 0;
    }
};

// True when the stored properties settle every property either way, as the grammar generator
// writes them.
bool storedPropertiesComplete(std::uint64_t stored) {
    return ::fst::internal::KnownProperties(stored) == ::fst::kFstProperties;
}

} // namespace

std::optional<std::string> inflate_member(std::string_view member) {
    z_stream stream{};
    // Memory running out is no damaged grammar: it reaches the caller as an allocation failure.
    const int init = inflateInit2(&stream, 15 + 16); // gzip wrapper only
    if (init == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (init != Z_OK)
        return std::nullopt;
    struct StreamEnd {
        z_stream &stream;
        ~StreamEnd() { inflateEnd(&stream); }
    } end{stream};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    std::string out;
    int status = Z_OK;
    while (status == Z_OK) {
        const std::size_t used = out.size();
        out.resize(used + std::max<std::size_t>(member.size() * 4, 1 << 16));
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + used);
        stream.avail_out = static_cast<uInt>(out.size() - used);
        status = inflate(&stream, Z_NO_FLUSH);
        out.resize(out.size() - stream.avail_out);
        if (status == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // the data ended before the member did
    }
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

std::optional<Grammar> read_vector_binary(std::string_view bytes) {
    BinaryCursor in(bytes);
    const auto magic = in.read<std::int32_t>();
    if (!magic || *magic != kVectorMagic)
        return std::nullopt;
    const auto fstType = in.readString();
    const auto arcType = in.readString();
    const auto version = in.read<std::int32_t>();
    const auto flags = in.read<std::int32_t>();
    const auto properties = in.read<std::uint64_t>();
    const auto start = in.read<std::int64_t>();
    const auto numStates = in.read<std::int64_t>();
    const auto numArcs = in.read<std::int64_t>();
    if (!fstType || *fstType != "vector" || !arcType || *arcType != "standard" || !version ||
        *version != kVectorVersion || !flags || *flags != 0 || !properties || !start || !numStates ||
        !numArcs)
        return std::nullopt;
    if (*numStates < 0 || static_cast<std::uint64_t>(*numStates) > in.left() / kStateHeaderBytes)
        return std::nullopt;
    if (*start < 0 || *start >= *numStates)
        return std::nullopt;

    Grammar grammar;
    grammar.ReserveStates(static_cast<int>(*numStates));
    grammar.AddStates(static_cast<std::size_t>(*numStates));
    LocalArcProperties local;
    grammar.SetStart(static_cast<int>(*start));
    for (std::int64_t s = 0; s < *numStates; ++s) {
        const auto finalWeight = in.read<float>();
        const auto arcCount = in.read<std::int64_t>();
        if (!finalWeight || !finiteOrInfinite(*finalWeight) || !arcCount || *arcCount < 0 ||
            static_cast<std::uint64_t>(*arcCount) > in.left() / kArcBytes)
            return std::nullopt;
        const auto state = static_cast<int>(s);
        local.addWeight(*finalWeight);
        grammar.SetFinal(state, ::fst::TropicalWeight(*finalWeight));
        grammar.ReserveArcs(state, static_cast<std::size_t>(*arcCount));
        std::int32_t previousLabel = 0;
        for (std::int64_t a = 0; a < *arcCount; ++a) {
            const auto arc = *in.read<StoredArc>(); // the count was checked against the bytes left
            if (!labelInRange(arc.ilabel) || !labelInRange(arc.olabel) || !finiteOrInfinite(arc.weight) ||
                arc.next < 0 || arc.next >= *numStates || arc.ilabel < previousLabel)
                return std::nullopt;
            previousLabel = arc.ilabel;
            local.addArc(arc);
            grammar.EmplaceArc(state, arc.ilabel, arc.olabel, ::fst::TropicalWeight(arc.weight), arc.next);
        }
    }
    // Every property is settled here, so later readers never have to write the cached ones. The
    // generator stores them all (the whole-machine ones cost a search per load otherwise); what one
    // pass over the arcs shows is checked against them.
    if (storedPropertiesComplete(*properties)) {
        if (!local.agreeWith(*properties))
            return std::nullopt;
        grammar.SetProperties(*properties, ::fst::kTrinaryProperties);
    } else {
        grammar.Properties(::fst::kFstProperties, true);
    }
    return grammar;
}

Grammar load_gz(std::string_view member) {
    const auto inflated = inflate_member(member);
    if (!inflated)
        bundledGrammarFailure("bundled grammar is valid gzip");
    auto grammar = read_vector_binary(*inflated);
    if (!grammar)
        bundledGrammarFailure("bundled grammar is valid OpenFST binary");
    return std::move(*grammar);
}

} // namespace lexaro::fst
