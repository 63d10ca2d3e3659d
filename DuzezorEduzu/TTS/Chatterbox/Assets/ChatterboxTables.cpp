#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

namespace DuzezorEduzu {

const float *ChatterboxTables::Table::row(int64_t r) const {
    if (r < 0 || r >= rows)
        throw std::out_of_range("embedding table row r = " + std::to_string(r) + " outside its " +
                                std::to_string(rows) + " rows");
    if (onDemand)
        return onDemand->row(r);
    return values.data() + r * cols;
}

ChatterboxTables ChatterboxTables::load(const std::filesystem::path &tablesURL) {
    const ChatterboxAssets::SafetensorsFile file(tablesURL);
    ChatterboxTables tables;
    tables.textEmb = file.table("text_emb");
    tables.speechEmb = file.table("speech_emb");
    tables.textPos = file.table("text_pos_emb");
    tables.speechPos = file.table("speech_pos_emb");
    return tables;
}

ChatterboxTables::Nano ChatterboxTables::Nano::load(const std::filesystem::path &tablesURL) {
    const ChatterboxAssets::SafetensorsFile file(tablesURL);
    Nano tables;
    tables.textEmb = file.tableReadOnDemand("text_emb");
    tables.speechEmb = file.table("speech_emb");
    return tables;
}

ChatterboxTables::Voice ChatterboxTables::loadVoice(const std::filesystem::path &voiceURL) {
    const ChatterboxAssets::SafetensorsFile file(voiceURL);
    Voice voice;
    voice.condEmb = file.table("t3_cond_emb");
    voice.promptFeat = file.table("prompt_feat");
    voice.promptTokens = file.int32Values("prompt_token");
    voice.embedding = file.table("embedding").values;
    return voice;
}

void ChatterboxTables::validate(const ChatterboxTables &tables, const Voice &voice) {
    using namespace ChatterboxConstants;
    const auto fits = [](const Table &table, int64_t minimumRows) {
        return table.cols == hiddenSize && table.rows >= minimumRows;
    };
    if (!fits(tables.textEmb, textVocabSize) || !fits(tables.speechEmb, outputVocabSize) ||
        !fits(tables.textPos, prefillLength) || !fits(tables.speechPos, maxContext))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
    const auto promptRows = 2 * static_cast<int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != hiddenSize || voice.promptFeat.cols != 80 || voice.promptFeat.rows > 1000 ||
        voice.promptFeat.rows != promptRows || voice.embedding.size() != 192)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

} // namespace DuzezorEduzu
