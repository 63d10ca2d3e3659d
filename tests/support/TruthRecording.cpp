#include "tests/support/TruthRecording.h"

#include "tests/support/WavFixture.h"

#include "platform/audio/AACFileWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport::truth {

namespace {

constexpr int kHeardRate = 16000;

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t> &out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void putText(std::vector<uint8_t> &out, const char *text) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(text[i]));
}

// A WAV image: 16-bit or 24-bit PCM, or 32-bit float; with `extraChunks`, a LIST and a fact chunk sit
// between the format and the data, as editors write them.
std::vector<uint8_t> wavBytes(const std::vector<std::vector<float>> &channels, int sampleRate, int bits,
                              bool isFloat, bool extraChunks) {
    const auto count = static_cast<uint16_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    const auto bytesPerSample = static_cast<uint16_t>(bits / 8);
    const auto dataSize = static_cast<uint32_t>(frames * count * bytesPerSample);
    std::vector<uint8_t> extra;
    if (extraChunks) {
        putText(extra, "LIST");
        const std::string software = "truth-writer"; // 12 bytes and its NUL: an odd size, padded
        put32(extra, static_cast<uint32_t>(4 + 8 + software.size() + 2));
        putText(extra, "INFO");
        putText(extra, "ISFT");
        put32(extra, static_cast<uint32_t>(software.size() + 1));
        for (const char c : software)
            extra.push_back(static_cast<uint8_t>(c));
        extra.push_back(0);
        extra.push_back(0);
        putText(extra, "fact");
        put32(extra, 4);
        put32(extra, static_cast<uint32_t>(frames));
    }
    std::vector<uint8_t> out;
    putText(out, "RIFF");
    put32(out, static_cast<uint32_t>(36 + extra.size() + dataSize));
    putText(out, "WAVE");
    putText(out, "fmt ");
    put32(out, 16);
    put16(out, isFloat ? 3 : 1);
    put16(out, count);
    put32(out, static_cast<uint32_t>(sampleRate));
    put32(out, static_cast<uint32_t>(sampleRate) * count * bytesPerSample);
    put16(out, static_cast<uint16_t>(count * bytesPerSample));
    put16(out, static_cast<uint16_t>(bits));
    out.insert(out.end(), extra.begin(), extra.end());
    putText(out, "data");
    put32(out, dataSize);
    out.reserve(out.size() + dataSize);
    for (std::size_t i = 0; i < frames; ++i)
        for (const auto &channel : channels) {
            const float v = std::clamp(channel[i], -1.0f, 1.0f);
            if (isFloat) {
                uint32_t raw = 0;
                std::memcpy(&raw, &v, sizeof raw);
                put32(out, raw);
            } else if (bits == 24) {
                const auto q = static_cast<int32_t>(std::lrint(v * 8388607.0f));
                for (int b = 0; b < 3; ++b)
                    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(q) >> (8 * b)));
            } else {
                put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::lrint(v * 32767.0f))));
            }
        }
    return out;
}

// Runs a program with these arguments (never through a shell); throws when it fails.
void run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " failed writing " + args.back());
}

// Frames of silence: none, a few, or seconds of it.
int pauseFrames(std::mt19937 &rng, int minFrames, double noneChance, double longChance) {
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    if (roll < noneChance)
        return minFrames;
    if (roll < noneChance + longChance)
        return std::uniform_int_distribution<int>(std::max(minFrames, 12), 150)(rng);
    return std::uniform_int_distribution<int>(minFrames, minFrames + 4)(rng);
}

} // namespace

std::string nameOf(FileFormat format) {
    switch (format) {
    case FileFormat::wav16:
        return "wav16";
    case FileFormat::wav16WithChunks:
        return "wav16+LIST";
    case FileFormat::wavFloat:
        return "wavFloat";
    case FileFormat::wav24:
        return "wav24";
    case FileFormat::flac:
        return "flac";
    case FileFormat::mp3:
        return "mp3";
    case FileFormat::m4a:
        return "m4a";
    }
    return "?";
}

Recording draw(std::uint32_t seed, const Voice &voice, const DrawOptions &options) {
    std::mt19937 rng(seed);
    auto pickIndex = [&](std::size_t size) {
        return static_cast<std::size_t>(std::uniform_int_distribution<std::size_t>(0, size - 1)(rng));
    };
    Recording r;
    r.seed = seed;
    r.voice = &voice;
    // Lengths spread evenly on a log scale: short recordings as often as long ones.
    const double logSeconds = std::uniform_real_distribution<double>(std::log(options.minSeconds),
                                                                     std::log(options.maxSeconds))(rng);
    const double frameSeconds = static_cast<double>(voice.frameSamples) / kHeardRate;
    const int totalFrames = std::max(voice.wordFrames, static_cast<int>(std::exp(logSeconds) / frameSeconds));
    r.sampleRate = options.sampleRates[pickIndex(options.sampleRates.size())];
    r.channels = std::uniform_int_distribution<int>(1, std::max(1, options.maxChannels))(rng);
    r.format = options.formats[pickIndex(options.formats.size())];
    r.gain = std::uniform_real_distribution<float>(options.minGain, options.maxGain)(rng);
    const double longPauses = std::uniform_real_distribution<double>(0.0, 0.15)(rng);

    // Words and pauses on the family's frame grid; the last word ends inside the recording.
    int frame = pauseFrames(rng, 0, 0.25, 0.25);
    while (frame + voice.wordFrames <= totalFrames) {
        const int symbol = static_cast<int>(pickIndex(voice.words.size())) + 1;
        Word w{voice.words[static_cast<std::size_t>(symbol - 1)], symbol, frame * frameSeconds,
               (frame + voice.wordFrames) * frameSeconds};
        r.words.push_back(w);
        // Words apart by less than a breath are one stretch of speech.
        if (!r.speech.empty() && w.start - r.speech.back().end < 0.3)
            r.speech.back().end = w.end;
        else
            r.speech.push_back({w.start, w.end});
        frame += voice.wordFrames + pauseFrames(rng, voice.minGapFrames, 0.0, longPauses);
    }
    // The end: right after the last word, a little after it, or seconds after it.
    const int endFrames = std::min(
        totalFrames, r.words.empty() ? totalFrames
                                     : static_cast<int>(std::lround(r.words.back().end / frameSeconds)) +
                                           pauseFrames(rng, 0, 0.3, 0.3));
    r.seconds = endFrames * frameSeconds;
    r.heard.assign(static_cast<std::size_t>(endFrames) * static_cast<std::size_t>(voice.frameSamples),
                   static_cast<float>(voice.restLevel));
    for (const Word &w : r.words) {
        const auto from = static_cast<std::size_t>(std::lround(w.start * kHeardRate));
        const auto to = static_cast<std::size_t>(std::lround(w.end * kHeardRate));
        for (std::size_t n = from; n < to; ++n)
            r.heard[n] = static_cast<float>(
                voice.restLevel +
                r.gain * voice.sound(w.symbol, (static_cast<double>(n - from) + 0.5) / kHeardRate));
    }
    return r;
}

