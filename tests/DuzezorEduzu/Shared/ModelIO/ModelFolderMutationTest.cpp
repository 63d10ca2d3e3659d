// Every number a family's model folder declares, set in turn to values no model holds: the load or the
// first call refuses it by name, or the result stays exactly the sound one. Never a signal, an
// allocation of gigabytes, a hang, or an empty or different result reported as a success.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/AsrModelsTestSupport.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronModelKit.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/KillRounds.h"
#include "tests/support/ModelFolderBuilder.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/OnExit.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/ProgramNumberMutation.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using test_support::ModelFolderMutationTest;
using test_support::ModelOutputInfinityTest;
using test_support::ModelOutputNaNTest;
using test_support::ModelOutputOneShortTest;
using test_support::ModelOutputShapeTest;
using test_support::ModelProgramMutationTest;
using test_support::MutationFamily;

namespace {

namespace fs = std::filesystem;
using test_support::fixed;
using test_support::FolderMutation;
using test_support::LimitedOutcome;
using test_support::OutputPoisoning;
using test_support::ProgramNumberMutation;

// ---- Families ----

// The runtime's own reader of a model description: a small program with a weight blob.
MutationFamily coremlFamily() {
    // Names no error text holds by chance, so a refusal that names one names the value's place.
    return {"CoreMLModelDescription",
            [](const fs::path &root) {
                testsupport::ModelFolderBuilder b("ios17");
                b.input("tiny_input", "fp32", {1, 4});
                std::vector<double> weights;
                for (int i = 0; i < 12; ++i)
                    weights.push_back(0.25 * (i + 1));
                const std::string w = b.constant("tiny_weight", "fp32", {3, 4}, weights);
                b.op("linear", {{"x", "tiny_input"}, {"weight", w}}, {"tiny_hidden", "fp32", {1, 3}});
                // An op whose arguments are whole numbers, for the program's own rows.
                b.op("concat",
                     {{"values", "(tiny_hidden, tiny_input)"},
                      {"axis", b.constInt("tiny_axis", -1)},
                      {"interleave", b.constBool("tiny_interleave", false)}},
                     {"tiny_output", "fp32", {1, 7}});
                b.output("tiny_output");
                return b.write(root, "Tiny");
            },
            [](const fs::path &folder) {
                const auto model = platform::coreml::MLModel::load(folder, {});
                auto x = std::make_shared<platform::coreml::MLMultiArray>(
                    std::vector<int64_t>{1, 4}, platform::coreml::MLMultiArrayDataType::Float32);
                for (int i = 0; i < 4; ++i)
                    x->setValue(i, 1.0 + i);
                const platform::coreml::MLDictionaryFeatureProvider input(
                    {{"tiny_input", platform::coreml::MLFeatureValue::withMultiArray(x)}});
                const auto output = model->prediction(input);
                const auto y = output->featureValue("tiny_output");
                if (!y || !y->multiArrayValue())
                    throw std::runtime_error("no output tiny_output");
                std::string text;
                for (int64_t i = 0; i < y->multiArrayValue()->count(); ++i)
                    text += fixed(y->multiArrayValue()->value(i)) + " ";
                return text;
            },
            true};
}

} // namespace

