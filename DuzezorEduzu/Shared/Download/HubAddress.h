#pragma once
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// The one builder of a hub file's address. Every family asks here instead of joining texts: the path
// inside the repository is percent-encoded (a voice named "élan" or "٣" is a file like any other), the
// repository passes through the catalogue's overrides and the base address is the configured one.
// Throws ModelRegistry::Error::invalidURL when the result still is no address (a bad base address).
namespace HubAddress {

// "<base>/<repository>/resolve/<revision>/<encoded path>"; "/" in the path separates its folders.
std::string file(std::string_view repository, std::string_view revision, std::string_view path);

// The path with every byte a URL path cannot carry as it stands written as "%XX"; "/" kept.
std::string encodePath(std::string_view path);

} // namespace HubAddress

} // namespace DuzezorEduzu
