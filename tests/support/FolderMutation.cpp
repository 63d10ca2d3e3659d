#include "tests/support/FolderMutation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <new>
#include <optional>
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

// What a string holds when it is JSON text (a shape "[1, 128]", a flag "1", a configuration "{...}").
json heldJson(const json &node) {
    return node.is_string() ? json::parse(node.get<std::string>(), nullptr, false)
                            : json(json::value_t::discarded);
}

// A string holding an object: a family's own configuration written into a model description.
bool holdsObject(const json &node) {
    return heldJson(node).is_object();
}

// The form of a value: its members' keys and kinds, with the numbers a string holds (declared shapes)
// but not plain numbers or words, so the entries of a long list of tokens are alike while two features
// declaring different shapes are not.
std::string likeness(const json &node) {
    if (node.is_object()) {
        std::string form = "{";
        for (const auto &[key, child] : node.items())
            form += key + ":" + likeness(child) + ",";
        return form + "}";
    }
    if (node.is_array()) {
        std::string form = "[";
        for (const json &child : node)
            form += likeness(child) + ",";
        return form + "]";
    }
    if (node.is_string()) {
        const json held = heldJson(node);
        return held.is_discarded() ? "s" : "s" + held.dump();
    }
    return node.is_number() ? "n" : node.dump();
}

// Of a list of more than eight objects all alike (a tokenizer's added tokens, a model's caches) the
// first two and the last are walked: each of their fields is still set to every value.
bool sampledAlikeObjects(const json &list) {
    if (!list.is_array() || list.size() <= 8 || !list.front().is_object())
        return false;
    const std::string form = likeness(list.front());
    return std::all_of(list.begin(), list.end(), [&](const json &entry) { return likeness(entry) == form; });
}

bool wholeNumber(const json &number) {
    return !number.is_number_float() || std::trunc(number.get<double>()) == number.get<double>();
}

// More than eight numbers, one of them not whole: a table of the model's weights, not sizes, indices
// or counts it declares. A changed weight rightly changes the result, so its numbers are not walked.
bool holdsWeights(const json &container) {
    std::size_t numbers = 0;
    bool fraction = false;
    for (const json &child : container) {
        numbers += child.is_number() ? 1 : 0;
        fraction = fraction || (child.is_number() && !wholeNumber(child));
    }
    return numbers > 8 && fraction;
}

// An object beside whose members stands a table of weights holds the model's parameters: a number in
// it that is not whole (a bias, a scale) is a weight too.
bool holdsParameters(const json &object) {
    return std::any_of(object.begin(), object.end(),
                       [](const json &child) { return child.is_array() && holdsWeights(child); });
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
            const json inner = heldJson(node);
            if (!inner.is_discarded() && (inner.is_number() || inner.is_array() || inner.is_object())) {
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
            const bool weights = holdsWeights(node);
            const bool parameters = holdsParameters(node);
            std::size_t index = 0;
            for (const auto &[key, child] : node.items()) {
                const bool sampled =
                    !child.is_number() || (!weights && !(parameters && !wholeNumber(child)) &&
                                           (numbers <= 8 || index < 2 || index + 1 == numbers));
                index += child.is_number() ? 1 : 0;
                if (!sampled)
                    continue;
                if (dimensionsOnly && !declaresDimensions(key) && !child.is_structured() &&
                    !holdsObject(child))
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
            const bool alike = sampledAlikeObjects(node);
            const bool weights = holdsWeights(node);
            std::size_t index = 0;
            for (std::size_t i = 0; i < node.size(); ++i) {
                const json &child = node[i];
                const bool sampled =
                    alike ? i < 2 || i + 1 == node.size()
                          : !child.is_number() ||
                                (!weights && (numbers <= 8 || index < 2 || index + 1 == numbers));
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

namespace {

// The main function's body (from after its "{" to its "} -> (") and its output list.
struct ProgramParts {
    std::size_t bodyBegin = 0;
    std::size_t bodyEnd = 0;
    std::vector<std::string> outputs;
};

std::optional<ProgramParts> programParts(const std::string &text) {
    const std::size_t function = text.find("func main");
    if (function == std::string::npos)
        return std::nullopt;
    const std::size_t open = text.find('{', function);
    const std::size_t arrow = text.find("} -> (", open);
    if (open == std::string::npos || arrow == std::string::npos)
        return std::nullopt;
    const std::size_t close = text.find(')', arrow);
    if (close == std::string::npos)
        return std::nullopt;
    ProgramParts parts{open + 1, arrow, {}};
    std::stringstream list(text.substr(arrow + 6, close - arrow - 6));
    for (std::string name; std::getline(list, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty())
            parts.outputs.push_back(name);
    }
    return parts;
}

// "tensor<fp32, [1, 640, 1]>" of the line that defines `name`, when it is an fp32 or fp16 tensor.
std::optional<std::string> floatDefinitionType(const std::string &body, const std::string &name) {
    const std::string defined = "> " + name + " = ";
    const std::size_t at = body.find(defined);
    if (at == std::string::npos)
        return std::nullopt;
    const std::size_t begin = body.rfind("tensor<", at);
    if (begin == std::string::npos)
        return std::nullopt;
    const std::string type = body.substr(begin, at + 1 - begin);
    if (type.rfind("tensor<fp32,", 0) != 0 && type.rfind("tensor<fp16,", 0) != 0)
        return std::nullopt;
    return type;
}

bool identifierCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '"';
}

// `name` renamed wherever it stands as a whole identifier (op names are quoted, so they stay).
std::string renamed(const std::string &body, const std::string &name, const std::string &to) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = body.find(name); at != std::string::npos; at = body.find(name, at + 1)) {
        const bool before = at > 0 && identifierCharacter(body[at - 1]);
        const bool after = at + name.size() < body.size() && identifierCharacter(body[at + name.size()]);
        if (before || after)
            continue;
        out += body.substr(from, at - from) + to;
        from = at + name.size();
    }
    return out + body.substr(from);
}

} // namespace

std::string OutputPoisoning::describe() const {
    return program.parent_path().string() + " output " + output + " = " + (value == "nan" ? "NaN" : value);
}

std::vector<OutputPoisoning> enumerateFloatOutputs(const fs::path &folder) {
    std::vector<fs::path> programs;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() == "model.mil")
            programs.push_back(fs::relative(entry.path(), folder));
    std::sort(programs.begin(), programs.end());
    std::vector<OutputPoisoning> rows;
    for (const fs::path &program : programs) {
        const std::string text = readWhole(folder / program);
        const auto parts = programParts(text);
        if (!parts)
            continue;
        const std::string body = text.substr(parts->bodyBegin, parts->bodyEnd - parts->bodyBegin);
        for (const std::string &output : parts->outputs)
            if (floatDefinitionType(body, output))
                rows.push_back({program, output});
    }
    return rows;
}

