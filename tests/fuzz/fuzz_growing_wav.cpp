// A WAV recording that grows while the meeting code reads it. The first eight bytes are a script of
// reads, range copies and discards between appends; the rest are the samples, written after a
// 16 kHz mono 16-bit header whose sizes are left unknown, as a recorder still writing leaves them, in
// pieces the script sizes (the header's bytes among them). Every sample handed out must match the
// bytes on disk.
#include "harkener-speech/Meetings/GrowingWavSource.h"
#include "tests/fuzz/FuzzScratchFolder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>

namespace {

constexpr int64_t growingWavHeaderBytes = 44;

std::string growingWavHeader() {
    const uint8_t header[growingWavHeaderBytes] = {
        'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A',  'V',  'E',  'f',  'm', 't',
        ' ', 16,  0,   0,   0,    1,    0,    1,    0,   0x80, 0x3E, 0,    0,    0,   0x7D,
        0,   0,   2,   0,   16,   0,    'd',  'a',  't', 'a',  0xFF, 0xFF, 0xFF, 0xFF};
    return std::string(reinterpret_cast<const char *>(header), sizeof header);
}

struct GrowingWavModel {
    std::string file; // the bytes written so far
    int64_t seen = 0; // samples the source has reported
    int64_t kept = 0; // first sample not discarded

    float sample(int64_t i) const {
        const auto at = static_cast<std::size_t>(growingWavHeaderBytes + 2 * i);
        const auto low = static_cast<uint8_t>(file[at]), high = static_cast<uint8_t>(file[at + 1]);
        return static_cast<float>(static_cast<int16_t>(low | high << 8)) / 32768.0f;
    }
    int64_t available() const {
        return std::max<int64_t>(0, (static_cast<int64_t>(file.size()) - growingWavHeaderBytes) / 2);
    }
};

[[noreturn]] void growingWavFailure(const char *what) {
    std::fprintf(stderr, "growing WAV: %s\n", what);
    std::abort();
}

void checkRange(harkener::GrowingWavSource &source, const GrowingWavModel &model, int64_t from, int64_t to) {
    const std::vector<float> got = source.samples(from, to);
    const int64_t first = std::max(from, model.kept), last = std::min(to, model.seen);
    const auto expected = static_cast<std::size_t>(std::max<int64_t>(0, last - first));
    if (got.size() != expected)
        growingWavFailure("a range holds the wrong number of samples");
    for (std::size_t k = 0; k < got.size(); ++k)
        if (got[k] != model.sample(first + static_cast<int64_t>(k)))
            growingWavFailure("a sample differs from the file");
}

void checkCount(int64_t count, GrowingWavModel &model) {
    if (count != model.available())
        growingWavFailure("the count does not follow the file's length");
    model.seen = count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    if (size < 8)
        return 0;
    size = std::min<std::size_t>(size, 1 << 16);
    const uint8_t *script = data;
    const std::string content =
        growingWavHeader() + std::string(reinterpret_cast<const char *>(data + 8), size - 8);
    static const harkener_fuzz::ScratchFolder scratch("fuzz-growing-wav");
    const std::filesystem::path path = scratch.path() / "growing.wav";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    GrowingWavModel model;
    std::size_t written = 0;
    auto append = [&](std::size_t bytes) {
        bytes = std::min(bytes, content.size() - written);
        out.write(content.data() + written, static_cast<std::streamsize>(bytes));
        out.flush();
        model.file.append(content, written, bytes);
        written += bytes;
    };
    {
        harkener::GrowingWavSource source(path);
        source.start();
        for (int step = 0; step < 8; ++step) {
            const uint8_t op = script[step];
            const int64_t amount = op >> 2;
            switch (op & 3) {
            case 0:
                append(static_cast<std::size_t>(amount * amount + 1));
                break;
            case 1:
                checkCount(source.sampleCount(), model);
                break;
            case 2:
                checkRange(source, model, model.seen * (amount % 8) / 8 - 2,
                           model.seen * (amount / 8) / 4 + 1);
                break;
            case 3:
                source.discard(model.seen * amount / 48);
                model.kept = std::max(model.kept, std::min(model.seen * amount / 48, model.seen));
                break;
            }
        }
        append(content.size());
        checkCount(source.stop(), model);
        checkRange(source, model, 0, model.seen + 1);
        if (source.sampleCount() != model.seen)
            growingWavFailure("the count moved after stop");
    }
    out.close();
    scratch.remove("growing.wav");
    return 0;
}
