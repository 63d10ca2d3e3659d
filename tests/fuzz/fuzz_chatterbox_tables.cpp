// The Chatterbox embedding tables and voice conditioning files (safetensors read through the family's
// own view: F32, F16 and I32 tensors cut into tables). The first byte chooses the loader: the
// multilingual tables, the Nano tables or a voice. Bad files must fail with ChatterboxError or, for a
// header that is no JSON, the parser's own errors.
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "tests/fuzz/TtsFuzzFiles.h"

#include <nlohmann/json.hpp>

#include <cstdint>

using DuzezorEduzu::ChatterboxError;
using DuzezorEduzu::ChatterboxTables;

namespace {

// Rows times columns must be the values a table holds; a table read on demand gives its last row.
void chatterboxCheckTable(const ChatterboxTables::Table &table) {
    if (table.rows < 0 || table.cols < 0)
        __builtin_trap();
    if (table.onDemand) {
        volatile float last = table.row(table.rows - 1)[table.cols - 1];
        (void)last;
        return;
    }
    if (static_cast<std::size_t>(table.rows) * static_cast<std::size_t>(table.cols) != table.values.size())
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    static const tts_fuzz::ScratchFolder folder("fuzz-chatterbox-tables");
    if (size < 1)
        return 0;
    const auto file = folder.write("tables.safetensors", tts_fuzz::inputText(data + 1, size - 1));
    try {
        switch (data[0] % 3) {
        case 0: {
            const auto tables = ChatterboxTables::load(file);
            for (const auto *table : {&tables.textEmb(), &tables.speechEmb(), &tables.textPos(), &tables.speechPos()})
                chatterboxCheckTable(*table);
            break;
        }
        case 1: {
            const auto tables = ChatterboxTables::Nano::load(file);
            chatterboxCheckTable(tables.textEmb);
            chatterboxCheckTable(tables.speechEmb);
            break;
        }
        default: {
            const auto voice = ChatterboxTables::loadVoice(file);
            chatterboxCheckTable(voice.condEmb);
            chatterboxCheckTable(voice.promptFeat);
            break;
        }
        }
    } catch (const ChatterboxError &) {
    } catch (const nlohmann::json::exception &error) {
        if (!tts_fuzz::fromJsonParser(error))
            throw;
    }
    return 0;
}
