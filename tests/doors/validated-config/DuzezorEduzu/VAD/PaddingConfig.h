#pragma once
// A checked configuration with one field left public: a caller can set it after the check.
namespace DuzezorEduzu {

struct PaddingConfig {
    PaddingConfig(double padding, double minSilence);
    double padding;
    const double minSilence;

    void validate() const;

private:
    double hidden_ = 0;
};

// The same shape as a class with a public section, a default value and a brace initialiser.
class WindowSettings {
public:
    explicit WindowSettings(int samples) : samples{samples} { validate(); }
    int samples{0};
    float threshold = 0.5f;
    static constexpr int maximum = 160000;
    int windowSamples() const { return samples; }

private:
    void validate() const;
};

// Private fields behind checking setters: the door kept.
class TimelineConfig {
public:
    TimelineConfig() = default;
    float onset() const { return onset_; }
    void setOnset(float onset);
    void validate() const;

private:
    float onset_ = 0.5f;
};

// No check anywhere: a plain record, none of the rule's business.
struct PlainConfig {
    double padding = 0.1;
};

// A record of loaded models that checks them is reported whatever its name.
struct LoadedModels {
    int capacity = 0;
    void validate() const;
};

} // namespace DuzezorEduzu
