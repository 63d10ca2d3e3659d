#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"

#include <utility>
#include <vector>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view nemotron3Int8Suffix = "-int8";

// The streaming presets: no left context, the right context last.
struct Nemotron3Preset {
    std::string_view name;
    std::int64_t chunkLen, fifoLen, spkcacheLen, spkcacheUpdatePeriod, chunkRightContext;
    std::string_view modelFileName;
    bool splitGraph = false;

    Nemotron3Config config() const {
        return Nemotron3Config(chunkLen, 0, chunkRightContext, fifoLen, spkcacheLen, spkcacheUpdatePeriod,
                               std::string(modelFileName), splitGraph);
    }
};

constexpr Nemotron3Preset nemotron3Presets[] = {
    {"offline", 340, 40, 264, 300, 40, "Nemotron3Diarizer_offline.mlmodelc"},
    {"low", 9, 264, 264, 222, 4, "Nemotron3Diarizer_low.mlmodelc"},
    {"verylow", 6, 264, 264, 222, 2, "Nemotron3Diarizer_verylow.mlmodelc"},
    {"deruv", 3, 264, 264, 222, 1, "Nemotron3Diarizer_deruv.mlmodelc"},
    {"fast", 9, 40, 264, 40, 4, "Nemotron3Diarizer_fast.mlmodelc"},
    {"fast24", 24, 40, 264, 40, 4, "Nemotron3Diarizer_fast24.mlmodelc"},
    {"fast32", 32, 40, 264, 40, 4, "Nemotron3Diarizer_fast32.mlmodelc"},
    {"fast128", 128, 40, 264, 40, 4, "Nemotron3Diarizer_fast128.mlmodelc"},
    {"efficient", 48, 264, 264, 222, 4, "Nemotron3Diarizer_efficient.mlmodelc"},
    {"fast32-split", 32, 40, 264, 40, 4, "Nemotron3Diarizer_s32_split.mlmodelc", true},
    {"fast32-split-w8a8", 32, 40, 264, 40, 4, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
    {"c128-split", 128, 40, 264, 40, 4, "Nemotron3Diarizer_c128_split.mlmodelc", true},
    {"c128-split-w8a8", 128, 40, 264, 40, 4, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
    {"c192-split", 192, 40, 264, 40, 4, "Nemotron3Diarizer_c192_split.mlmodelc", true},
    {"c256-split", 256, 40, 264, 40, 4, "Nemotron3Diarizer_c256_split.mlmodelc", true},
};

const Nemotron3Preset *nemotron3FindPreset(std::string_view name) {
    for (const Nemotron3Preset &preset : nemotron3Presets)
        if (preset.name == name)
            return &preset;
    return nullptr;
}

// The stored record of a named preset, built once.
const Nemotron3Config &nemotron3Stored(std::string_view name) {
    static const std::vector<Nemotron3Config> stored = [] {
        std::vector<Nemotron3Config> configs;
        for (const Nemotron3Preset &preset : nemotron3Presets)
            configs.push_back(preset.config());
        return configs;
    }();
    return stored[static_cast<std::size_t>(nemotron3FindPreset(name) - nemotron3Presets)];
}

// Every ".mlmodelc" of the name gains `times` "_int8" markers: the renaming of one "-int8" suffix, done
// once per suffix. Built in one pass, so a name with many suffixes costs its own length, not its square.
std::string nemotron3Int8Name(const std::string &name, std::size_t times) {
    static constexpr std::string_view from = ".mlmodelc", marker = "_int8";
    std::string renamed;
    std::size_t start = 0;
    for (std::size_t at = name.find(from); at != std::string::npos; at = name.find(from, start)) {
        renamed.append(name, start, at - start);
        for (std::size_t i = 0; i < times; ++i)
            renamed.append(marker);
        renamed.append(from);
        start = at + from.size();
    }
    renamed.append(name, start);
    return renamed;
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
    return nemotron3Stored("offline");
}
const Nemotron3Config &Nemotron3Config::low() {
    return nemotron3Stored("low");
}
const Nemotron3Config &Nemotron3Config::veryLow() {
    return nemotron3Stored("verylow");
}
const Nemotron3Config &Nemotron3Config::deruvLow() {
    return nemotron3Stored("deruv");
}
const Nemotron3Config &Nemotron3Config::fast() {
    return nemotron3Stored("fast");
}
const Nemotron3Config &Nemotron3Config::efficient() {
    return nemotron3Stored("efficient");
}
const Nemotron3Config &Nemotron3Config::fast24() {
    return nemotron3Stored("fast24");
}
const Nemotron3Config &Nemotron3Config::fast32() {
    return nemotron3Stored("fast32");
}
const Nemotron3Config &Nemotron3Config::fast128() {
    return nemotron3Stored("fast128");
}

std::optional<Nemotron3Config> Nemotron3Config::preset(std::string_view named) {
    // Each "-int8" suffix looks the rest up and renames its model file; when the rest names nothing, the
    // name with that suffix is looked up itself. Done as a loop from the shortest rest outwards, so a name
    // of any number of suffixes takes no stack.
    std::size_t suffixes = 0;
    std::string_view rest = named;
    while (rest.ends_with(nemotron3Int8Suffix)) {
        rest.remove_suffix(nemotron3Int8Suffix.size());
        ++suffixes;
    }
    for (std::size_t kept = suffixes + 1; kept-- > 0;) {
        const std::string_view candidate = named.substr(0, rest.size() + (suffixes - kept) * nemotron3Int8Suffix.size());
        if (const Nemotron3Preset *found = nemotron3FindPreset(candidate)) {
            Nemotron3Config config = found->config();
            if (kept > 0)
                config.modelFileName = nemotron3Int8Name(config.modelFileName, kept);
            return config;
        }
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu
