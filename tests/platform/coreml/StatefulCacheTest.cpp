// A key/value cache updated in place through state ops, written the way the exporter writes it.
#include "CoreMLTestSupport.h"

#include <fstream>

using namespace coremltest;
using namespace platform::coreml;

namespace {

class StatefulCacheTest : public TempDirTest {};

// Each call writes x (two rows of 4) into the cache at row `pos` and returns the whole cache.
const char *kProgram = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremltools-version", "8.1"}})]
{
    func main<ios18>(tensor<fp16, [1, 2, 4]> x, tensor<int32, [1]> pos, state<tensor<fp16, [1, 6, 4]>> cache) {
            tensor<fp16, [1, 6, 4]> cur = read_state(input = cache)[name = string("cur")];
            tensor<int32, [1]> two = const()[name = string("two"), val = tensor<int32, [1]>([2])];
            tensor<int32, [1]> pos_end = add(x = pos, y = two)[name = string("pos_end")];
            tensor<int32, [1]> zero1 = const()[name = string("zero1"), val = tensor<int32, [1]>([0])];
            int32 cat_ax = const()[name = string("cat_ax"), val = int32(0)];
            bool no_il = const()[name = string("no_il"), val = bool(false)];
            tensor<int32, [3]> begin = concat(axis = cat_ax, interleave = no_il, values = (zero1, pos, zero1))[name = string("begin")];
            tensor<int32, [1]> d4 = const()[name = string("d4"), val = tensor<int32, [1]>([4])];
            tensor<int32, [1]> one1 = const()[name = string("one1"), val = tensor<int32, [1]>([1])];
            tensor<int32, [3]> end = concat(axis = cat_ax, interleave = no_il, values = (one1, pos_end, d4))[name = string("end")];
            tensor<fp16, [1, 6, 4]> upd = slice_update(begin = begin, end = end, update = x, x = cur)[name = string("upd")];
            write_state(data = upd, input = cache)[name = string("upd_write_state")];
            tensor<fp16, [1, 6, 4]> new_cache = read_state(input = cache)[name = string("upd")];
            tensor<fp16, [1, 6, 4]> snapshot_plus = add(x = cur, y = fp16(0x1p+0))[name = string("snap")];
        } -> (new_cache, snapshot_plus);
}
)";

} // namespace

TEST_F(StatefulCacheTest, SliceUpdateWritesAtARuntimePosition) {
    const auto folder = dir / "Cache.mlmodelc";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "model.mil") << kProgram;
    auto model = MLModel::load(folder);
    EXPECT_EQ(model->modelDescription().stateNames, std::vector<std::string>{"cache"});
    EXPECT_EQ(model->modelDescription().inputNames, (std::vector<std::string>{"x", "pos"}));
    auto state = model->makeState();
    auto run = [&](std::vector<float> x, int pos) {
        MLDictionaryFeatureProvider input(
            {{"x", makeArray({1, 2, 4}, x, MLMultiArrayDataType::Float16)},
             {"pos", makeArray({1}, {float(pos)}, MLMultiArrayDataType::Int32)}});
        return model->prediction(input, *state);
    };
    run({1, 2, 3, 4, 5, 6, 7, 8}, 0);
    auto out = run({-1, -2, -3, -4, -5, -6, -7, -8}, 3);
    std::vector<float> expected{1,  2,  3,  4,  5,  6,  7,  8,  0, 0, 0, 0,
                                -1, -2, -3, -4, -5, -6, -7, -8, 0, 0, 0, 0};
    EXPECT_EQ(out->featureValue("new_cache")->multiArrayValue()->toFloatVector(), expected);
    // The snapshot read before the write does not see it.
    std::vector<float> snapshot{2, 3, 4, 5, 6, 7, 8, 9, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(out->featureValue("snapshot_plus")->multiArrayValue()->toFloatVector(), snapshot);
}
