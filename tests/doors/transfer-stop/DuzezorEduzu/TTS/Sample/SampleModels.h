struct SampleModels {
    static SampleModels load(const std::filesystem::path &directory, const ModelHub::CallOptions &options = {});
    void initialize(DownloadProgressHandler progressHandler = {},
                    ModelHub::CallOptions options = ModelHub::CallOptions{});
    void warm(const CachedCopy &copy = {}, int bucket = 0);
    // Required, or a variable of the body: not reported.
    void fetch(const ModelHub::CallOptions &options, int retries = 3);
    void run() { const ModelHub::CallOptions options = {stop, timing}; }
    bool same(const CallOptions &a, const CallOptions &b) { return a.stop == b.stop; }
};
