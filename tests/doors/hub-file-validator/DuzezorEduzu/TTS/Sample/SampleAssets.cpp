void fetchVoice(const std::string &url, std::stop_token stop) {
    AssetDownloader::fetchData(url, "voice", HFClient::session(), logger, stop);
    auto body = AssetDownloader::fetchData(url, "voice pack (json)", HFClient::session(),
                                           logger, jsonCheck, stop);
    ModelHub::fetchFile(address, fileName, 4, 1.0,
                        options);
    ModelHub::fetchFile(address, fileName, 4, 1.0, HubFileCheck::ofBytes({}), options);
    const auto anything = HubFileCheck::ofBytes([](std::string_view) {});
    const auto reader = HubFileCheck::ofFile([](const fs::path &file) { Reader::load(file); });
    const auto none = HubFileCheck::ofFile(nullptr);
}

std::size_t fetchFile(const std::string &path, std::stop_token stop, const AssetDownloader::BodyCheck &check = {});

void describe(AssetDownloader::Descriptor &descriptor) {
    descriptor.check = {};
    // AssetDownloader::fetchData(url, "a comment", session, logger, stop);
}

void storeVoice(const std::string &url, const fs::path &to, std::stop_token stop) {
    AssetDownloader::fetchInto(url, "voice", HFClient::session(), logger, to, stop);
}
