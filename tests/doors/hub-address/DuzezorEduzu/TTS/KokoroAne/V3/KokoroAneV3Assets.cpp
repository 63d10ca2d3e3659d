std::string remoteURL(const std::string &remotePath, const std::string &revision) {
    return ModelRegistry::baseURL() + "/" + std::string(repoId) + "/resolve/" + revision + "/" + remotePath;
}
