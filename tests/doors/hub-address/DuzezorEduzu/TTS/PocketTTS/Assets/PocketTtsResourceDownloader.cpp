// The voice address as it was built before: the name went in unencoded.
std::size_t downloaderFetchFile(const std::string &repoPath) {
    const std::string url = ModelRegistry::resolveModel(remotePath(Repo::pocketTts), repoPath, "main");
    const std::string good = HubAddress::file(remotePath(Repo::pocketTts), "main", repoPath);
    return url.size() + good.size();
}
