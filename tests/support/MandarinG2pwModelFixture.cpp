#include "tests/support/MandarinG2pwModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

namespace test_support::mandarin {

namespace {

void g2pwInputs(testsupport::ModelFolderBuilder &b, int64_t sequenceLength) {
    b.input("input_ids", "int32", {1, sequenceLength});
    b.input("attention_mask", "int32", {1, sequenceLength});
    b.input("token_type_ids", "int32", {1, sequenceLength});
    b.input("target_position", "int32", {1});
}

} // namespace

std::filesystem::path writeG2pwModel(const std::filesystem::path &folder,
                                     const std::vector<std::vector<float>> &rows, std::size_t labelCount,
                                     const std::string &logitsType, int64_t sequenceLength) {
    testsupport::ModelFolderBuilder b("ios17");
    g2pwInputs(b, sequenceLength);
    const int64_t labels = static_cast<int64_t>(labelCount);
    std::vector<double> table(static_cast<std::size_t>(sequenceLength * labels), 0.0);
    for (std::size_t p = 0; p < rows.size() && static_cast<int64_t>(p) < sequenceLength; ++p)
        for (std::size_t l = 0; l < rows[p].size() && l < labelCount; ++l)
            table[p * labelCount + l] = rows[p][l];
    const std::string scores = b.constant("scores", logitsType, {sequenceLength, labels}, table);
    b.op("gather", {{"x", scores}, {"indices", "target_position"}, {"axis", b.constInt("axis", 0)}},
         {"logits", logitsType, {1, labels}});
    b.output("logits");
    return b.write(folder, "g2pw");
}

std::filesystem::path writeConstantG2pwModel(const std::filesystem::path &folder,
                                             const std::vector<float> &scores, const std::string &logitsType,
                                             int64_t sequenceLength) {
    testsupport::ModelFolderBuilder b("ios17");
    g2pwInputs(b, sequenceLength);
    b.constant("logits", logitsType, {1, static_cast<int64_t>(scores.size())},
               std::vector<double>(scores.begin(), scores.end()));
    b.output("logits");
    return b.write(folder, "g2pw");
}

} // namespace test_support::mandarin