// The other tables run these families too (ModelMutationFamilies.h).
namespace model_mutation_families {

namespace fs = std::filesystem;
using test_support::fixed;
using test_support::MutationFamily;

MutationFamily nemotronFamily() {
    return {"NemotronEnglish",
            [](const fs::path &root) {
                // Caches far smaller than the real model's: their sizes are walked like any other, and
                // at full size each row would spend most of its time filling and copying them.
                return nemotronkit::writeNemotronModelFolder(root / "nemotron",
                                                             {.script = {{4}, {6}},
                                                              .cacheChannelShape = {1, 2, 7, 16},
                                                              .cacheTimeShape = {1, 2, 16, 8}});
            },
            [](const fs::path &folder) {
                DuzezorEduzu::StreamingNemotronAsrManager manager;
                manager.loadModels(folder);
                manager.process(streamingkit::mono16kBuffer(std::vector<float>(2 * 17920, 0.0f)));
                return manager.getPartialTranscript();
            }};
}

MutationFamily tdtFamily() {
    using namespace DuzezorEduzu;
    return {"ParakeetTdt",
            [](const fs::path &root) { return asr_models_test::writeModelFolder(root, AsrModelVersion::v3); },
            [](const fs::path &folder) {
                AsrManager asr(ASRConfig::defaults(),
                               AsrModels::loadLocal(folder, AsrModelVersion::v3, std::nullopt,
                                                    ParakeetEncoderPrecision::int8, std::nullopt));
                TdtDecoderState state = TdtDecoderState::make(2);
                return asr.transcribe(std::vector<float>(16000, 0.1f), state, std::nullopt, {}).text;
            }};
}

MutationFamily onlineDiarizerFamily() {
    return {"OnlineDiarizer",
            [](const fs::path &root) {
                testsupport::writeOnlineLevelSegmentationModel(root / "online");
                testsupport::writeOnlineLevelEmbeddingModel(root / "online");
                return root / "online";
            },
            [](const fs::path &folder) {
                DuzezorEduzu::DiarizerManager manager;
                manager.initialize(DuzezorEduzu::DiarizerModels::load(
                    folder / "pyannote_segmentation.mlmodelc", folder / "wespeaker_v2.mlmodelc"));
                const auto audio = testsupport::makeOnlineLevelAudio({{0.1, 4}, {0.2, 4}, {0.1, 2}});
                std::string text;
                for (const auto &segment : manager.performCompleteDiarization(audio).segments)
                    text += segment.speakerId() + " " + fixed(segment.startTimeSeconds()) + "-" +
                            fixed(segment.endTimeSeconds()) + "; ";
                return text;
            }};
}

MutationFamily offlineSortformerFamily() {
    return {"OfflineSortformer",
            [](const fs::path &root) {
                test_support::sortformerOfflineTestModel(root / "sortformer");
                return root / "sortformer";
            },
            [](const fs::path &folder) {
                DuzezorEduzu::OfflineSortformerDiarizer diarizer;
                diarizer.initialize(folder / "v3" / "fp16" / "SortformerOffline_v2.1.mlmodelc",
                                    platform::coreml::MLComputeUnits::cpuOnly);
                std::vector<float> audio(16000 * 3);
                for (std::size_t i = 0; i < audio.size(); ++i)
                    audio[i] = (i / 8000) % 2 == 0
                                   ? 0.8f * static_cast<float>(std::sin(2.0 * M_PI * 1550.0 *
                                                                        static_cast<double>(i) / 16000.0))
                                   : 0.0f;
                const auto timeline = diarizer.processComplete(audio);
                std::string text = std::to_string(timeline->numFinalizedFrames()) + ": ";
                for (const auto &[slot, speaker] : timeline->speakers())
                    for (const auto &segment : speaker->finalizedSegments())
                        text += std::to_string(slot) + " " + std::to_string(segment.startFrame) + "-" +
                                std::to_string(segment.endFrame) + "; ";
                return text;
            }};
}

MutationFamily sileroVadFamily() {
    return {"SileroVad", [](const fs::path &root) { return vadtest::writeSileroModel(root); },
            [](const fs::path &folder) {
                DuzezorEduzu::VadManager vad(DuzezorEduzu::VadConfig::defaults(),
                                             platform::coreml::MLModel::load(folder, {}));
                std::string text;
                for (const auto &result : vad.process(vadtest::chunkAudio({0.1f, 0.9f, 0.6f, 0.2f})))
                    text += fixed(result.probability) + (result.isVoiceActive ? "+ " : "- ");
                return text;
            }};
}

} // namespace model_mutation_families

