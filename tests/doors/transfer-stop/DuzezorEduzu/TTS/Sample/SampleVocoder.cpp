ModelPtr SampleStore::vocoder(int bucket) {
    const CachedCopy copy{"vocoder " + fileName,
                          {repoDir / fileName},
                          [&] { SampleDownloader::ensureModels(directory_, variant_); },
                          &logger_,
                          {}};
    // Handed on: not reported.
    const CachedCopy held{"vocoder", {repoDir / fileName}, [&] { refetch(stop); }, &logger_, stop};
    return copy.use<ModelPtr>([&] { return loadModel(repoDir, fileName); });
}
