#pragma once
// Written measures to words: '5 km' gives 'five kilometers', '2.5-inch' 'two point five inch', '10x20 m2'
// 'ten by twenty square meters', '5 mg/kg' 'five milligrams per kilogram'.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lexaro::tn::en::measure {

struct UnitInfo {
    std::string_view singular; // for the value 1
    std::string_view plural;   // every other value, decimals and scaled numbers
};

// Written unit keys, matched case-sensitively; built once on first use.
const std::unordered_map<std::string_view, UnitInfo> &UNITS();

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::measure
