#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

// One number of a model folder set to another value: a member of one of its JSON files, or a number
// inside a JSON string (model descriptions write shapes as "[1, 128, 121]").
struct FolderMutation {
    std::filesystem::path file; // relative to the folder
    std::string field;          // "inputSchema[0].shape[1]"
    std::string value;          // as written
    // Words a refusal names when it names this value: the file's name, the member's key, and the
    // "name" of the object holding it (a feature of a model description).
    std::vector<std::string> names;
    // Where it is: a JSON pointer into the file, and one into the string found there when the number
    // stands inside a string.
    std::string pointer;
    std::string innerPointer;
    bool inString = false;
    std::string describe() const;
};

// Every number of every JSON file below `folder`, each set in turn to 0, -1, one past its own value,
// 2^31 and 2^40 (a value equal to the original is left out). Walks the files, so a member a folder
// gains later is covered with no list to edit. Of a container holding more than eight numbers the
// first two and the last are taken when they are whole (a vocabulary, a list of ids); when one is not,
// the container is a table of weights and none is taken (a changed weight rightly changes the result),
// nor a number that is not whole beside such a table (a bias). Of a list of more than eight objects all
// alike (added tokens, caches of one shape) the first two and the last are taken. A string holding JSON
// is walked inside: a shape, a flag, or a family's configuration object. In the description of a
// compiled model (metadata.json inside NAME.mlmodelc) only the declared dimensions and the configuration
// objects are taken unless `wholeDescriptions`: the reader of the rest is the runtime's, one table row
// for every family.
std::vector<FolderMutation> enumerateFolderMutations(const std::filesystem::path &folder,
                                                     bool wholeDescriptions = false);

// Writes the mutation into the folder; the returned object puts the original file back when it goes.
class AppliedMutation {
public:
    AppliedMutation(const std::filesystem::path &folder, const FolderMutation &mutation);
    ~AppliedMutation();
    AppliedMutation(const AppliedMutation &) = delete;
    AppliedMutation &operator=(const AppliedMutation &) = delete;

private:
    std::filesystem::path path_;
    std::string original_;
};

// A floating-point output of a compiled model below a folder (its program's model.mil).
struct OutputPoisoning {
    std::filesystem::path program; // model.mil, relative to the folder
    std::string output;
    std::string describe() const;
    // What every element is made to hold: "nan", or "inf" for plus infinity.
    std::string value = "nan";
};

// Every fp32 and fp16 output of every program below `folder`.
std::vector<OutputPoisoning> enumerateFloatOutputs(const std::filesystem::path &folder);

// Rewrites the program so that every element of the output is NaN, or the poisoning's other value (the
// op that made it now makes a value of another name, and the value is added to it); the returned object
// puts the program back when it goes.
class PoisonedOutput {
public:
    PoisonedOutput(const std::filesystem::path &folder, const OutputPoisoning &poisoning);
    ~PoisonedOutput();
    PoisonedOutput(const PoisonedOutput &) = delete;
    PoisonedOutput &operator=(const PoisonedOutput &) = delete;

private:
    std::filesystem::path path_;
    std::string original_;
};

// How a call made in a child process ended.
struct LimitedOutcome {
    enum class Kind { result, refused, outOfMemory, signal, hang };
    Kind kind = Kind::result;
    std::string text; // the result, the refusal's text, or the signal
    std::string describe() const;
};

// Threads this process runs now (forking is only safe with one).
int processThreadCount();

// Runs the current test again alone in a fresh copy of this program, with `variable` set to "1" in its
// environment, and reports its outcome here.
void rerunCurrentTestWith(const char *variable);

// Runs `call` in a forked child whose address space may grow by `extraBytes` past what this process
// maps now (so an allocation of gigabytes ends in bad_alloc, not in the machine's memory) and which
// is stopped after `limit`. The child returns the call's text, or the text of what it threw.
// Fork only while this process has one thread (see rerunKillTestInFreshProcess).
LimitedOutcome runLimited(const std::function<std::string()> &call, std::size_t extraBytes,
                          std::chrono::seconds limit);

// The same, started now and waited for later, so two children can run side by side.
class LimitedChild {
public:
    LimitedChild(const std::function<std::string()> &call, std::size_t extraBytes,
                 std::chrono::seconds limit);
    // `count` calls, calls(0) ... calls(count - 1), one after another in the one child, each under its
    // own limits: the address space may grow by `extraBytes` past what the child maps when the call
    // begins, and the call is stopped after `limit`. The child keeps the pages the calls before freed,
    // so a call does not fault its working memory in afresh.
    LimitedChild(const std::function<std::string(std::size_t)> &calls, std::size_t count,
                 std::size_t extraBytes, std::chrono::seconds limit);
    ~LimitedChild();
    LimitedChild(const LimitedChild &) = delete;
    LimitedChild &operator=(const LimitedChild &) = delete;
    // The first call's outcome.
    LimitedOutcome wait();
    // One outcome per call made, in order: fewer than `count` when a call ended the child (a signal, a
    // hang, an exit), that call's outcome last.
    std::vector<LimitedOutcome> waitAll();

private:
    std::size_t count_ = 0;
    int pid_ = -1;
    int fd_ = -1;
};

// Runs `rows` calls in forked children under the limits above, two children side by side, each making
// up to `groupSize` calls one after another. call(slot, row) runs in a child of slot 0 or 1 (a caller
// gives each slot its own copy of what the calls change). When a call ends its child, `afterDeath(slot)`
// runs here (the call could not undo its changes) and the group's remaining rows run in a fresh child.
// Returns one outcome per row.
std::vector<LimitedOutcome>
runLimitedInGroups(std::size_t rows, std::size_t groupSize,
                   const std::function<std::string(std::size_t slot, std::size_t row)> &call,
                   const std::function<void(std::size_t slot)> &afterDeath, std::size_t extraBytes,
                   std::chrono::seconds limit);

} // namespace test_support
