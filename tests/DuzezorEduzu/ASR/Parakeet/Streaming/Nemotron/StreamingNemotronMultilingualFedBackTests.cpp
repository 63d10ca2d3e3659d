// What each step path and the encoder give back to be fed into their next call: a state or cache of
// another shape, or one left out, is refused naming that output; never taken on and refused by the next
// call under its input's name, never left out with the old one fed again.
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "tests/support/ModelOutputFaults.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace {

using namespace pipelinefixture;
using DuzezorEduzu::ASRError;
using Fault = test_support::OutputShapeFault;

const scriptkit::Script fedBackScript{{1, scriptkit::Code{{10}}},
                                      {2, scriptkit::Code{{12, 13}}},
                                      {5, scriptkit::Code{{scriptkit::kTagEn, 40}}}};

FolderSpec fedBackFolder(std::set<std::string> models) {
    return {{{{5, 0, 1, 2, 0}, {1, 2}}}, fedBackScript, std::move(models)};
}

TEST_F(MultilingualPipelineTest, AFedBackOutputOfAnotherShapeOrLeftOutIsRefusedNamingIt) {
    const struct {
        const char *path;
        std::set<std::string> models;
        std::string model;
        std::string output;
        Fault fault;
    } rows[] = {
        {"bare pair", {"decoder", "joint"}, "decoder", "h_out", Fault::lastAxisOneLong},
        {"bare pair", {"decoder", "joint"}, "decoder", "c_out", Fault::extraAxis},
        {"bare pair", {"decoder", "joint"}, "decoder", "decoder_out", Fault::extraAxis},
        {"argmax fused", {"decoder_joint_argmax"}, "decoder_joint_argmax", "c_out", Fault::lastAxisOneLong},
        {"projected fused", {"decoder_joint_noencproj"}, "decoder_joint_noencproj", "h_out", Fault::extraAxis},
        {"speculative", {"decoder", "joint_noencproj_batched", "decoder_joint_noencproj"}, "decoder", "h_out",
         Fault::lastAxisOneLong},
        {"speculative", {"decoder", "joint_noencproj_batched", "decoder_joint_noencproj"}, "decoder",
         "decoder_out", Fault::extraAxis},
        {"encoder", {"decoder_joint"}, "encoder", "cache_len_out", Fault::missing},
        {"encoder", {"decoder_joint"}, "encoder", "cache_time_out", Fault::missing},
        {"encoder", {"decoder_joint"}, "encoder", "encoded", Fault::extraAxis},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.path) + ": " + row.model + " " + row.output + " " +
                     test_support::describeOutputShapeFault(row.fault));
        const fs::path folder = writeFolder(root.path() / ("set" + std::to_string(folders++)),
                                            fedBackFolder(row.models));
        test_support::misshapeModelOutput(folder / (row.model + ".mlmodelc"), row.output, row.fault);
        Manager manager;
        manager.loadModels(folder);
        try {
            feed(manager, 2);
            ADD_FAILURE() << "two chunks decoded as a success: " << manager.finish();
        } catch (const std::exception &error) {
            // Refused by the family, naming the output.
            EXPECT_NE(dynamic_cast<const ASRError *>(&error), nullptr) << error.what();
            EXPECT_NE(std::string(error.what()).find("`" + row.output + "`"), std::string::npos) << error.what();
        }
    }
}

} // namespace
