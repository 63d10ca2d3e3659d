// Command lines through the service's whole handling of its input: the bytes are read as the
// process reads standard input (split into lines, ill-formed UTF-8 repaired, trimmed), then every
// line runs through the command loop over scripted stand-ins for the engine, audio, stores and
// desktop, with a model already loaded and the hot-key dictation enabled so the commands get past
// their checks. Every event written must be one JSON object with an "event" name, "hello" first,
// and when the input is done every job task the lines started has been stopped and joined (the
// handler joins its tasks, the writer its thread, before the input returns).
// Paths are single names: the lines run in a scratch folder of the process that holds a short
// 16 kHz mono "a.wav" and a complete diarizer folder "models", renewed for each input
// ("dictation.enable" creates its data folder there).
#include "FuzzScratchFolder.h"
#include "../harkener-speech/JobFakes.h"
#include "harkener-speech/CommandLoop.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/LineText.h"
#include "harkener-speech/Out.h"
#include "platform/sys/Channel.h"
#include "platform/sys/ManualClock.h"
#include "platform/sys/RunLoop.h"
#include "tests/support/WavFixture.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

constexpr std::size_t serviceLineMaxInput = 64 * 1024;

[[noreturn]] void serviceLineFail(const std::string &what) {
    std::fprintf(stderr, "fuzz_service_line: %s\n", what.c_str());
    std::abort();
}

// The main thread's loop of the process, run on a thread of its own for the whole fuzzing run;
// the dictation and accessibility stand-ins are called on it. Never destroyed: the thread is still
// waiting on it when the process exits.
platform::sys::RunLoop &serviceLineMainLoop() {
    static platform::sys::RunLoop *loop = [] {
        auto *made = new platform::sys::RunLoop();
        std::thread([made] { made->run(); }).detach();
        return made;
    }();
    return *loop;
}

// The scratch folder the lines run in, removed when the process ends.
const harkener_fuzz::ScratchFolder &serviceLineScratch() {
    static const harkener_fuzz::ScratchFolder scratch("fuzz_service_line");
    return scratch;
}

// Runs the lines in the scratch folder, set up with its files, and empties it afterwards.
class ServiceLineInScratch {
public:
    ServiceLineInScratch() : previous_(std::filesystem::current_path()) {
        static const std::vector<uint8_t> wav = testsupport::wavBytes16({std::vector<float>(1600, 0.25f)}, 16000);
        const auto &scratch = serviceLineScratch().path();
        testsupport::writeBytes(scratch / "a.wav", wav);
        std::filesystem::create_directories(scratch / "models");
        for (const auto &name : fakes::ScriptedDiarizer().requiredFiles())
            testsupport::writeBytes(scratch / "models" / name, {});
        std::filesystem::current_path(scratch);
    }
    ~ServiceLineInScratch() {
        std::filesystem::current_path(previous_);
        serviceLineScratch().clear();
    }
    ServiceLineInScratch(const ServiceLineInScratch &) = delete;
    ServiceLineInScratch &operator=(const ServiceLineInScratch &) = delete;

private:
    std::filesystem::path previous_;
};

// Whether a text could name something outside the current folder. The service opens the paths
// it is given (to read audio, to check a model folder); a device such as /dev/stdin would block
// the fuzzer, not the service's own handling.
bool serviceLineLeavesFolder(const nlohmann::json &value) {
    if (value.is_string())
        return value.get_ref<const std::string &>().find('/') != std::string::npos;
    if (value.is_structured())
        for (const auto &item : value)
            if (serviceLineLeavesFolder(item))
                return true;
    return false;
}

bool serviceLineNamesOutsidePath(std::string_view input) {
    while (!input.empty()) {
        const auto newline = input.find('\n');
        const std::string line = harkener::repairUtf8(input.substr(0, newline));
        const auto value = nlohmann::json::parse(line, nullptr, false);
        if (!value.is_discarded() && serviceLineLeavesFolder(value))
            return true;
        if (newline == std::string_view::npos)
            break;
        input.remove_prefix(newline + 1);
    }
    return false;
}

// The components the service works through, made afresh for each input so no state carries over.
struct ServiceLineWorld {
    platform::sys::ManualClock clock; // sleeps return at once: a file replay needs no real time
    fakes::EngineMaker engines;
    fakes::JobMaker jobs;
    fakes::MeetingMaker meetings;
    harkener::JobGate gate;
    harkener::Services services;

    ServiceLineWorld() {
        auto &loop = serviceLineMainLoop();
        services.makeEngine = engines.factory();
        services.textStores = std::make_shared<fakes::FakeTextStores>();
        auto dictation = std::make_shared<fakes::FakeDictation>(loop);
        dictation->enabledFlag = true;
        services.dictation = dictation;
        services.systemAudio = std::make_shared<fakes::FakeSystemAudio>();
        services.microphone = std::make_shared<fakes::FakeMicrophone>();
        services.accessibility = std::make_shared<fakes::FakeAccessibility>(loop);
        services.diarizer = std::make_shared<fakes::ScriptedDiarizer>();
        services.sleeper = &clock;
        jobs.install(services);
        meetings.install(services);
    }
};

void serviceLineCheckEvents(const std::string &written) {
    std::size_t start = 0;
    bool first = true;
    while (start < written.size()) {
        const auto end = written.find('\n', start);
        if (end == std::string::npos)
            serviceLineFail("output ends inside a line");
        const std::string_view line(written.data() + start, end - start);
        const auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_discarded() || !event.is_object() || !event.contains("event") || !event["event"].is_string())
            serviceLineFail("not an event line: " + std::string(line.substr(0, 300)));
        if (first && event["event"] != "hello")
            serviceLineFail("the first event is not hello: " + std::string(line.substr(0, 300)));
        first = false;
        start = end + 1;
    }
    if (first)
        serviceLineFail("no hello");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    serviceLineMainLoop();
    serviceLineScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), std::min(size, serviceLineMaxInput));
    if (serviceLineNamesOutsidePath(input))
        return -1;

    const int fd = ::memfd_create("fuzz_service_line", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size()) ||
        ::lseek(fd, 0, SEEK_SET) != 0)
        serviceLineFail("cannot stage the input");
    platform::sys::Channel<std::string> lines;
    harkener::readLines(fd, lines);
    ::close(fd);

    std::mutex writtenMutex;
    std::string written;
    {
        const ServiceLineInScratch inScratch;
        ServiceLineWorld world;
        harkener::Out out([&](std::string_view bytes) {
            std::lock_guard lock(writtenMutex);
            written.append(bytes);
        });
        {
            harkener::Helper helper(world.services, out, serviceLineMainLoop(), world.gate, world.clock);
            // The model is there before the first line, as after a front end's "load".
            helper.handle(*harkener::Command::parse(R"({"cmd":"load","id":"fuzz-load"})"));
            helper.waitForJobs();
            out.flush();
            {
                std::lock_guard lock(writtenMutex);
                if (written.find("\"loaded\"") == std::string::npos)
                    serviceLineFail("the stand-in model did not load: " + written);
                written.clear();
            }
            harkener::runCommandLoop(lines, helper, out);
        } // the handler stops and joins every job task
        out.flush();
    } // the writer thread ends

    serviceLineCheckEvents(written);
    return 0;
}
