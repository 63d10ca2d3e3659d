// Loading and predicting through MLModel: descriptions, backings, state, threads and errors.
#include "CoreMLTestSupport.h"

#include "platform/coreml/MLModelError.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

using namespace coremltest;
using namespace platform::coreml;
using testsupport::ModelFolderBuilder;

namespace {

class MLModelTest : public TempDirTest {
protected:
    // y = relu(linear(x)) + x, with a 16x16 fp16 weight in the blob; z = x * 2 (fp32 output).
    ModelFolderBuilder smallModel(const std::string &opset = "ios17") {
        ModelFolderBuilder m(opset);
        m.input("x", "fp16", {2, 16});
        m.userMetadata("frame_hop", "160");
        const std::string w = m.constant("w", "fp16", {16, 16}, toDouble(roundHalf(randomValues(256, 11))));
        m.op("linear", {{"x", "x"}, {"weight", w}}, {"h", "fp16", {2, 16}});
        m.op("relu", {{"x", "h"}}, {"r", "fp16", {2, 16}});
        m.op("add", {{"x", "r"}, {"y", "x"}}, {"y", "fp16", {2, 16}});
        m.op("cast", {{"x", "x"}, {"dtype", m.stringLiteral("fp32")}}, {"x32", "fp32", {2, 16}});
        m.op("mul", {{"x", "x32"}, {"y", m.literal("fp32", {}, {2.0})}}, {"z", "fp32", {2, 16}});
        m.output("y").output("z");
        return m;
    }
    std::vector<float> expectedY(const std::vector<float> &x) {
        const auto w = roundHalf(randomValues(256, 11));
        std::vector<float> y(32);
        for (int r = 0; r < 2; ++r)
            for (int o = 0; o < 16; ++o) {
                double s = 0;
                for (int i = 0; i < 16; ++i)
                    s += double(x[r * 16 + i]) * w[o * 16 + i];
                const float h = roundHalf({static_cast<float>(s)})[0];
                y[r * 16 + o] = roundHalf({std::max(h, 0.0f) + x[r * 16 + o]})[0];
            }
        return y;
    }
};

} // namespace

TEST_F(MLModelTest, DescriptionComesFromMetadata) {
    auto m = smallModel();
    m.input("mel", "fp32", {1, 80, -1}).flexibleRange("mel", {{1, 1}, {80, 80}, {1, 3000}});
    // The extra input is unused; the program still declares it.
    auto model = MLModel::load(m.write(dir, "Described"));
    const auto &d = model->modelDescription();
    EXPECT_EQ(d.inputNames, (std::vector<std::string>{"x", "mel"}));
    EXPECT_EQ(d.outputNames, (std::vector<std::string>{"y", "z"}));
    const auto &x = d.inputDescriptionsByName.at("x");
    EXPECT_EQ(x.type, MLFeatureType::multiArray);
    EXPECT_EQ(x.multiArrayConstraint->dataType, MLMultiArrayDataType::Float16);
    EXPECT_EQ(x.multiArrayConstraint->shape, (std::vector<int64_t>{2, 16}));
    const auto &mel = d.inputDescriptionsByName.at("mel").multiArrayConstraint->shapeConstraint;
    EXPECT_EQ(mel.type, MLMultiArrayShapeConstraint::Type::range);
    EXPECT_EQ(mel.sizeRangeForDimension[2], (std::pair<int64_t, int64_t>{1, 3000}));
    EXPECT_EQ(d.outputDescriptionsByName.at("z").multiArrayConstraint->dataType,
              MLMultiArrayDataType::Float32);
    EXPECT_EQ(d.metadata.creatorDefined.at("frame_hop"), "160");
    EXPECT_EQ(d.formatVersion, 8);
    EXPECT_TRUE(d.stateDescriptionsByName.empty());
    EXPECT_EQ(d.defaultFunctionName, "main");
}

