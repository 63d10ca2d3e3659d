#pragma once
#include <exception>
#include <functional>
#include <stop_token>
#include <string>

namespace DuzezorEduzu {

class AppLogger;

// A single asset is fetched with a plain request that does not retry (the hub's folder downloads do):
// a hub that answers "busy" is waited out a few times before the fetch counts as failed. Which answers
// are worth another try, the waits and a server's "Retry-After" are the hub downloads' own (RetryPolicy).
namespace BusyHub {

// Whether a fetch failed because the hub answered with a status RetryPolicy tries again (429, 5xx).
// A hub that cannot be reached at all is not busy: a single asset fails at once then.
bool isBusy(const std::exception_ptr &failure);

// Runs `fetch`; while it fails with a busy hub, waits and runs it again, up to a few attempts. The last
// failure is thrown as `fetch` raised it; a stop while waiting throws CancellationError. `label` names
// the asset in the log line ("voice pack 'af_heart'").
void waitOut(const std::function<void()> &fetch, const std::string &label, const AppLogger &log,
             std::stop_token stop);

} // namespace BusyHub

} // namespace DuzezorEduzu