namespace {

using model_mutation_families::nemotronFamily;
using model_mutation_families::offlineSortformerFamily;
using model_mutation_families::onlineDiarizerFamily;
using model_mutation_families::sileroVadFamily;
using model_mutation_families::tdtFamily;

// ---- The table ----

constexpr std::size_t childMemory = std::size_t{512} << 20;
constexpr std::chrono::seconds childTime{20};
// Rows one child makes in turn: it keeps the pages the row before freed, instead of faulting a fresh
// heap in for every row.
constexpr std::size_t rowsPerChild = 16;
constexpr const char *soundCallInChildVariable = "HARKENER_MUTATION_SOUND_CALL_IN_CHILD";

// Whether `text` names `name` as a whole: "decoder" is not named by a refusal of `decoder_step`.
bool namedInText(const std::string &text, const std::string &name) {
    if (name.empty())
        return false;
    const auto partOfAName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        const bool startsAName = at == 0 || !partOfAName(text[at - 1]) || !partOfAName(name.front());
        const std::size_t end = at + name.size();
        const bool endsAName = end == text.size() || !partOfAName(text[end]) || !partOfAName(name.back());
        if (startsAName && endsAName)
            return true;
    }
    return false;
}

// One change of the folder: made in a copy, undone when the returned object goes.
struct MutationTableRow {
    std::string description;
    std::vector<std::string> names; // a refusal naming one of these names the change
    std::function<std::shared_ptr<void>(const fs::path &folder)> apply;
    // The change alters what the model computes, not what it declares: another result is the model's own.
    bool anyResult = false;
    // The model output the row changes, when it changes one: a refusal whose text the family fixes for
    // that output passes too.
    std::string output = {};
};

// Why a row fails, or nothing when it passes: the sound result (any result when the change is part of
// what the model computes), a refusal naming one of the row's names, or exactly the text the family
// fixes for the output the row changes.
std::optional<std::string> mutationRowFault(const MutationTableRow &row, const LimitedOutcome &outcome,
                                            const std::string &sound,
                                            const std::vector<test_support::FixedRefusal> &fixedRefusals) {
    switch (outcome.kind) {
    case LimitedOutcome::Kind::result:
        if (row.anyResult || outcome.text == sound)
            return std::nullopt;
        return "a different result reported as a success: \"" + outcome.text.substr(0, 120) +
               "\" instead of \"" + sound.substr(0, 120) + "\"";
    case LimitedOutcome::Kind::refused:
        for (const std::string &name : row.names)
            if (namedInText(outcome.text, name))
                return std::nullopt;
        for (const test_support::FixedRefusal &fixed : fixedRefusals)
            if (!row.output.empty() && row.output == fixed.output && outcome.text == fixed.text)
                return std::nullopt;
        return "a refusal that names neither the file nor the value: " + outcome.text.substr(0, 300);
    default:
        return outcome.describe();
    }
}

