#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxSafetensorsFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

#include <utility>

namespace DuzezorEduzu {

const float *ChatterboxTables::Table::row(int64_t r) const {
    if (r < 0 || r >= rows)
        throw std::out_of_range("embedding table row r = " + std::to_string(r) + " outside its " +
                                std::to_string(rows) + " rows");
    if (onDemand)
        return onDemand->row(r);
    return values.data() + r * cols;
}

namespace {

void chatterboxRequireTableShapes(const ChatterboxTables::Table &textEmb, const ChatterboxTables::Table &speechEmb,
                                  const ChatterboxTables::Table &textPos,
                                  const ChatterboxTables::Table &speechPos) {
    using namespace ChatterboxConstants;
    const auto fits = [](const ChatterboxTables::Table &table, int64_t minimumRows) {
        return table.cols == hiddenSize && table.rows >= minimumRows;
    };
    if (!fits(textEmb, textVocabSize) || !fits(speechEmb, outputVocabSize) || !fits(textPos, prefillLength) ||
        !fits(speechPos, maxContext))
        throw ChatterboxError::malformedAsset("tables dimensions mismatch");
}

} // namespace

ChatterboxTables::ChatterboxTables(Table textEmb, Table speechEmb, Table textPos, Table speechPos)
    : textEmb_(std::move(textEmb)), speechEmb_(std::move(speechEmb)), textPos_(std::move(textPos)),
      speechPos_(std::move(speechPos)) {
    chatterboxRequireTableShapes(textEmb_, speechEmb_, textPos_, speechPos_);
}

ChatterboxTables ChatterboxTables::load(const std::filesystem::path &tablesURL) {
    const ChatterboxAssets::SafetensorsFile file(tablesURL);
    auto textEmb = file.table("text_emb");
    auto speechEmb = file.table("speech_emb");
    auto textPos = file.table("text_pos_emb");
    auto speechPos = file.table("speech_pos_emb");
    return ChatterboxTables(std::move(textEmb), std::move(speechEmb), std::move(textPos), std::move(speechPos));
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
    chatterboxRequireTableShapes(tables.textEmb_, tables.speechEmb_, tables.textPos_, tables.speechPos_);
    const auto promptRows = 2 * static_cast<int64_t>(voice.promptTokens.size());
    if (voice.condEmb.cols != hiddenSize || voice.promptFeat.cols != 80 || voice.promptFeat.rows > 1000 ||
        voice.promptFeat.rows != promptRows || voice.embedding.size() != 192)
        throw ChatterboxError::malformedAsset("voice dimensions mismatch");
}

} // namespace DuzezorEduzu
