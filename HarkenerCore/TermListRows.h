#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace HarkenerCore {

// The data rows of a term list (tab-separated, its first line a header): every line that is not
// empty, a CR LF line end read as LF, split on tabs with empty fields kept. The header is left out.
std::vector<std::vector<std::string>> termListRows(std::string_view data);

} // namespace HarkenerCore
