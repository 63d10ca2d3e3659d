#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

// Builds safetensors files by hand: tensors are laid out one after another in the data area, the
// header lists them in the order they were added.
class SafetensorsWriter {
public:
    SafetensorsWriter &tensor(const std::string &name, const std::string &dtype, std::vector<int64_t> shape,
                              const std::vector<uint8_t> &bytes) {
        header_[name] = {{"dtype", dtype},
                         {"shape", shape},
                         {"data_offsets", {data_.size(), data_.size() + bytes.size()}}};
        data_.insert(data_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    SafetensorsWriter &f32(const std::string &name, std::vector<int64_t> shape,
                           const std::vector<float> &values) {
        return tensor(name, "F32", std::move(shape), bytesOf(values));
    }
    SafetensorsWriter &i32(const std::string &name, std::vector<int64_t> shape,
                           const std::vector<int32_t> &values) {
        return tensor(name, "I32", std::move(shape), bytesOf(values));
    }
    // A raw header member, for entries a writer would never produce.
    SafetensorsWriter &member(const std::string &name, nlohmann::ordered_json value) {
        header_[name] = std::move(value);
        return *this;
    }

    std::vector<uint8_t> bytes() const { return file(header_.dump(), data_); }
    void write(const std::filesystem::path &path) const { writeFile(path, bytes()); }

    // A file from a header text and a data area; the declared header length may lie.
    static std::vector<uint8_t> file(const std::string &header, const std::vector<uint8_t> &data = {},
                                     std::optional<uint64_t> declaredLength = std::nullopt) {
        std::vector<uint8_t> out(8);
        const uint64_t length = declaredLength.value_or(header.size());
        for (int i = 0; i < 8; ++i)
            out[static_cast<std::size_t>(i)] = static_cast<uint8_t>(length >> (8 * i));
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
    static void writeFile(const std::filesystem::path &path, const std::vector<uint8_t> &bytes) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    template <typename T> static std::vector<uint8_t> bytesOf(const std::vector<T> &values) {
        std::vector<uint8_t> out(values.size() * sizeof(T));
        if (!values.empty())
            std::memcpy(out.data(), values.data(), out.size());
        return out;
    }

private:
    nlohmann::ordered_json header_ = nlohmann::ordered_json::object();
    std::vector<uint8_t> data_;
};

} // namespace test_support
