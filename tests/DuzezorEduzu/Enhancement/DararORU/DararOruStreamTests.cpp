#include "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>

#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/InterruptionTableCheck.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

using DuzezorEduzu::DararOruError;
using DuzezorEduzu::DararOruStream;
using platform::coreml::MLModel;
using test_support::DararOruTestModel;

std::shared_ptr<const MLModel> dararStreamModel(const test_support::TempFolder &folder,
                                                const DararOruTestModel &shape = {}) {
    return MLModel::load(test_support::writeDararOruTestModel(folder.path(), "delay", shape));
}

// 1, 2, 3, ... so every sample is told apart from its neighbours.
std::vector<float> dararStreamRamp(std::size_t count, float from = 1.0f) {
    std::vector<float> samples(count);
    std::iota(samples.begin(), samples.end(), from);
    return samples;
}

struct DararStreamCounted {
    std::unique_ptr<DararOruStream> stream;
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
};

DararStreamCounted dararCountedStream(std::shared_ptr<const MLModel> model, int samplesPerCall) {
    DararStreamCounted counted{std::make_unique<DararOruStream>(std::move(model), samplesPerCall)};
    counted.stream->setBeforeModelCall([calls = counted.calls] { ++*calls; });
    return counted;
}

std::vector<float> dararEnhance(DararOruStream &stream, const std::vector<float> &mic) {
    return stream.enhance(mic, std::vector<float>(mic.size(), 0.0f), {});
}

TEST(DararOruStreamTest, ClipsComeBackSampleForSampleWithTheExpectedCalls) {
    const struct {
        const char *name;
        int samplesPerCall;
        std::vector<std::size_t> pieces;
        std::vector<std::size_t> outputsPerPiece;
        std::size_t flushed;
        int calls; // all model calls of the clip, flush included
    } cases[] = {
        {"nothing in", 256, {}, {}, 0, 0},
        {"255 in", 256, {255}, {0}, 255, 2},
        {"exactly one call", 256, {256}, {0}, 256, 2},
        {"two pieces of 300", 256, {300, 300}, {0, 256}, 344, 4},
        {"1000 into 4096 calls", 4096, {1000}, {0}, 1000, 1},
        {"several calls of 4096", 4096, {5000, 5000}, {3840, 4096}, 2064, 3},
    };
    test_support::TempFolder folder("dararoru-stream");
    const auto model256 = dararStreamModel(folder);
    const auto model4096 = MLModel::load(
        test_support::writeDararOruTestModel(folder.path(), "delay4096", DararOruTestModel{.samples = 4096}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto counted = dararCountedStream(c.samplesPerCall == 256 ? model256 : model4096, c.samplesPerCall);
        std::vector<float> in, out;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto piece = dararStreamRamp(c.pieces[i], static_cast<float>(in.size() + 1));
            in.insert(in.end(), piece.begin(), piece.end());
            const auto got = dararEnhance(*counted.stream, piece);
            EXPECT_EQ(got.size(), c.outputsPerPiece[i]);
            out.insert(out.end(), got.begin(), got.end());
        }
        const auto tail = counted.stream->flush({});
        EXPECT_EQ(tail.size(), c.flushed);
        out.insert(out.end(), tail.begin(), tail.end());
        EXPECT_EQ(out, in);
        EXPECT_EQ(counted.calls->load(), c.calls);
        // A second flush owes nothing and calls nothing.
        EXPECT_TRUE(counted.stream->flush({}).empty());
        EXPECT_EQ(counted.calls->load(), c.calls);
    }
}

TEST(DararOruStreamTest, ALengthMismatchChangesNothing) {
    test_support::TempFolder folder("dararoru-mismatch");
    auto counted = dararCountedStream(dararStreamModel(folder), 256);
    const auto first = dararStreamRamp(100);
    EXPECT_TRUE(dararEnhance(*counted.stream, first).empty());
    try {
        counted.stream->enhance(std::vector<float>(10), std::vector<float>(9), {});
        FAIL() << "no error";
    } catch (const DararOruError &error) {
        EXPECT_EQ(error.errorCase(), DararOruError::Case::lengthMismatch);
        EXPECT_EQ(error.mic(), 10);
        EXPECT_EQ(error.reference(), 9);
        EXPECT_STREQ(error.what(), "DararORU mic (10) and reference (9) sample counts differ");
    }
    // The 100 pending samples and their counters are still there.
    EXPECT_EQ(counted.stream->flush({}), first);
    EXPECT_EQ(counted.calls->load(), 2);
}

// The model's state carries every block into the next ones, so one NaN or infinite sample taken in would
// spoil the rest of the clip; such a call is refused before the gate, like a length mismatch.
TEST(DararOruStreamTest, NonFiniteSamplesAreRefusedAndChangeNothing) {
    test_support::TempFolder folder("dararoru-nonfinite");
    const auto model = dararStreamModel(folder, DararOruTestModel{.tracksLevel = true});
    const auto clip = dararStreamRamp(700);
    std::vector<float> expected;
    {
        DararOruStream fresh(model, 256);
        expected = dararEnhance(fresh, clip);
        const auto tail = fresh.flush({});
        expected.insert(expected.end(), tail.begin(), tail.end());
    }
    ASSERT_EQ(expected.size(), clip.size());

    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        bool inReference;
        std::size_t at;
        float value;
    } rows[] = {{false, 0, nan}, {false, 299, inf}, {false, 150, -inf}, {true, 0, nan}, {true, 299, -inf}};
    for (const auto &row : rows) {
        SCOPED_TRACE((row.inReference ? "reference " : "mic ") + std::to_string(row.at));
        auto counted = dararCountedStream(model, 256);
        std::vector<float> output = dararEnhance(*counted.stream, {clip.begin(), clip.begin() + 400});
        std::vector<float> mic(clip.begin() + 400, clip.begin() + 700);
        std::vector<float> reference(mic.size(), 0.0f);
        (row.inReference ? reference : mic)[row.at] = row.value;
        const int callsBefore = counted.calls->load();
        try {
            counted.stream->enhance(mic, reference, {});
            ADD_FAILURE() << "taken without an error";
        } catch (const DararOruError &error) {
            EXPECT_EQ(error.errorCase(), DararOruError::Case::modelProcessingFailed);
            EXPECT_STREQ(error.what(), "DararORU processing failed: Audio samples must be finite numbers");
        }
        EXPECT_EQ(counted.calls->load(), callsBefore);
        // The clip goes on as if the refused call had not been made.
        const auto rest = dararEnhance(*counted.stream, {clip.begin() + 400, clip.end()});
        output.insert(output.end(), rest.begin(), rest.end());
        const auto tail = counted.stream->flush({});
        output.insert(output.end(), tail.begin(), tail.end());
        EXPECT_EQ(output, expected);
    }
}

TEST(DararOruStreamTest, ResetStartsFromZeroStatesAndDropsTheLatencyAgain) {
    test_support::TempFolder folder("dararoru-reset");
    const auto model = dararStreamModel(folder, DararOruTestModel{.countsCalls = true});
    DararOruStream stream(model, 256);
    EXPECT_EQ(stream.stateNames(), (std::vector<std::string>{"buf", "calls"}));

    // The call counter is added to the output, so a state carried over would show.
    const auto fresh = dararEnhance(stream, dararStreamRamp(512));
    ASSERT_EQ(fresh.size(), 256u);
    EXPECT_EQ(fresh.front(), 1.0f + 1.0f);

    EXPECT_TRUE(dararEnhance(stream, dararStreamRamp(100)).size() == 0);
    stream.reset({});
    const auto again = dararEnhance(stream, dararStreamRamp(512));
    EXPECT_EQ(again, fresh);
    // Flush pads with one more call; the counter keeps counting within the clip.
    const auto tail = stream.flush({});
    ASSERT_EQ(tail.size(), 256u);
    EXPECT_EQ(tail.front(), 257.0f + 2.0f);
}

TEST(DararOruStreamTest, ModelsThatDoNotFitAreRefusedWithTheirReason) {
    const struct {
        const char *name;
        DararOruTestModel shape;
        int samplesPerCall;
        const char *message;
    } cases[] = {
        {"no reference input",
         {.hasRef = false},
         256,
         "Failed to load DararORU model: model lacks 'mic'/'ref' inputs"},
        {"state without output",
         {.unmatchedState = true},
         256,
         "Failed to load DararORU model: state 'b' has no matching output `out_b`"},
        {"block of the other chunk kind",
         {},
         4096,
         "Failed to load DararORU model: model consumes 256 samples per call, expected 4096 (input 'mic')"},
        {"no state tensors",
         {.hasBuffer = false},
         256,
         "Failed to load DararORU model: model exposes no in_*/out_* state tensors"},
    };
    test_support::TempFolder folder("dararoru-refusals");
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = MLModel::load(
            test_support::writeDararOruTestModel(folder.path(), "m" + std::to_string(index++), c.shape));
        try {
            DararOruStream stream(model, c.samplesPerCall);
            ADD_FAILURE() << "constructed";
        } catch (const DararOruError &error) {
            EXPECT_EQ(error.errorCase(), DararOruError::Case::modelLoadingFailed);
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

// Sets the declared shape of one input in a written model's metadata.
void dararSetInputShape(const std::filesystem::path &model, const std::string &input,
                        const std::string &shape) {
    const auto file = model / "metadata.json";
    nlohmann::json metadata = nlohmann::json::parse(std::ifstream(file));
    for (auto &entry : metadata.at(0).at("inputSchema"))
        if (entry.at("name") == input)
            entry["shape"] = shape;
    std::ofstream(file, std::ios::trunc) << metadata.dump();
}

TEST(DararOruStreamTest, HostileDeclaredShapesAreRefusedNamingThemBeforeAnyArrayIsMade) {
    const struct {
        const char *input;
        const char *shape;
        const char *named; // what the refusal must contain
    } cases[] = {
        // Each of these multiplies out to the 256 samples the stream expects.
        {"mic", "[-1, -256]", "feature 'mic': shape[0] is -1"},
        {"ref", "[-1, -256]", "feature 'ref': shape[0] is -1"},
        {"mic", "[256, 72057594037927937]", "feature 'mic': shape is 256 x 72057594037927937"},
        {"in_buf", "[1, -256]", "feature 'in_buf': shape[1] is -256"},
        {"in_buf", "[4294967296, 4294967296]", "feature 'in_buf': shape is 4294967296 x 4294967296"},
        {"in_buf", "[65536, 65536]", "feature 'in_buf': shape is 65536 x 65536"},
    };
    test_support::TempFolder folder("dararoru-hostile-shapes");
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.shape);
        const auto path = test_support::writeDararOruTestModel(folder.path(), "h" + std::to_string(index++));
        dararSetInputShape(path, c.input, c.shape);
        // Both inputs must agree, so the reference gets the microphone's shape: only the count check is left.
        if (std::string(c.input) == "mic")
            dararSetInputShape(path, "ref", c.shape);
        try {
            DararOruStream stream(MLModel::load(path), 256);
            ADD_FAILURE() << "constructed";
        } catch (const DararOruError &error) {
            EXPECT_EQ(error.errorCase(), DararOruError::Case::modelLoadingFailed);
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        } catch (const std::exception &error) {
            ADD_FAILURE() << "not a DararOruError: " << error.what();
        }
    }
    // A block size that is no size is refused by name too.
    const auto model = dararStreamModel(folder);
    for (int samplesPerCall : {0, -256}) {
        try {
            DararOruStream stream(model, samplesPerCall);
            ADD_FAILURE() << "constructed with " << samplesPerCall;
        } catch (const DararOruError &error) {
            EXPECT_NE(std::string(error.what()).find("samplesPerCall is " + std::to_string(samplesPerCall)),
                      std::string::npos)
                << error.what();
        }
    }
}

TEST(DararOruStreamTest, AMissingOutputFailsTheCallAndChangesNothing) {
    const struct {
        const char *name;
        DararOruTestModel shape;
        const char *message;
    } cases[] = {
        {"state output", {.loseBufferAtRun = true}, "DararORU processing failed: missing state output 'buf'"},
        {"enhanced output", {.hasEnhanced = false}, "DararORU processing failed: missing 'enhanced' output"},
    };
    test_support::TempFolder folder("dararoru-missing");
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto model = MLModel::load(
            test_support::writeDararOruTestModel(folder.path(), "m" + std::to_string(index++), c.shape));
        auto counted = dararCountedStream(model, 256);
        EXPECT_TRUE(dararEnhance(*counted.stream, dararStreamRamp(100)).empty());
        try {
            dararEnhance(*counted.stream, dararStreamRamp(200));
            ADD_FAILURE() << "no error";
        } catch (const DararOruError &error) {
            EXPECT_EQ(error.errorCase(), DararOruError::Case::modelProcessingFailed);
            EXPECT_STREQ(error.what(), c.message);
        }
        // The clip is as it was before the call: what it owes is run again, and fails the same way.
        const int calls = counted.calls->load();
        EXPECT_THROW(counted.stream->flush({}), DararOruError);
        EXPECT_EQ(counted.calls->load(), calls + 1);
        counted.stream->reset({});
        EXPECT_TRUE(counted.stream->flush({}).empty());
    }
}

// Holds the first model call of a stream until released.
struct DararGateHold {
    std::latch entered{1};
    std::latch release{1};
    std::atomic<bool> first{true};

    void install(DararOruStream &stream) {
        stream.setBeforeModelCall([this] {
            if (first.exchange(false)) {
                entered.count_down();
                release.wait();
            }
        });
    }
};

TEST(DararOruStreamTest, WaitersAreServedInArrivalOrderAndACancelledOneLeavesTheQueue) {
    test_support::TempFolder folder("dararoru-gate");
    DararOruStream stream(dararStreamModel(folder), 256);
    DararGateHold hold;
    hold.install(stream);

    // Each caller sends a block of its own value; a call returns the previous caller's block.
    const auto block = [](float value) { return std::vector<float>(256, value); };
    auto first = std::async(std::launch::async, [&] { return dararEnhance(stream, block(1)); });
    hold.entered.wait();

    std::stop_source cancelled;
    auto second = std::async(std::launch::async,
                             [&] { return stream.enhance(block(2), block(0), cancelled.get_token()); });
    ASSERT_TRUE(test_support::waitUntil([&] { return stream.waitingOperations() == 1; }));
    auto third = std::async(std::launch::async, [&] { return dararEnhance(stream, block(3)); });
    ASSERT_TRUE(test_support::waitUntil([&] { return stream.waitingOperations() == 2; }));
    auto fourth = std::async(std::launch::async, [&] { return dararEnhance(stream, block(4)); });
    ASSERT_TRUE(test_support::waitUntil([&] { return stream.waitingOperations() == 3; }));

    cancelled.request_stop();
    EXPECT_THROW(second.get(), DuzezorEduzu::CancellationError);
    EXPECT_EQ(stream.waitingOperations(), 2u);

    hold.release.count_down();
    EXPECT_TRUE(first.get().empty()); // the latency
    EXPECT_EQ(third.get(), block(1));
    EXPECT_EQ(fourth.get(), block(3));
}

TEST(DararOruStreamTest, CancellationDuringABodyLeavesTheClipAsItWas) {
    test_support::TempFolder folder("dararoru-cancel");
    const auto model = dararStreamModel(folder);
    DararOruStream undisturbed(model, 256);
    EXPECT_TRUE(dararEnhance(undisturbed, dararStreamRamp(100)).empty());
    const auto expected = dararEnhance(undisturbed, dararStreamRamp(500));
    const auto expectedTail = undisturbed.flush({});

    DararOruStream stream(model, 256);
    EXPECT_TRUE(dararEnhance(stream, dararStreamRamp(100)).empty());
    std::stop_source stop;
    int calls = 0;
    stream.setBeforeModelCall([&] {
        ++calls;
        stop.request_stop();
    });
    EXPECT_THROW(stream.enhance(dararStreamRamp(500), std::vector<float>(500), stop.get_token()),
                 DuzezorEduzu::CancellationError);
    EXPECT_EQ(calls, 1);

    // A token that has already fired fails before the gate and changes nothing.
    EXPECT_THROW(stream.flush(stop.get_token()), DuzezorEduzu::CancellationError);
    EXPECT_EQ(calls, 1);

    // The same call again gives what the undisturbed stream gave, and so does the rest of the clip.
    EXPECT_EQ(dararEnhance(stream, dararStreamRamp(500)), expected);
    EXPECT_EQ(stream.flush({}), expectedTail);
}

// Every row of the interruption table: a clip in three pieces and its flush.
TEST(DararOruStreamTest, EveryInterruptionLeavesTheClipWhole) {
    test_support::TempFolder folder("dararoru-interruptions");
    const auto model = dararStreamModel(folder);
    test_support::expectEveryInterruptionKeepsTheStream([&] {
        auto stream = std::make_shared<DararOruStream>(model, 256);
        auto output = std::make_shared<std::vector<float>>();
        test_support::InterruptionScript script;
        float from = 1.0f;
        for (const std::size_t count : {300u, 700u, 250u}) {
            const auto piece = dararStreamRamp(count, from);
            from += static_cast<float>(count);
            const auto enhance = [stream, output, piece](std::stop_token stop) {
                const auto out = stream->enhance(piece, std::vector<float>(piece.size(), 0.0f), stop);
                output->insert(output->end(), out.begin(), out.end());
            };
            script.steps.push_back({"enhance", enhance, [enhance] { enhance({}); }});
        }
        script.steps.push_back({"flush",
                                [stream, output](std::stop_token stop) {
                                    const auto out = stream->flush(stop);
                                    output->insert(output->end(), out.begin(), out.end());
                                },
                                {}});
        script.result = [output] { return test_support::floatBytes(*output); };
        return script;
    });
}

} // namespace
