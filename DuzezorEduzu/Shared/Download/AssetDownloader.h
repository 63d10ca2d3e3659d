#pragma once
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/URLSession.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace DuzezorEduzu {

// Fetches one stand-alone file (voice pack, lexicon, ...) with a plain GET: no resume, retry or
// checksum. An empty body or a web page answered with 200 is refused like an error status: no asset
// is either.
class AssetDownloader {
public:
    using DataWriter =
        std::function<void(const std::vector<std::uint8_t> &data, const std::filesystem::path &to)>;
    using FileMover =
        std::function<void(const std::filesystem::path &temporary, const std::filesystem::path &to)>;

    // How the body is received and stored: in memory then written, or in a temporary file then moved.
    struct TransferMode {
        struct Data {
            // None: the body is placed as the cache places its files, by the write its check made.
            DataWriter writer;
        };
        struct File {
            FileMover mover;
        };
        std::variant<Data, File> value;

        static TransferMode data(DataWriter writer = {}) {
            return {Data{std::move(writer)}};
        }
        static TransferMode file(FileMover mover = defaultFileMover()) { return {File{std::move(mover)}}; }
    };

    struct Descriptor {
        std::string description;
        std::string remoteURL;
        std::filesystem::path destinationURL;
        // Only a regular file counts: a folder or a pipe at the destination is no asset.
        bool skipIfExists;
        TransferMode transferMode;
        // The asset's reader's checks, run on the received body before it is stored where later calls
        // trust it: a body its reader refuses is reported, and the destination stays as it was.
        HubFileCheck check;
    };

    class Error : public std::runtime_error {
    public:
        // `hubMessage`: the hub's own words from the refusal's body, added to the text when present.
        Error(std::string description, int statusCode, std::optional<double> retryAfter = std::nullopt,
              std::optional<std::string> hubMessage = std::nullopt);
        const std::string &description() const { return description_; }
        int statusCode() const { return statusCode_; } // -1: not an HTTP response
        // The wait a busy hub asked for (its "Retry-After"), in seconds.
        const std::optional<double> &retryAfter() const { return retryAfter_; }
        const std::optional<std::string> &hubMessage() const { return hubMessage_; }

    private:
        std::string description_;
        int statusCode_;
        std::optional<double> retryAfter_;
        std::optional<std::string> hubMessage_;
    };

    using UnusableBody = DuzezorEduzu::UnusableBody;

    // Writes the bytes to a temporary file beside the destination and renames it into place
    // (writeCachedFile: whatever stood there is replaced, never written through).
    static const DataWriter &defaultDataWriter();
    // Moves the temporary file into the destination's place (placeCachedFile).
    static const FileMover &defaultFileMover();

    static std::filesystem::path ensure(const Descriptor &descriptor, const URLSession &session,
                                        const AppLogger &logger, std::stop_token stop);
    // ensure with skipIfExists: a cached copy the check refuses
    // (cut short, damaged, a page stored with a success status) is fetched once more (CachedCopy).
    static std::filesystem::path ensureUsable(const Descriptor &descriptor, const URLSession &session,
                                              const AppLogger &logger, std::stop_token stop);
    // The body of one file, refused (UnusableBody) unless `check` accepts it.
    static std::vector<std::uint8_t> fetchData(const std::string &url, const std::string &description,
                                               const URLSession &session, const AppLogger &logger,
                                               const HubFileCheck &check, std::stop_token stop);
    // fetchData, the accepted body placed at `destination` by the write its check made; returns its size.
    static std::size_t fetchInto(const std::string &url, const std::string &description, const URLSession &session,
                                 const AppLogger &logger, const HubFileCheck &check,
                                 const std::filesystem::path &destination, std::stop_token stop);
};

} // namespace DuzezorEduzu
