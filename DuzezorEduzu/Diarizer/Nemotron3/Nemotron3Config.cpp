#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view nemotron3Int8Suffix = "-int8";

Nemotron3Config nemotron3Streaming(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen,
                                   std::int64_t updatePeriod, std::int64_t rightContext, std::string file,
                                   bool split = false) {
    return Nemotron3Config(chunkLen, 0, rightContext, fifoLen, spkcacheLen, updatePeriod, std::move(file),
                           split);
}

std::string nemotron3Int8Name(std::string name) {
    static constexpr std::string_view from = ".mlmodelc", to = "_int8.mlmodelc";
    for (std::size_t at = name.find(from); at != std::string::npos; at = name.find(from, at + to.size()))
        name.replace(at, from.size(), to);
    return name;
}

} // namespace

Nemotron3Config::Nemotron3Config(std::int64_t chunkLen_, std::int64_t chunkLeftContext_,
                                 std::int64_t chunkRightContext_, std::int64_t fifoLen_,
                                 std::int64_t spkcacheLen_, std::int64_t spkcacheUpdatePeriod_,
                                 std::string modelFileName_, bool splitGraph_)
    : chunkLen(chunkLen_), chunkLeftContext(chunkLeftContext_), chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_), spkcacheLen(spkcacheLen_), spkcacheUpdatePeriod(spkcacheUpdatePeriod_),
      modelFileName(std::move(modelFileName_)), splitGraph(splitGraph_) {}

const Nemotron3Config &Nemotron3Config::offline() {
    static const Nemotron3Config c =
        nemotron3Streaming(340, 40, 264, 300, 40, "Nemotron3Diarizer_offline.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::low() {
    static const Nemotron3Config c =
        nemotron3Streaming(9, 264, 264, 222, 4, "Nemotron3Diarizer_low.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::veryLow() {
    static const Nemotron3Config c =
        nemotron3Streaming(6, 264, 264, 222, 2, "Nemotron3Diarizer_verylow.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::deruvLow() {
    static const Nemotron3Config c =
        nemotron3Streaming(3, 264, 264, 222, 1, "Nemotron3Diarizer_deruv.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::fast() {
    static const Nemotron3Config c = nemotron3Streaming(9, 40, 264, 40, 4, "Nemotron3Diarizer_fast.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::efficient() {
    static const Nemotron3Config c =
        nemotron3Streaming(48, 264, 264, 222, 4, "Nemotron3Diarizer_efficient.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::fast24() {
    static const Nemotron3Config c =
        nemotron3Streaming(24, 40, 264, 40, 4, "Nemotron3Diarizer_fast24.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::fast32() {
    static const Nemotron3Config c =
        nemotron3Streaming(32, 40, 264, 40, 4, "Nemotron3Diarizer_fast32.mlmodelc");
    return c;
}
const Nemotron3Config &Nemotron3Config::fast128() {
    static const Nemotron3Config c =
        nemotron3Streaming(128, 40, 264, 40, 4, "Nemotron3Diarizer_fast128.mlmodelc");
    return c;
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view named) {
    if (named.ends_with(nemotron3Int8Suffix)) {
        if (auto base = preset(named.substr(0, named.size() - nemotron3Int8Suffix.size()))) {
            base->modelFileName = nemotron3Int8Name(std::move(base->modelFileName));
            return base;
        }
    }
    static const std::pair<std::string_view, const Nemotron3Config &(*)()> presets[] = {
        {"offline", &offline}, {"low", &low},         {"verylow", &veryLow},
        {"deruv", &deruvLow},  {"fast", &fast},       {"fast24", &fast24},
        {"fast32", &fast32},   {"fast128", &fast128}, {"efficient", &efficient},
    };
    for (const auto &[name, make] : presets)
        if (named == name)
            return make();
    static const std::pair<std::string_view, std::int64_t> splits[] = {
        {"fast32-split", 32},     {"fast32-split-w8a8", 32}, {"c128-split", 128},
        {"c128-split-w8a8", 128}, {"c192-split", 192},       {"c256-split", 256},
    };
    static const std::string_view splitFiles[] = {
        "Nemotron3Diarizer_s32_split.mlmodelc",  "Nemotron3Diarizer_s32_split_w8a8.mlmodelc",
        "Nemotron3Diarizer_c128_split.mlmodelc", "Nemotron3Diarizer_c128_split_w8a8.mlmodelc",
        "Nemotron3Diarizer_c192_split.mlmodelc", "Nemotron3Diarizer_c256_split.mlmodelc",
    };
    for (std::size_t i = 0; i < std::size(splits); ++i)
        if (named == splits[i].first)
            return nemotron3Streaming(splits[i].second, 40, 264, 40, 4, std::string(splitFiles[i]), true);
    return std::nullopt;
}

} // namespace DuzezorEduzu
