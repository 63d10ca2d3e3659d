#pragma once
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <string>

namespace DuzezorEduzu {

// What a model answers in place of a cache it does not have at all: the old array goes on (a cache kept
// as the model's own state), or there is none.
enum class CacheLeftOut { keepsReplaced, givesNothing };

// The cache a streaming encoder returns for its next call, of exactly the shape of the one it replaces
// and finite. A model that has the cache must return it: keeping the old one would run every later chunk
// from a stale state, other words reported as a success. A model without it may leave it out.
std::shared_ptr<platform::coreml::MLMultiArray>
fedBackCache(const FiniteOutputReader &outputs, bool modelHasCache, const std::string &output,
             const std::shared_ptr<platform::coreml::MLMultiArray> &replaced, CacheLeftOut leftOut);

} // namespace DuzezorEduzu