TEST_F(MLModelTest, DescriptionFallsBackToTheSignature) {
    auto m = smallModel("ios18");
    m.withoutMetadata();
    auto model = MLModel::load(m.write(dir, "NoMeta"));
    const auto &d = model->modelDescription();
    EXPECT_EQ(d.inputNames, std::vector<std::string>{"x"});
    EXPECT_EQ(d.inputDescriptionsByName.at("x").multiArrayConstraint->shape, (std::vector<int64_t>{2, 16}));
    EXPECT_EQ(d.outputDescriptionsByName.at("y").multiArrayConstraint->dataType,
              MLMultiArrayDataType::Float16);
    auto x = roundHalf(randomValues(32, 3));
    MLDictionaryFeatureProvider input({{"x", makeArray({2, 16}, x, MLMultiArrayDataType::Float16)}});
    auto out = model->prediction(input);
    expectNear(out->featureValue("y")->multiArrayValue()->toFloatVector(), expectedY(x), 2e-3f);
}

TEST_F(MLModelTest, PredictsWithPaddedInputsAndKeepsDeclaredTypes) {
    auto model = MLModel::load(smallModel().write(dir, "Small"));
    auto x = roundHalf(randomValues(32, 3));
    MLDictionaryFeatureProvider input({{"x", makeArray({2, 16}, x, MLMultiArrayDataType::Float16, 32)}});
    auto out = model->prediction(input);
    auto y = out->featureValue("y")->multiArrayValue();
    auto z = out->featureValue("z")->multiArrayValue();
    EXPECT_EQ(y->dataType(), MLMultiArrayDataType::Float16);
    EXPECT_EQ(z->dataType(), MLMultiArrayDataType::Float32);
    expectNear(y->toFloatVector(), expectedY(x), 2e-3f);
    std::vector<float> doubled;
    for (float v : x)
        doubled.push_back(2 * v);
    expectNear(z->toFloatVector(), doubled, 0);
    // Float32 data for a Float16 input is accepted and converted.
    MLDictionaryFeatureProvider input32({{"x", makeArray({2, 16}, x)}});
    expectNear(model->prediction(input32)->featureValue("y")->multiArrayValue()->toFloatVector(),
               expectedY(x), 2e-3f);
}

// Results are handed over without a copy where nothing else holds them: each array stays the
// caller's (later predictions never write into it, it outlives the model) and two outputs of one
// value are two arrays.
TEST_F(MLModelTest, OutputArraysStayTheCallersAcrossPredictionsAndOutliveTheModel) {
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {256, 256});
    m.op("relu", {{"x", "x"}}, {"y", "fp32", {256, 256}});
    m.op("identity", {{"x", "y"}}, {"z", "fp32", {256, 256}});
    m.op("sigmoid", {{"x", "x"}}, {"s", "fp32", {256, 256}});
    m.output("y").output("z").output("s");
    auto model = MLModel::load(m.write(dir, "Handover"));
    const auto first = randomValues(256 * 256, 21), second = randomValues(256 * 256, 22);
    auto relu = [](std::vector<float> v) {
        for (float &e : v)
            e = std::max(e, 0.0f);
        return v;
    };
    auto one = model->prediction(MLDictionaryFeatureProvider({{"x", makeArray({256, 256}, first)}}));
    auto y = one->featureValue("y")->multiArrayValue();
    auto z = one->featureValue("z")->multiArrayValue();
    auto sigmoid = one->featureValue("s")->multiArrayValue();
    const auto firstSigmoid = sigmoid->toFloatVector();
    std::fill_n(y->dataPointer<float>(), y->count(), 7.0f);
    for (int k = 0; k < 3; ++k) {
        auto other = model->prediction(MLDictionaryFeatureProvider({{"x", makeArray({256, 256}, second)}}));
        expectNear(other->featureValue("y")->multiArrayValue()->toFloatVector(), relu(second), 0);
    }
    model.reset();
    EXPECT_EQ(y->toFloatVector(), std::vector<float>(256 * 256, 7.0f));
    expectNear(z->toFloatVector(), relu(first), 0);
    EXPECT_EQ(sigmoid->toFloatVector(), firstSigmoid);
}

// A dense Float32 input is read where it lies: no operation writes into it (an elementwise chain
// over it works on a buffer of its own), and an output that is the input or a view of it is the
// caller's own copy, unchanged when the input array changes afterwards.
TEST_F(MLModelTest, InputArraysReadInPlaceAreNeverWrittenNorHandedBack) {
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {128, 128});
    m.op("add", {{"x", "x"}, {"y", m.constFloat("one", "fp32", 1)}}, {"plus", "fp32", {128, 128}});
    m.op("mul", {{"x", "plus"}, {"y", m.constFloat("two", "fp32", 2)}}, {"twice", "fp32", {128, 128}});
    m.op("identity", {{"x", "x"}}, {"same", "fp32", {128, 128}});
    m.op("reshape", {{"x", "x"}, {"shape", m.constInts("flat", {128 * 128})}}, {"flat_x", "fp32", {128 * 128}});
    m.op("slice_by_index",
         {{"x", "x"}, {"begin", m.constInts("from", {64, 0})}, {"end", m.constInts("to", {128, 128})}},
         {"half_x", "fp32", {64, 128}});
    for (const char *o : {"twice", "same", "flat_x", "half_x"})
        m.output(o);
    auto model = MLModel::load(m.write(dir, "InPlace"));
    const auto values = randomValues(128 * 128, 23);
    auto x = makeArray({128, 128}, values);
    std::vector<float> twice;
    for (float v : values)
        twice.push_back((v + 1) * 2);
    for (int k = 0; k < 2; ++k) {
        auto out = model->prediction(MLDictionaryFeatureProvider({{"x", x}}));
        EXPECT_EQ(x->toFloatVector(), values);
        expectNear(out->featureValue("twice")->multiArrayValue()->toFloatVector(), twice, 0);
        std::vector<std::shared_ptr<platform::coreml::MLMultiArray>> views;
        for (const char *name : {"same", "flat_x", "half_x"})
            views.push_back(out->featureValue(name)->multiArrayValue());
        out.reset();
        std::fill_n(x->dataPointer<float>(), x->count(), 5.0f);
        EXPECT_EQ(views[0]->toFloatVector(), values);
        EXPECT_EQ(views[1]->toFloatVector(), values);
        EXPECT_EQ(views[2]->toFloatVector(), std::vector<float>(values.begin() + 64 * 128, values.end()));
        x->assign(values.data(), static_cast<int64_t>(values.size()));
    }
}

TEST_F(MLModelTest, OutputBackingsMayAliasTheInput) {
    auto model = MLModel::load(smallModel().write(dir, "Alias"));
    auto x = roundHalf(randomValues(32, 5));
    // The input array, padded, also receives output y; z goes to a padded Float32 backing.
    auto inout = makeArray({2, 16}, x, MLMultiArrayDataType::Float16, 32);
    auto zBacking = makeArray({2, 16}, {}, MLMultiArrayDataType::Float32, 64);
    MLDictionaryFeatureProvider input({{"x", inout}});
    MLPredictionOptions options;
    options.outputBackings["y"] = inout;
    options.outputBackings["z"] = zBacking;
    auto out = model->prediction(input, options);
    EXPECT_EQ(out->featureValue("y")->multiArrayValue(), inout);
    EXPECT_EQ(out->featureValue("z")->multiArrayValue(), zBacking);
    expectNear(inout->toFloatVector(), expectedY(x), 2e-3f);
    std::vector<float> doubled;
    for (float v : x)
        doubled.push_back(2 * v);
    expectNear(zBacking->toFloatVector(), doubled, 0);
    // The padding of the backing is left alone.
    const float *raw = static_cast<const float *>(zBacking->dataPointer());
    EXPECT_NE(raw[16], doubled[16]);

    MLPredictionOptions wrongShape;
    wrongShape.outputBackings["z"] = makeArray({2, 15}, {});
    EXPECT_TRUE(throwsModelError([&] { model->prediction(input, wrongShape); },
                                 MLModelError::Code::parameters,
                                 "output backing for \"z\" has shape [2, 15]"));
    MLPredictionOptions unknown;
    unknown.outputBackings["nope"] = makeArray({1}, {});
    EXPECT_TRUE(throwsModelError([&] { model->prediction(input, unknown); }, MLModelError::Code::parameters,
                                 "unknown output \"nope\""));
}

TEST_F(MLModelTest, StatePersistsAcrossPredictionsAndStartsZeroed) {
    // acc += x on every call; out = the new accumulator.
    ModelFolderBuilder m("ios18");
    m.input("x", "fp16", {1, 4}).state("acc", "fp16", {1, 4});
    m.op("read_state", {{"input", "acc"}}, {"cur", "fp16", {1, 4}});
    m.op("add", {{"x", "cur"}, {"y", "x"}}, {"next", "fp16", {1, 4}});
    m.op("write_state", {{"input", "acc"}, {"data", "next"}}, std::vector<ModelFolderBuilder::Var>{});
    m.op("read_state", {{"input", "acc"}}, {"out", "fp16", {1, 4}});
    m.output("out");
    auto model = MLModel::load(m.write(dir, "Stateful"));
    const auto &d = model->modelDescription();
    ASSERT_EQ(d.stateDescriptionsByName.count("acc"), 1u);
    EXPECT_EQ(d.stateDescriptionsByName.at("acc").stateConstraint->bufferShape, (std::vector<int64_t>{1, 4}));
    auto state = model->makeState();
    auto other = model->makeState();
    MLDictionaryFeatureProvider input(
        {{"x", makeArray({1, 4}, {1, 2, 3, 4}, MLMultiArrayDataType::Float16)}});
    model->prediction(input, *state);
    auto out = model->prediction(input, *state);
    expectNear(out->featureValue("out")->multiArrayValue()->toFloatVector(), {2, 4, 6, 8}, 0);
    expectNear(model->prediction(input, *other)->featureValue("out")->multiArrayValue()->toFloatVector(),
               {1, 2, 3, 4}, 0);
    state->withMultiArray("acc", [](MLMultiArray &a) {
        EXPECT_EQ(a.value(3), 8.0);
        a.setValue(3, 0.5);
    });
    out = model->prediction(input, *state);
    expectNear(out->featureValue("out")->multiArrayValue()->toFloatVector(), {3, 6, 9, 4.5}, 0);
    // A stateful model needs a state.
    EXPECT_TRUE(throwsModelError([&] { model->prediction(input); }, MLModelError::Code::featureType,
                                 "predict with an MLState"));
    auto async = model->predictionAsync(std::make_shared<MLDictionaryFeatureProvider>(input), state);
    expectNear(async.get()->featureValue("out")->multiArrayValue()->toFloatVector(), {4, 8, 12, 8.5}, 0);
}

TEST_F(MLModelTest, LargeStatesStartZeroedAndApart) {
    // Past 16 MiB together the states share one block: each must still start at zero, be aligned
    // for vector loads, and keep its own bytes; a small odd-sized state lies between two large ones.
    ModelFolderBuilder m("ios18");
    m.input("x", "fp32", {1, 3})
        .state("big_a", "fp16", {3, 1024, 1024})
        .state("odd", "fp32", {1, 3})
        .state("big_c", "fp16", {3, 1024, 1024});
    m.op("read_state", {{"input", "odd"}}, {"cur", "fp32", {1, 3}});
    m.op("add", {{"x", "cur"}, {"y", "x"}}, {"next", "fp32", {1, 3}});
    m.op("write_state", {{"input", "odd"}, {"data", "next"}}, std::vector<ModelFolderBuilder::Var>{});
    m.op("read_state", {{"input", "odd"}}, {"out", "fp32", {1, 3}});
    m.output("out");
    auto model = MLModel::load(m.write(dir, "LargeStates"));
    for (int round = 0; round < 2; ++round) {
        auto state = model->makeState();
        for (const char *name : {"big_a", "odd", "big_c"})
            state->withMultiArray(name, [&](MLMultiArray &a) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u) << name;
                const auto *bytes = static_cast<const uint8_t *>(a.dataPointer());
                EXPECT_TRUE(std::all_of(bytes, bytes + a.byteCount(), [](uint8_t b) { return b == 0; }))
                    << name << " in round " << round;
                // Every byte written, so the next state's first bytes or the next round show a spill.
                std::memset(a.dataPointer(), 0x3c, a.byteCount());
            });
        state->withMultiArray("odd", [](MLMultiArray &a) { std::memset(a.dataPointer(), 0, a.byteCount()); });
        MLDictionaryFeatureProvider input({{"x", makeArray({1, 3}, {1, 2, 3})}});
        model->prediction(input, *state);
        const auto out = model->prediction(input, *state);
        expectNear(out->featureValue("out")->multiArrayValue()->toFloatVector(), {2, 4, 6}, 0);
        for (const char *name : {"big_a", "big_c"})
            state->withMultiArray(name, [&](MLMultiArray &a) {
                const auto *bytes = static_cast<const uint8_t *>(a.dataPointer());
                EXPECT_TRUE(std::all_of(bytes, bytes + a.byteCount(), [](uint8_t b) { return b == 0x3c; }))
                    << name;
            });
    }
}

TEST_F(MLModelTest, EightThreadsMatchOneThread) {
    // A model with enough work per call to overlap: conv + lstm-free stack of linear layers.
    ModelFolderBuilder m("ios17");
    m.input("x", "fp32", {4, 64});
    std::string h = "x";
    for (int layer = 0; layer < 3; ++layer) {
        const std::string w = m.constant("w" + std::to_string(layer), "fp32", {64, 64},
                                         toDouble(randomValues(4096, 20 + layer)));
        const std::string out = "h" + std::to_string(layer);
        m.op("linear", {{"x", h}, {"weight", w}}, {out, "fp32", {4, 64}});
        m.op("tanh", {{"x", out}}, {out + "t", "fp32", {4, 64}});
        h = out + "t";
    }
    m.op("softmax", {{"x", h}, {"axis", m.constInt("ax", -1)}}, {"y", "fp32", {4, 64}});
    m.output("y");
    auto model = MLModel::load(m.write(dir, "Threads"));
    constexpr int kInputs = 16;
    std::vector<std::vector<float>> reference(kInputs);
    for (int i = 0; i < kInputs; ++i) {
        MLDictionaryFeatureProvider input({{"x", makeArray({4, 64}, randomValues(256, 100 + i))}});
        reference[i] = model->prediction(input)->featureValue("y")->multiArrayValue()->toFloatVector();
    }
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                const int i = (t + round) % kInputs;
                MLDictionaryFeatureProvider input({{"x", makeArray({4, 64}, randomValues(256, 100 + i))}});
                if (model->prediction(input)->featureValue("y")->multiArrayValue()->toFloatVector() !=
                    reference[i])
                    ++mismatches;
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(MLModelTest, BatchAndAsyncPredictions) {
    auto model = MLModel::load(smallModel().write(dir, "Batch"));
    std::vector<std::shared_ptr<const MLFeatureProvider>> batch;
    std::vector<std::vector<float>> xs;
    for (int i = 0; i < 3; ++i) {
        xs.push_back(roundHalf(randomValues(32, 40 + i)));
        batch.push_back(std::make_shared<MLDictionaryFeatureProvider>(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{
                {"x", makeArray({2, 16}, xs.back(), MLMultiArrayDataType::Float16)}}));
    }
    auto results = model->predictions(batch);
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i)
        expectNear(results[i]->featureValue("y")->multiArrayValue()->toFloatVector(), expectedY(xs[i]),
                   2e-3f);
    auto future = model->predictionAsync(batch[1]);
    expectNear(future.get()->featureValue("y")->multiArrayValue()->toFloatVector(), expectedY(xs[1]), 2e-3f);
}

TEST_F(MLModelTest, ConfigurationIsRecordedAndSelectsTheFunction) {
    auto m = smallModel("ios18");
    m.function("double_it").input("x", "fp32", {3});
    m.op("add", {{"x", "x"}, {"y", "x"}}, {"y", "fp32", {3}});
    m.output("y");
    const auto folder = m.write(dir, "Multi");
    MLModelConfiguration config;
    config.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    config.allowLowPrecisionAccumulationOnGPU = true;
    config.functionName = "double_it";
    auto model = MLModel::load(folder, config);
    EXPECT_EQ(model->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(model->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(model->modelDescription().functionNames, (std::vector<std::string>{"main", "double_it"}));
    EXPECT_EQ(model->modelDescription().inputDescriptionsByName.at("x").multiArrayConstraint->shape,
              std::vector<int64_t>{3});
    MLDictionaryFeatureProvider input({{"x", makeArray({3}, {1, 2, 3})}});
    expectNear(model->prediction(input)->featureValue("y")->multiArrayValue()->toFloatVector(), {2, 4, 6}, 0);
    config.functionName = "missing";
    EXPECT_TRUE(throwsModelError([&] { MLModel::load(folder, config); }, MLModelError::Code::parameters,
                                 "has no function \"missing\""));
}

TEST_F(MLModelTest, PredictionInputErrorsNameTheFeature) {
    auto m = smallModel();
    m.input("mel", "fp32", {1, 80, -1}).flexibleRange("mel", {{1, 1}, {80, 80}, {1, 100}});
    m.input("ids", "int32", {2}).enumeratedShapes("ids", {{2}});
    auto model = MLModel::load(m.write(dir, "Errors"));
    auto good = [&] {
        return std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"x", makeArray({2, 16}, {}, MLMultiArrayDataType::Float16)},
            {"mel", makeArray({1, 80, 10}, {})},
            {"ids", makeArray({2}, {}, MLMultiArrayDataType::Int32)}};
    };
    EXPECT_NO_THROW(model->prediction(MLDictionaryFeatureProvider(good())));
    struct Case {
        const char *feature;
        std::shared_ptr<MLMultiArray> value; // null = missing
        const char *fragment;
    } cases[] = {
        {"x", nullptr, "missing input feature \"x\""},
        {"x", makeArray({2, 15}, {}, MLMultiArrayDataType::Float16), "\"x\" has shape [2, 15]"},
        {"x", makeArray({32}, {}, MLMultiArrayDataType::Float16), "\"x\" has shape [32]"},
        {"x", makeArray({2, 16}, {}, MLMultiArrayDataType::Int32), "\"x\" has type Int32"},
        {"mel", makeArray({1, 80, 101}, {}), "outside 1...100"},
        {"mel", makeArray({1, 81, 10}, {}), "dimension 1"},
        {"ids", makeArray({3}, {}, MLMultiArrayDataType::Int32), "enumerated"},
        {"ids", makeArray({2}, {}), "\"ids\" has type Float32"},
    };
    for (const auto &c : cases) {
        auto inputs = good();
        if (c.value)
            inputs[c.feature] = c.value;
        else
            inputs.erase(c.feature);
        try {
            model->prediction(MLDictionaryFeatureProvider(inputs));
            ADD_FAILURE() << c.fragment;
        } catch (const MLModelError &e) {
            EXPECT_EQ(e.code(), MLModelError::Code::featureType);
            EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
        }
    }
    MLDictionaryFeatureProvider notArray({{"x", MLFeatureValue::withInt64(3)}});
    EXPECT_TRUE(throwsModelError([&] { model->prediction(notArray); }, MLModelError::Code::featureType,
                                 "input feature \"x\" is not a multi-array"));
}
