#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

enum class Supertonic3Quantization { int8, int6, int4 };

namespace Supertonic3Quantizations {
inline constexpr std::array<Supertonic3Quantization, 3> allCases{
    Supertonic3Quantization::int8, Supertonic3Quantization::int6, Supertonic3Quantization::int4};
}

// "int8", "int6", "int4".
std::string_view rawValue(Supertonic3Quantization quantization);

// Which vector-estimator model the store loads.
struct Supertonic3VectorEstimator {
    enum class Kind {
        dynamic,     // one quantised model for any latent length
        aneBucketed, // quantised fixed-length models for 128, 256 and 512 frames
        fp16Dynamic  // the unquantised model of the repository root
    };

    Kind kind = Kind::aneBucketed;
    Supertonic3Quantization quantization = Supertonic3Quantization::int4; // unused by fp16Dynamic

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) { return {Kind::dynamic, q}; }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) {
        return {Kind::aneBucketed, q};
    }
    static Supertonic3VectorEstimator fp16Dynamic() {
        return {Kind::fp16Dynamic, Supertonic3Quantization::int4};
    }
    static Supertonic3VectorEstimator defaultOption() { return aneBucketed(Supertonic3Quantization::int4); }

    // "dyn-" or "ane-" + the quantisation; none for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;

    friend bool operator==(const Supertonic3VectorEstimator &a, const Supertonic3VectorEstimator &b) {
        return a.kind == b.kind && (a.kind == Kind::fp16Dynamic || a.quantization == b.quantization);
    }
};

} // namespace DuzezorEduzu
