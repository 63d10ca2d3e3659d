// The Spanish lexicon as it was fetched before: no stop taken, none handed on.
std::shared_ptr<const KokoroAneLexicon> KokoroAneModelStore::spanishLexicon() {
    auto lexicon = std::make_shared<const KokoroAneLexicon>(
        storeFrontEndLexicon(std::string(KokoroAneConstants::spanishLexiconCacheFile), {}));
    return lexicon;
}
