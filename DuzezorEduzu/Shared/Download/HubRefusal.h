#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// What a hub said when it refused a request (401, 403, 404, 429, 5xx...): its status and, when the
// body carries one, its own words, so an error never reads "invalid response" for a refusal.
namespace HubRefusal {

// The "error" (else "message") text of a JSON object body; none for any other body.
std::optional<std::string> hubMessage(std::string_view body);

// "HTTP 401 (Access to model o/r is restricted.)", or "HTTP 500" when the body says nothing.
std::string answer(int status, std::string_view body);

// DownloadError::downloadFailed for `what`, carrying the status as its HTTP cause (so retry and cache
// decisions see a 4xx or a 5xx) and the hub's words in its text.
[[noreturn]] void raise(const std::string &what, int status, std::string_view body);

} // namespace HubRefusal

} // namespace DuzezorEduzu
