#pragma once
#include <exception>
#include <functional>
#include <stop_token>
#include <string>

namespace DuzezorEduzu {

class AppLogger;

// A single asset is fetched with a plain request that does not retry (the hub's folder downloads do):
// a hub that answers "busy" (429, 5xx) is waited out a few times before the fetch counts as failed.
namespace BusyHub {

// Whether a fetch failed because the hub answered "busy".
bool isBusy(const std::exception_ptr &failure);

// Runs `fetch`; while it fails with a busy hub, waits and runs it again, up to a few attempts. The last
// failure is thrown as `fetch` raised it; a stop while waiting throws CancellationError. `what` names
// the fetch in the log line ("Fetching voice pack 'af_heart'").
void waitOut(const std::function<void()> &fetch, const std::string &what, const AppLogger &log,
             std::stop_token stop);

} // namespace BusyHub

} // namespace DuzezorEduzu
