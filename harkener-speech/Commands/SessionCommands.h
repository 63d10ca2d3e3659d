#pragma once
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/TextStores.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace harkener {

// "hello", "ping", "load", "status", "requestMicrophone" and "accessibility": the model and what
// the front end asks about the service.
class SessionCommands {
public:
    explicit SessionCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

    nlohmann::json status();
    nlohmann::json loadedFields(const Engine &engine, double seconds);

private:
    void pong(const Command &c);
    void load(const Command &c);
    void runLoad(std::optional<std::string> id, std::filesystem::path modelDir, std::filesystem::path vadFile,
                 bool warmUp, TextStorePaths paths);
    void loadFailed(const std::optional<std::string> &id, const std::string &failure);
    void requestMicrophone(const Command &c);
    void accessibility(const Command &c);

    CommandContext &context_;
};

} // namespace harkener