// Runs the family's call on two copies of its folder, each row in a forked child under the limits, and
// fails the test with every row whose outcome is neither the sound result nor a refusal by name.
void runMutationTable(const MutationFamily &family,
                      const std::function<std::vector<MutationTableRow>(const fs::path &folder)> &enumerate) {
    // One compute thread here and in every child: helper threads would only spin beside tiny models,
    // and the call made here must leave this process with one thread so that it can fork.
    const int width = platform::coreml::MLModelConfiguration::sharedThreadCount();
    platform::coreml::MLModelConfiguration::setSharedThreadCount(1);
    const test_support::OnExit restoreWidth{
        [width] { platform::coreml::MLModelConfiguration::setSharedThreadCount(width); }};
    test_support::TempFolder temp("mutation-" + family.name);
    // Two copies, so two children run side by side.
    const fs::path roots[2] = {temp.path() / "a", temp.path() / "b"};
    const fs::path folders[2] = {family.write(roots[0]), family.write(roots[1])};

    std::string sound;
    if (family.soundCallInChild || std::getenv(soundCallInChildVariable) != nullptr) {
        const LimitedOutcome outcome =
            test_support::runLimited([&] { return family.call(folders[0]); }, childMemory, childTime);
        ASSERT_EQ(outcome.kind, LimitedOutcome::Kind::result)
            << "the unchanged folder: " << outcome.describe();
        sound = outcome.text;
    } else {
        // Here: the children forked later inherit what the call set up once (bound symbols, prepared
        // products, a grown heap) instead of each doing it again.
        try {
            sound = family.call(folders[0]);
        } catch (const std::exception &error) {
            FAIL() << "the unchanged folder: " << error.what();
        }
        if (test_support::processThreadCount() > 1) {
            test_support::rerunCurrentTestWith(soundCallInChildVariable);
            return;
        }
    }
    const std::vector<MutationTableRow> rows = enumerate(folders[0]);
    ASSERT_FALSE(rows.empty());
    // Each child makes a group of rows one after another, every row changing its folder copy for its
    // own call only; a row that ends its child leaves the change in place, so that copy is written anew.
    const std::vector<LimitedOutcome> outcomes = test_support::runLimitedInGroups(
        rows.size(), rowsPerChild,
        [&](std::size_t slot, std::size_t row) {
            const auto applied = rows[row].apply(folders[slot]);
            return family.call(folders[slot]);
        },
        [&](std::size_t slot) {
            fs::remove_all(roots[slot]);
            if (family.write(roots[slot]) != folders[slot])
                throw std::runtime_error("the family wrote its folder elsewhere");
        },
        childMemory, childTime);
    std::vector<std::string> faults;
    for (std::size_t row = 0; row < rows.size(); ++row)
        if (const auto fault = mutationRowFault(rows[row], outcomes[row], sound, family.fixedRefusals))
            faults.push_back(family.name + " " + rows[row].description + ": " + *fault);
    std::string report;
    for (const auto &fault : faults)
        report += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << rows.size() << " rows fail:\n" << report;
}

TEST_P(ModelFolderMutationTest, EveryDeclaredNumberIsRefusedByNameOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    // The children are forked: this process must not run model threads of its own.
    if (test_support::rerunKillTestInFreshProcess())
        return;
    const MutationFamily &family = GetParam();
    runMutationTable(family, [&family](const fs::path &folder) {
        std::vector<MutationTableRow> rows;
        for (const FolderMutation &mutation :
             test_support::enumerateFolderMutations(folder, family.wholeDescriptions))
            rows.push_back({mutation.describe(), mutation.names, [mutation](const fs::path &copy) {
                                return std::make_shared<test_support::AppliedMutation>(copy, mutation);
                            }});
        return rows;
    });
}

TEST_P(ModelOutputNaNTest, EveryFloatOutputHoldingNaNIsRefusedByNameOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    runMutationTable(GetParam(), [](const fs::path &folder) {
        std::vector<MutationTableRow> rows;
        for (const OutputPoisoning &poisoning : test_support::enumerateFloatOutputs(folder))
            // A refusal names the output, or the NaN it found downstream of it.
            rows.push_back({poisoning.describe(),
                            {poisoning.output, "NaN"},
                            [poisoning](const fs::path &copy) {
                                return std::make_shared<test_support::PoisonedOutput>(copy, poisoning);
                            },
                            false,
                            poisoning.output});
        return rows;
    });
}

TEST_P(ModelOutputInfinityTest, EveryFloatOutputHoldingInfinityIsRefusedNamingItOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    runMutationTable(GetParam(), [](const fs::path &folder) {
        std::vector<MutationTableRow> rows;
        for (OutputPoisoning poisoning : test_support::enumerateFloatOutputs(folder)) {
            poisoning.value = "inf";
            // The refusal names the output itself: read checked, an infinity goes no further.
            rows.push_back({poisoning.describe(),
                            {poisoning.output},
                            [poisoning](const fs::path &copy) {
                                return std::make_shared<test_support::PoisonedOutput>(copy, poisoning);
                            },
                            false,
                            poisoning.output});
        }
        return rows;
    });
}

