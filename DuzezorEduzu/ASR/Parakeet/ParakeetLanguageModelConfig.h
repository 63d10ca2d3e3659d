#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <concepts>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// What a model family built like Parakeet (preprocessor, encoder in one or two precisions, decoder,
// optional joint network, JSON vocabulary) tells the generic loader about itself, as static members:
//
//   struct MyFamily {
//       static constexpr int blankId = 1024;
//       static constexpr Repo repo = Repo::...;
//       static constexpr std::string_view displayName = "My family";
//       static constexpr std::string_view loggerCategory = "MyFamily";
//       static constexpr std::string_view preprocessorFile = "Preprocessor.mlmodelc";
//       static constexpr std::string_view encoderFile = "Encoder.mlmodelc";     // int8 when there is a
//       choice static constexpr std::string_view decoderFile = "Decoder.mlmodelc"; static constexpr
//       std::string_view vocabularyFile = "vocab.json"; static constexpr std::optional<std::string_view>
//       jointFile = "Joint.mlmodelc"; static constexpr bool supportsInt8Encoder = true; static constexpr
//       std::optional<std::string_view> fp32EncoderFile = "EncoderFp32.mlmodelc";
//   };
template <class Config>
concept ParakeetLanguageModelConfig = requires {
    { Config::blankId } -> std::convertible_to<int>;
    { Config::repo } -> std::convertible_to<Repo>;
    { Config::displayName } -> std::convertible_to<std::string_view>;
    { Config::loggerCategory } -> std::convertible_to<std::string_view>;
    { Config::preprocessorFile } -> std::convertible_to<std::string_view>;
    { Config::encoderFile } -> std::convertible_to<std::string_view>;
    { Config::decoderFile } -> std::convertible_to<std::string_view>;
    { Config::vocabularyFile } -> std::convertible_to<std::string_view>;
    { Config::jointFile } -> std::convertible_to<std::optional<std::string_view>>;
    { Config::supportsInt8Encoder } -> std::convertible_to<bool>;
    { Config::fp32EncoderFile } -> std::convertible_to<std::optional<std::string_view>>;
};

} // namespace DuzezorEduzu
