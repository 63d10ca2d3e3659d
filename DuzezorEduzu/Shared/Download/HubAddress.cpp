#include "DuzezorEduzu/Shared/Download/HubAddress.h"

#include "DuzezorEduzu/Shared/Catalog/ModelRegistry.h"

namespace DuzezorEduzu::HubAddress {

std::string encodePath(std::string_view path) {
    static constexpr std::string_view allowed = "!$&'()*+,-./:;=@_~";
    static constexpr const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string file(std::string_view repository, std::string_view revision, std::string_view path) {
    return ModelRegistry::resolveModel(repository, encodePath(path), encodePath(revision));
}

} // namespace DuzezorEduzu::HubAddress
