void sample(const std::stop_token &stop) {
    AssetDownloader::fetchData(url, "voice", HFClient::session(), logger, std::stop_token{});
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, ModelHub::CallOptions{});
    StyleTTS2ResourceDownloader::ensureLexiconCache();
    // Handed on: not reported.
    KokoroAneResourceDownloader::ensureEnglishLexicon(std::nullopt, {stop, {}});
    AssetDownloader::defaultDataWriter()(body, local);
}