PoisonedOutput::PoisonedOutput(const fs::path &folder, const OutputPoisoning &poisoning)
    : path_(folder / poisoning.program), original_(readWhole(path_)) {
    const auto parts = programParts(original_);
    if (!parts)
        throw std::runtime_error("no main function in " + path_.string());
    const std::string body = original_.substr(parts->bodyBegin, parts->bodyEnd - parts->bodyBegin);
    const auto type = floatDefinitionType(body, poisoning.output);
    if (!type)
        throw std::runtime_error(poisoning.output + " is no float output of " + path_.string());
    const std::string &name = poisoning.output;
    const std::string element = type->substr(7, 4); // fp32 or fp16
    const std::string sound = name + "_before_nan";
    const std::string nan = name + "_nan";
    const std::string poison = "            tensor<" + element + ", []> " + nan +
                               " = const()[name = tensor<string, []>(\"" + nan + "\"), val = tensor<" +
                               element + ", []>(" + poisoning.value + ")];\n            " + *type + " " +
                               name + " = add(x = " + sound + ", y = " + nan +
                               ")[name = tensor<string, []>(\"" + name + "_with_nan\")];\n        ";
    const std::size_t lineStart = body.find_last_not_of(' ') + 1;
    writeWhole(path_, original_.substr(0, parts->bodyBegin) +
                          renamed(body.substr(0, lineStart), name, sound) + poison +
                          original_.substr(parts->bodyEnd));
}

