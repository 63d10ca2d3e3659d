#pragma once
#include "DuzezorEduzu/Shared/Files/MappedFile.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu::ChatterboxAssets {

// The Chatterbox view of a safetensors file, over the shared header reader: F32, F16 and I32 tensors
// only, with the family's own messages. Used by the table and voice loaders alone.
class SafetensorsFile {
public:
    struct Entry {
        std::string dtype;
        std::vector<int64_t> shape;
        int64_t begin = 0; // byte range relative to dataStart
        int64_t end = 0;
    };

    explicit SafetensorsFile(const std::filesystem::path &url);

    const Entry &entry(const std::string &name) const;
    std::vector<float> floatValues(const std::string &name) const;
    std::vector<int32_t> int32Values(const std::string &name) const;
    ChatterboxTables::Table table(const std::string &name) const;

    std::span<const uint8_t> data() const { return file_.bytes(); }
    const std::map<std::string, Entry> &entries() const { return entries_; }
    int64_t dataStart() const { return dataStart_; }

private:
    // The whole file, mapped: tables run to 100 MB and are widened straight from it.
    MappedFile file_;
    std::map<std::string, Entry> entries_;
    int64_t dataStart_ = 0;
};

} // namespace DuzezorEduzu::ChatterboxAssets
