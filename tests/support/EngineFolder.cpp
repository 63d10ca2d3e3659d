#include "tests/support/EngineFolder.h"

#include "tests/support/SileroModelFixture.h"
#include "tests/support/TokenCodedModels.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace testsupport {

namespace {

constexpr int engineFolderBlank = 8192;

void writeEngineVocabulary(const std::filesystem::path &file) {
    nlohmann::json pieces = nlohmann::json::array();
    const DuzezorEduzu::Vocabulary coded = tokencoded::vocabulary();
    for (int id = 0; id < engineFolderBlank; ++id) {
        const auto found = coded.find(id);
        pieces.push_back(found != coded.end() ? found->second : "<unused" + std::to_string(id) + ">");
    }
    std::ofstream(file) << pieces.dump();
}

} // namespace

std::filesystem::path writeEngineFolder(const std::filesystem::path &folder, const std::string &leaveOut) {
    std::filesystem::create_directories(folder);
    const auto remove = [&](const std::filesystem::path &written) {
        if (written.filename() == leaveOut)
            std::filesystem::remove_all(written);
    };
    remove(tokencoded::writePreprocessor(folder, tokencoded::LengthReport::honest));
    remove(tokencoded::writeEncoder(folder));
    remove(tdttest::writeDecoder(folder, "Decoder", false));
    remove(tokencoded::writeJoint(folder, 0.9f, engineFolderBlank, "JointDecisionv3"));
    if (leaveOut != "parakeet_vocab.json")
        writeEngineVocabulary(folder / "parakeet_vocab.json");
    return folder;
}

std::filesystem::path writeEngineDetector(const std::filesystem::path &parent) {
    vadtest::SileroModelDescription spec;
    spec.probability = vadtest::Probability::chunkEnergy;
    spec.energyGain = 200.0;
    return vadtest::writeSileroModel(parent, spec);
}

} // namespace testsupport
