class SampleManager {
    void initialize(std::stop_token stop = {});
    Audio synthesize(const std::string &text, float speed = 1.0f, const std::stop_token &stop = std::stop_token{});
    std::vector<float> flush(std::stop_token = {}, int pad = 0);
    Audio render(const std::string &text,
                 std::stop_token stop
                 = {});
    // Required, or a variable of the body: not reported.
    void load(std::stop_token stop, int retries = 3);
    void run() { std::stop_token stop = source.get_token(); }
};