TEST_P(ModelOutputOneShortTest, EveryOutputOneValueShortIsRefusedNamingItOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    const MutationFamily &family = GetParam();
    runMutationTable(family, [&family](const fs::path &folder) {
        constexpr auto fault = test_support::OutputShapeFault::lastAxisOneShort;
        std::vector<MutationTableRow> rows;
        for (const test_support::DescribedOutput &described : test_support::describedOutputs(folder)) {
            const bool freeLength = std::find(family.freeLastAxes.begin(), family.freeLastAxes.end(),
                                              described.output) != family.freeLastAxes.end();
            rows.push_back({described.model.string() + " output " + described.output + " " +
                                test_support::describeOutputShapeFault(fault),
                            {described.output},
                            [described](const fs::path &copy) {
                                return std::make_shared<test_support::ReturnedOutputFault>(
                                    copy / described.model, [&](const fs::path &model) {
                                        test_support::misshapeModelOutput(model, described.output, fault);
                                    });
                            },
                            freeLength,
                            described.output});
        }
        return rows;
    });
}

TEST_P(ModelOutputShapeTest, EveryOutputOfAnotherShapeIsRefusedByNameOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    const MutationFamily &family = GetParam();
    runMutationTable(family, [&family](const fs::path &folder) {
        using Fault = test_support::OutputShapeFault;
        std::vector<MutationTableRow> rows;
        for (const test_support::DescribedOutput &described : test_support::describedOutputs(folder))
            for (const auto fault : test_support::everyOutputShapeFault) {
                const bool freeLength =
                    (fault == Fault::lastAxisOneShort || fault == Fault::lastAxisOneLong) &&
                    std::find(family.freeLastAxes.begin(), family.freeLastAxes.end(), described.output) !=
                        family.freeLastAxes.end();
                rows.push_back({described.model.string() + " output " + described.output + " " +
                                    test_support::describeOutputShapeFault(fault),
                                {described.output},
                                [described, fault](const fs::path &copy) {
                                    return std::make_shared<test_support::ReturnedOutputFault>(
                                        copy / described.model, [&](const fs::path &model) {
                                            test_support::misshapeModelOutput(model, described.output, fault);
                                        });
                                },
                                freeLength,
                                described.output});
            }
        return rows;
    });
}

TEST_P(ModelProgramMutationTest, EveryNumberAProgramDeclaresIsRefusedByNameOrChangesNothing) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    runMutationTable(GetParam(), [](const fs::path &folder) {
        std::vector<MutationTableRow> rows;
        for (const ProgramNumberMutation &mutation : test_support::enumerateProgramNumbers(folder))
            rows.push_back({mutation.describe(), mutation.names(),
                            [mutation](const fs::path &copy) {
                                return std::make_shared<test_support::AppliedProgramNumber>(copy, mutation);
                            },
                            mutation.computed});
        return rows;
    });
}

// A refusal passes a row only where it names the row's output whole, or is exactly the text the family
// fixes for that output.
TEST(MutationRowMatchTest, ARefusalPassesOnlyOnAWholeNameOrTheFixedTextOfThatOutput) {
    const std::vector<test_support::FixedRefusal> fixed = {{"duration", "Invalid predicted durations"}};
    const auto row = [](std::vector<std::string> names, std::string output) {
        return MutationTableRow{"row", std::move(names), nullptr, false, std::move(output)};
    };
    struct Case {
        MutationTableRow row;
        std::string refusal;
        bool passes;
    };
    const Case cases[] = {
        {row({"decoder"}, "decoder"), "Model output `decoder` has 3 axes", true},
        {row({"decoder"}, "decoder"), "input feature \"decoder_step\" has shape [1, 640, 2]", false},
        {row({"F0"}, "F0"), "input feature \"F0_curve\" has shape [1, 1, 240]", false},
        {row({"N"}, "N"), "NaN in N_pred", false},
        {row({"en"}, "en"), "en", true},
        {row({"vocab.json"}, ""), "cannot read /models/x/vocab.json: cut short", true},
        {row({"duration", "NaN"}, "duration"), "Invalid predicted durations", true},
        {row({"duration", "NaN"}, "duration"), "Invalid predicted durations: 3", false},
        {row({"d", "NaN"}, "d"), "Invalid predicted durations", false},
        // A folder change is no output: the fixed text does not stand for a name there.
        {row({"duration"}, ""), "Invalid predicted durations", false},
    };
    for (const Case &c : cases) {
        const LimitedOutcome refused{LimitedOutcome::Kind::refused, c.refusal};
        EXPECT_EQ(!mutationRowFault(c.row, refused, "sound", fixed).has_value(), c.passes)
            << c.row.names.front() << " / " << c.refusal;
    }
}

