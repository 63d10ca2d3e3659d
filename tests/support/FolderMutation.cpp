#include "tests/support/FolderMutation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <new>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string readWhole(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeWhole(const fs::path &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::string numberText(const json &number) {
    return number.dump();
}

// A key as one token of a JSON pointer.
std::string pointerToken(const std::string &key) {
    std::string token;
    for (const char c : key)
        token += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    return token;
}

// The values a number is set to in turn.
std::vector<json> replacements(const json &original) {
    std::vector<json> values{json(0), json(-1)};
    if (original.is_number_integer() && original.get<std::int64_t>() < (std::int64_t{1} << 50))
        values.push_back(json(original.get<std::int64_t>() + 1));
    else if (original.is_number_float())
        values.push_back(json(original.get<double>() + 1.0));
    values.push_back(json(std::int64_t{1} << 31));
    values.push_back(json(std::int64_t{1} << 40));
    std::vector<json> kept;
    for (const json &value : values)
        if (value != original)
            kept.push_back(value);
    return kept;
}

// The members of a model description that declare dimensions.
bool declaresDimensions(const std::string &key) {
    return key == "shape" || key == "shapeRange" || key == "enumeratedShapes";
}

struct Walk {
    const fs::path &file;
    bool inString;
    bool dimensionsOnly;
    std::string outerPointer;
    std::vector<FolderMutation> &rows;

    void number(const json &value, const std::string &pointer, const std::string &field,
                const std::vector<std::string> &names) {
        for (const json &replacement : replacements(value)) {
            FolderMutation row;
            row.file = file;
            row.field = field;
            row.value = numberText(replacement);
            row.names = names;
            row.inString = inString;
            row.pointer = inString ? outerPointer : pointer;
            row.innerPointer = inString ? pointer : std::string();
            rows.push_back(std::move(row));
        }
    }

    // `names`: the file's name, the nearest key and the enclosing object's "name".
    void visit(const json &node, const std::string &pointer, const std::string &field,
               std::vector<std::string> names) {
        if (node.is_number()) {
            number(node, pointer, field, names);
            return;
        }
        if (node.is_string() && !inString) {
            // A number or a list of numbers written as text, as model descriptions write shapes and flags.
            const json inner = json::parse(node.get<std::string>(), nullptr, false);
            if (!inner.is_discarded() && (inner.is_number() || inner.is_array())) {
                Walk nested{file, true, false, pointer, rows};
                nested.visit(inner, "", field, names);
            }
            return;
        }
        if (node.is_object()) {
            if (const auto name = node.find("name"); name != node.end() && name->is_string())
                names.push_back(name->get<std::string>());
            std::size_t numbers = 0;
            for (const auto &[key, child] : node.items())
                numbers += child.is_number() ? 1 : 0;
            std::size_t index = 0;
            for (const auto &[key, child] : node.items()) {
                const bool sampled = numbers <= 8 || !child.is_number() || index < 2 || index + 1 == numbers;
                index += child.is_number() ? 1 : 0;
                if (!sampled)
                    continue;
                if (dimensionsOnly && !declaresDimensions(key) && !child.is_structured())
                    continue;
                if (dimensionsOnly && declaresDimensions(key)) {
                    Walk whole{file, inString, false, outerPointer, rows};
                    std::vector<std::string> childNames = names;
                    childNames.push_back(key);
                    whole.visit(child, pointer + "/" + pointerToken(key),
                                field.empty() ? key : field + "." + key, childNames);
                    continue;
                }
                std::vector<std::string> childNames = names;
                childNames.push_back(key);
                visit(child, pointer + "/" + pointerToken(key), field.empty() ? key : field + "." + key,
                      childNames);
            }
            return;
        }
        if (node.is_array()) {
            std::size_t numbers = 0;
            for (const json &child : node)
                numbers += child.is_number() ? 1 : 0;
            std::size_t index = 0;
            for (std::size_t i = 0; i < node.size(); ++i) {
                const json &child = node[i];
                const bool sampled = numbers <= 8 || !child.is_number() || index < 2 || index + 1 == numbers;
                index += child.is_number() ? 1 : 0;
                if (sampled)
                    visit(child, pointer + "/" + std::to_string(i), field + "[" + std::to_string(i) + "]",
                          names);
            }
        }
    }
};

} // namespace

std::string FolderMutation::describe() const {
    return file.string() + " " + field + " = " + value;
}