std::vector<std::vector<float>> Recording::samples() const {
    std::vector<std::vector<float>> channelsOut;
    const auto count = static_cast<std::size_t>(std::llround(seconds * sampleRate));
    for (int c = 0; c < channels; ++c) {
        // Each channel at its own level, none silent: a mix-down still hears every word.
        const float level = gain * (1.0f - 0.25f * static_cast<float>(c % 3));
        std::vector<float> channel(count, static_cast<float>(voice->restLevel));
        for (const Word &w : words) {
            const auto from = static_cast<std::size_t>(std::llround(w.start * sampleRate));
            const auto to = std::min(count, static_cast<std::size_t>(std::llround(w.end * sampleRate)));
            for (std::size_t n = from; n < to; ++n)
                channel[n] = static_cast<float>(
                    voice->restLevel +
                    level * voice->sound(w.symbol, (static_cast<double>(n - from) + 0.5) / sampleRate));
        }
        channelsOut.push_back(std::move(channel));
    }
    return channelsOut;
}

std::filesystem::path Recording::writeFile(const std::filesystem::path &folder) const {
    const std::string stem = "truth-" + std::to_string(seed);
    const auto all = samples();
    auto wav = [&](const std::filesystem::path &path, int bits, bool isFloat, bool extraChunks) {
        testsupport::writeBytes(path, wavBytes(all, sampleRate, bits, isFloat, extraChunks));
        return path;
    };
    switch (format) {
    case FileFormat::wav16:
        return wav(folder / (stem + ".wav"), 16, false, false);
    case FileFormat::wav16WithChunks:
        return wav(folder / (stem + ".wav"), 16, false, true);
    case FileFormat::wavFloat:
        return wav(folder / (stem + ".wav"), 32, true, false);
    case FileFormat::wav24:
        return wav(folder / (stem + ".wav"), 24, false, false);
    case FileFormat::flac:
    case FileFormat::mp3: {
        const auto source = wav(folder / (stem + "-source.wav"), 16, false, false);
        const bool flac = format == FileFormat::flac;
        const auto path = folder / (stem + (flac ? ".flac" : ".mp3"));
        run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-i", source.string(), "-c:a",
             flac ? "flac" : "libmp3lame", "-b:a", "192k", path.string()});
        std::filesystem::remove(source);
        return path;
    }
    case FileFormat::m4a: {
        const auto path = folder / (stem + ".m4a");
        platform::audio::AACFileWriter writer(path, sampleRate, 128000);
        std::vector<float> mono = all[0];
        writer.write(mono.data(), mono.size());
        writer.close();
        return path;
    }
    }
    throw std::logic_error("unknown file format");
}

std::string Recording::describe() const {
    std::ostringstream out;
    out << "seed " << seed << ": " << seconds << " s, " << words.size() << " words, " << sampleRate << " Hz, "
        << channels << (channels == 1 ? " channel, " : " channels, ") << nameOf(format) << ", gain " << gain;
    return out.str();
}

std::string compare(const Recording &truth, const std::vector<HeardWord> &heard, double tolerance) {
    auto around = [](std::ostringstream &out, const char *label, std::size_t at, std::size_t size,
                     const std::function<std::string(std::size_t)> &word) {
        out << "\n  " << label << ":";
        for (std::size_t i = at > 4 ? at - 4 : 0; i < std::min(size, at + 5); ++i)
            out << (i == at ? " [" : " ") << word(i) << (i == at ? "]" : "");
    };
    const std::size_t common = std::min(truth.words.size(), heard.size());
    std::size_t at = 0;
    while (at < common && truth.words[at].text == heard[at].text &&
           std::abs(truth.words[at].start - heard[at].start) <= tolerance)
        ++at;
    if (at == common && truth.words.size() == heard.size())
        return {};
    std::ostringstream out;
    out << truth.words.size() << " words spoken, " << heard.size() << " heard; first difference at word "
        << at;
    around(out, "spoken", at, truth.words.size(), [&](std::size_t i) {
        std::ostringstream w;
        w << truth.words[i].text << '@' << truth.words[i].start;
        return w.str();
    });
    around(out, "heard ", at, heard.size(), [&](std::size_t i) {
        std::ostringstream w;
        w << heard[i].text << '@' << heard[i].start;
        return w.str();
    });
    return out.str();
}

} // namespace testsupport::truth