// The table's children: a group of rows per child, each row under its own time limit, and a row that
// ends its child reported as that row, with the rest of its group made in a fresh child.
TEST(LimitedChildGroupsTest, EachRowIsReportedAsItselfAndADeathEndsOnlyItsRow) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
#endif
    if (test_support::rerunKillTestInFreshProcess())
        return;
    using Kind = LimitedOutcome::Kind;
    const auto inThisChild = [] { return "pid " + std::to_string(::getpid()); };
    // Two groups of four: rows 0-3 in slot 0, rows 4-7 in slot 1.
    const std::vector<std::function<std::string()>> calls = {
        // Together past the time limit, each within it.
        [&] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); return inThisChild(); },
        [&] { std::this_thread::sleep_for(std::chrono::milliseconds(600)); return inThisChild(); },
        [&]() -> std::string { ::kill(::getpid(), SIGKILL); return "unreached"; },
        [&] { return inThisChild(); },
        []() -> std::string { throw std::runtime_error("row 4 refused"); },
        [&] { std::this_thread::sleep_for(std::chrono::seconds(30)); return inThisChild(); },
        []() -> std::string { throw std::bad_alloc(); },
        [&] { return inThisChild(); },
    };
    std::vector<std::size_t> deathsIn;
    const auto outcomes = test_support::runLimitedInGroups(
        calls.size(), 4, [&](std::size_t, std::size_t row) { return calls[row](); },
        [&](std::size_t slot) { deathsIn.push_back(slot); }, std::size_t{64} << 20, std::chrono::seconds(1));
    ASSERT_EQ(outcomes.size(), calls.size());
    const std::vector<Kind> kinds = {Kind::result, Kind::result,  Kind::signal,      Kind::result,
                                     Kind::refused, Kind::hang, Kind::outOfMemory, Kind::result};
    for (std::size_t row = 0; row < calls.size(); ++row)
        EXPECT_EQ(outcomes[row].kind, kinds[row]) << "row " << row << ": " << outcomes[row].describe();
    EXPECT_EQ(outcomes[4].text, "row 4 refused");
    EXPECT_EQ(outcomes[0].text, outcomes[1].text) << "the rows of a group share their child";
    EXPECT_NE(outcomes[3].text, outcomes[0].text) << "the row after a death runs in a fresh child";
    EXPECT_EQ(deathsIn, (std::vector<std::size_t>{0, 1}));
}

INSTANTIATE_TEST_SUITE_P(Families, ModelFolderMutationTest,
                         testing::Values(coremlFamily(), nemotronFamily(), tdtFamily(),
                                         onlineDiarizerFamily(), offlineSortformerFamily(),
                                         sileroVadFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Families, ModelProgramMutationTest, testing::Values(coremlFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Families, ModelOutputNaNTest, testing::Values(nemotronFamily(), tdtFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Families, ModelOutputInfinityTest, testing::Values(nemotronFamily(), tdtFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Families, ModelOutputOneShortTest, testing::Values(nemotronFamily(), tdtFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Families, ModelOutputShapeTest, testing::Values(nemotronFamily(), tdtFamily()),
                         test_support::mutationFamilyName);

} // namespace