std::vector<FolderMutation> enumerateFolderMutations(const fs::path &folder, bool wholeDescriptions) {
    std::vector<fs::path> files;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() == ".json")
            files.push_back(fs::relative(entry.path(), folder));
    std::sort(files.begin(), files.end());
    std::vector<FolderMutation> rows;
    for (const fs::path &file : files) {
        const json document = json::parse(readWhole(folder / file), nullptr, false);
        if (document.is_discarded())
            continue;
        const bool description =
            file.filename() == "metadata.json" && file.parent_path().extension() == ".mlmodelc";
        Walk walk{file, false, description && !wholeDescriptions, "", rows};
        walk.visit(document, "", "", {file.filename().string()});
    }
    return rows;
}

AppliedMutation::AppliedMutation(const fs::path &folder, const FolderMutation &mutation)
    : path_(folder / mutation.file), original_(readWhole(path_)) {
    json document = json::parse(original_);
    const json value = json::parse(mutation.value);
    if (mutation.inString) {
        json &holder = document.at(json::json_pointer(mutation.pointer));
        json inner = json::parse(holder.get<std::string>());
        if (mutation.innerPointer.empty())
            inner = value;
        else
            inner.at(json::json_pointer(mutation.innerPointer)) = value;
        holder = inner.dump();
    } else {
        document.at(json::json_pointer(mutation.pointer)) = value;
    }
    writeWhole(path_, document.dump(2));
}

AppliedMutation::~AppliedMutation() {
    try {
        writeWhole(path_, original_);
    } catch (...) {
    }
}

std::string LimitedOutcome::describe() const {
    switch (kind) {
    case Kind::result:
        return "result \"" + text.substr(0, 120) + "\"";
    case Kind::refused:
        return "refused: " + text.substr(0, 300);
    case Kind::outOfMemory:
        return "allocation past the limit (" + text + ")";
    case Kind::signal:
        return "died of " + text;
    case Kind::hang:
        return "no answer within the time limit";
    }
    return text;
}

namespace {

std::size_t mappedBytes() {
    std::ifstream status("/proc/self/statm");
    std::size_t pages = 0;
    status >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void writeAll(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

LimitedChild::LimitedChild(const std::function<std::string()> &call, std::size_t extraBytes,
                           std::chrono::seconds limit) {
    const std::size_t ceiling = mappedBytes() + extraBytes;
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // One malloc arena: each thread's own would reserve 64 MB of address space it never uses.
        ::mallopt(M_ARENA_MAX, 1);
        const rlimit memory{ceiling, ceiling};
        ::setrlimit(RLIMIT_AS, &memory);
        ::alarm(static_cast<unsigned>(limit.count()));
        std::string reply;
        try {
            reply = "R" + call();
        } catch (const std::bad_alloc &error) {
            reply = std::string("M") + error.what();
        } catch (const std::exception &error) {
            reply = std::string("E") + error.what();
        } catch (...) {
            reply = "Ean exception that is no std::exception";
        }
        writeAll(fds[1], reply);
        ::_exit(0);
    }
    ::close(fds[1]);
    pid_ = pid;
    fd_ = fds[0];
}

LimitedChild::~LimitedChild() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fd_ >= 0)
        ::close(fd_);
}

LimitedOutcome LimitedChild::wait() {
    std::string reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    LimitedOutcome outcome;
    if (WIFSIGNALED(status)) {
        outcome.kind =
            WTERMSIG(status) == SIGALRM ? LimitedOutcome::Kind::hang : LimitedOutcome::Kind::signal;
        outcome.text = "signal " + std::to_string(WTERMSIG(status));
        return outcome;
    }
    if (reply.empty()) {
        outcome.kind = LimitedOutcome::Kind::signal;
        outcome.text = "an exit without an answer";
        return outcome;
    }
    outcome.text = reply.substr(1);
    outcome.kind = reply[0] == 'R'   ? LimitedOutcome::Kind::result
                   : reply[0] == 'M' ? LimitedOutcome::Kind::outOfMemory
                                     : LimitedOutcome::Kind::refused;
    return outcome;
}

LimitedOutcome runLimited(const std::function<std::string()> &call, std::size_t extraBytes,
                          std::chrono::seconds limit) {
    return LimitedChild(call, extraBytes, limit).wait();
}

} // namespace test_support