PoisonedOutput::~PoisonedOutput() {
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

namespace {

// What a call in a limited child gives back: its text, or the text of what it threw, after a letter
// telling which (R a result, M an allocation refused, E a refusal).
std::string limitedReply(const std::function<std::string()> &call) {
    try {
        return "R" + call();
    } catch (const std::bad_alloc &error) {
        return std::string("M") + error.what();
    } catch (const std::exception &error) {
        return std::string("E") + error.what();
    } catch (...) {
        return "Ean exception that is no std::exception";
    }
}

// The address space the process may map: what it maps now plus `extraBytes`, never past the hard limit.
void limitAddressSpace(std::size_t extraBytes) {
    rlimit memory{};
    ::getrlimit(RLIMIT_AS, &memory);
    const rlim_t ceiling = static_cast<rlim_t>(mappedBytes() + extraBytes);
    memory.rlim_cur = memory.rlim_max == RLIM_INFINITY ? ceiling : std::min(ceiling, memory.rlim_max);
    ::setrlimit(RLIMIT_AS, &memory);
}

} // namespace

LimitedChild::LimitedChild(const std::function<std::string()> &call, std::size_t extraBytes,
                           std::chrono::seconds limit)
    : LimitedChild([&call](std::size_t) { return call(); }, 1, extraBytes, limit) {}

LimitedChild::LimitedChild(const std::function<std::string(std::size_t)> &calls, std::size_t count,
                           std::size_t extraBytes, std::chrono::seconds limit)
    : count_(count) {
    int fds[2];
    if (::pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Freed blocks handed back first: a child writing into a heap page it shares with this process
    // pays a copy and a TLB flush per page, a fresh page only a zero fill.
    ::malloc_trim(0);
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        // One malloc arena: each thread's own would reserve 64 MB of address space it never uses.
        ::mallopt(M_ARENA_MAX, 1);
        // Freed blocks stay mapped for the next allocation: a call makes and drops its arrays many
        // times, and a fresh mapping each time would fault every page in again.
        ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
        ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
        for (std::size_t index = 0; index < count; ++index) {
            limitAddressSpace(extraBytes);
            ::alarm(static_cast<unsigned>(limit.count()));
            const std::string reply = limitedReply([&] { return calls(index); });
            // The time limit is the call's: a parent busy with another child reads later.
            ::alarm(0);
            writeAll(fds[1], std::to_string(reply.size()) + ":" + reply);
        }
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
    return waitAll().front();
}

std::vector<LimitedOutcome> LimitedChild::waitAll() {
    std::string replies;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        replies.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd_);
    fd_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    std::vector<LimitedOutcome> outcomes;
    // Whole replies only: a child stopped while writing one has not answered that call.
    for (std::size_t at = 0;;) {
        const std::size_t colon = replies.find(':', at);
        if (colon == std::string::npos)
            break;
        const std::size_t length = std::stoul(replies.substr(at, colon - at));
        if (length == 0 || replies.size() - colon - 1 < length)
            break;
        LimitedOutcome outcome;
        const char kind = replies[colon + 1];
        outcome.kind = kind == 'R'   ? LimitedOutcome::Kind::result
                       : kind == 'M' ? LimitedOutcome::Kind::outOfMemory
                                     : LimitedOutcome::Kind::refused;
        outcome.text = replies.substr(colon + 2, length - 1);
        outcomes.push_back(std::move(outcome));
        at = colon + 1 + length;
    }
    if (outcomes.size() >= count_)
        return outcomes;
    // The call after the last answered one ended the child.
    LimitedOutcome ending;
    ending.kind = LimitedOutcome::Kind::signal;
    ending.text = "an exit without an answer";
    if (WIFSIGNALED(status)) {
        ending.kind = WTERMSIG(status) == SIGALRM ? LimitedOutcome::Kind::hang : LimitedOutcome::Kind::signal;
        ending.text = "signal " + std::to_string(WTERMSIG(status));
    }
    outcomes.push_back(std::move(ending));
    return outcomes;
}

std::vector<LimitedOutcome>
runLimitedInGroups(std::size_t rows, std::size_t groupSize,
                   const std::function<std::string(std::size_t slot, std::size_t row)> &call,
                   const std::function<void(std::size_t slot)> &afterDeath, std::size_t extraBytes,
                   std::chrono::seconds limit) {
    constexpr std::size_t slots = 2;
    groupSize = std::max<std::size_t>(groupSize, 1);
    std::vector<LimitedOutcome> outcomes(rows);
    // Each slot's rows are [begin, end); its child runs the rows from `next`.
    struct Slot {
        std::size_t next = 0, end = 0;
        std::unique_ptr<LimitedChild> child;
    };
    const auto start = [&](Slot &slot, std::size_t index) {
        const std::size_t first = slot.next;
        slot.child = std::make_unique<LimitedChild>(
            [&call, index, first](std::size_t k) { return call(index, first + k); }, slot.end - first,
            extraBytes, limit);
    };
    for (std::size_t first = 0; first < rows; first += slots * groupSize) {
        Slot group[slots];
        for (std::size_t index = 0; index < slots; ++index) {
            group[index].next = std::min(rows, first + index * groupSize);
            group[index].end = std::min(rows, group[index].next + groupSize);
            if (group[index].next < group[index].end)
                start(group[index], index);
        }
        for (std::size_t index = 0; index < slots; ++index) {
            Slot &slot = group[index];
            while (slot.next < slot.end) {
                for (LimitedOutcome &outcome : slot.child->waitAll())
                    outcomes[slot.next++] = std::move(outcome);
                if (slot.next < slot.end) {
                    afterDeath(index);
                    start(slot, index);
                }
            }
        }
    }
    return outcomes;
}

int processThreadCount() {
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

void rerunCurrentTestWith(const char *variable) {
    if (const char *set = std::getenv(variable); set != nullptr && std::string(set) == "1") {
        ADD_FAILURE() << "already run again with " << variable << " set";
        return;
    }
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this program to run the test again";
        return;
    }
    self[static_cast<std::size_t>(length)] = '\0';
    const std::string assignment = std::string(variable) + "=1";
    std::vector<std::string> environment{assignment};
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind(std::string(variable) + "=", 0) != 0)
            environment.emplace_back(*entry);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        char *const args[] = {self.data(), const_cast<char *>(filter.c_str()), nullptr};
        ::execve(self.data(), args, envp.data());
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test run again with " << variable << " set failed; its output is above";
}

LimitedOutcome runLimited(const std::function<std::string()> &call, std::size_t extraBytes,
                          std::chrono::seconds limit) {
    return LimitedChild(call, extraBytes, limit).wait();
}

} // namespace test_support
