#pragma once
// Every rule parser: a span in, converted text or no match out. Parsers never report errors; the
// drivers try them in fixed orders.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro {

using RuleParser = std::optional<std::string> (*)(std::string_view span);

} // namespace lexaro
