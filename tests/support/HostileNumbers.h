#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

// A table of every public numeric input of a library, each tried with the values a hostile caller
// passes: NaN, the infinities, 0, -1, the type's extremes, the float's extremes and values whose use
// in the documented arithmetic overflows. A row passes when the input is refused with its name, or
// when the call gives a sound result (finite output that means what the documentation says).
namespace test_support::hostile {

// `codePoint`: a char32_t, tried with scalars at and past the Unicode range as well as the type's ends.
enum class NumberKind { float32, float64, int32, int64, uint32, uint64, size, codePoint };

// One value as the input's own type takes it: `real` for floating types, `whole` for signed and
// `unsignedWhole` for unsigned ones (each inside its type's range).
struct HostileValue {
    std::string text;
    double real = 0;
    std::int64_t whole = 0;
    std::uint64_t unsignedWhole = 0;

    template <class T> T as() const {
        if constexpr (std::is_floating_point_v<T>)
            return static_cast<T>(real);
        else if constexpr (std::is_signed_v<T>)
            return static_cast<T>(whole);
        else
            return static_cast<T>(unsignedWhole);
    }
};

// What a call did with one value.
struct Outcome {
    enum class Kind { refused, sound, unsound } kind;
    std::string text; // the refusal, or what was wrong with the result
};
inline Outcome sound() {
    return {Outcome::Kind::sound, {}};
}
inline Outcome unsound(std::string why) {
    return {Outcome::Kind::unsound, std::move(why)};
}
// Runs `call` (returning an Outcome); an exception it throws is a refusal with its text.
Outcome attempt(const std::function<Outcome()> &call);
// A sound outcome when every value is finite and there is at least one, else unsound naming the first
// value that is not.
Outcome finiteResult(const std::vector<float> &values, const std::string &what);
Outcome finiteResult(double value, const std::string &what);

struct NumberInput {
    std::string header; // relative to the source root
    std::string input;  // "Type.field" or "function(parameter)": what the coverage check looks for
    std::string name;   // what a refusal must name ("a|b": either)
    std::string check;  // where it is checked, for the closing note
    NumberKind kind;
    std::vector<double> overflowing; // values whose documented arithmetic overflows (floating kinds)
    std::function<Outcome(const HostileValue &)> probe;
};

// The rows of one header, added one input at a time: `add(input, name, check, kind, probe, overflowing)`
// (or the call operator); `input` is "Type.field" or "function(parameter)", a refusal must name `name`.
class HeaderRows {
public:
    HeaderRows(std::vector<NumberInput> &into, std::string header) : into_(into), header_(std::move(header)) {}
    void add(std::string input, std::string name, std::string check, NumberKind kind,
             std::function<Outcome(const HostileValue &)> probe, std::vector<double> overflowing = {}) const {
        into_.push_back({header_, std::move(input), std::move(name), std::move(check), kind, std::move(overflowing),
                         std::move(probe)});
    }
    void operator()(std::string input, std::string name, std::string check, NumberKind kind,
                    std::function<Outcome(const HostileValue &)> probe, std::vector<double> overflowing = {}) const {
        add(std::move(input), std::move(name), std::move(check), kind, std::move(probe), std::move(overflowing));
    }

private:
    std::vector<NumberInput> &into_;
    std::string header_;
};

// The values every input of `kind` is tried with, then the input's own overflowing ones.
std::vector<HostileValue> hostileValues(NumberKind kind, const std::vector<double> &overflowing = {});

// One line per row that failed: "<input> = <value>: <why>". Empty when every row passed.
std::vector<std::string> failedRows(const std::vector<NumberInput> &inputs);

// Every numeric field of every settings or configuration type (a struct or class named ...Config,
// ...Configuration, ...Settings, ...Options or ...Scoring, and the records nested in one) in the headers under `folders`
// of the source root: "header: Type.field".
std::vector<std::string> settingsFields(const std::filesystem::path &sourceRoot,
                                        const std::vector<std::string> &folders);

// Every numeric parameter of every function declared in `headers` (paths relative to the source root):
// "header: function(parameter)".
std::vector<std::string> functionParameters(const std::filesystem::path &sourceRoot,
                                            const std::vector<std::string> &headers);

// Every numeric parameter passed by reference ("std::size_t &pos", "const float &x") of the functions of
// `headers`, which functionParameters does not find: "header: function(parameter)".
std::vector<std::string> referenceParameters(const std::filesystem::path &sourceRoot,
                                             const std::vector<std::string> &headers);

// Every numeric parameter passed as a std::optional ("std::optional<double> sourceSampleRate") of the
// functions of `headers`, which functionParameters does not find: "header: function(parameter)".
std::vector<std::string> optionalParameters(const std::filesystem::path &sourceRoot,
                                            const std::vector<std::string> &headers);

// Every parameter that hands a public function an array of samples or features (a span or vector of
// floats, a float pointer, an audio sample source) in `headers`: "header: function(parameter)". Members
// of a class's private or protected part are left out: only the class itself calls them.
std::vector<std::string> sampleParameters(const std::filesystem::path &sourceRoot,
                                          const std::vector<std::string> &headers);

// The headers under `folder` that the file `source` includes, both relative to the source root: a
// library's interface as its entry file uses it.
std::vector<std::string> includedHeaders(const std::filesystem::path &sourceRoot, const std::string &source,
                                         const std::string &folder);

// Every header under `folder` of the source root, relative to the root, in order.
std::vector<std::string> headersUnder(const std::filesystem::path &sourceRoot, const std::string &folder);

// Entries of a not-yet-covered list kept in a file: one per line, "#" lines and blank lines skipped.
std::vector<std::string> listedLines(const std::filesystem::path &file);
// The "header: input" entries `file` lists with exactly `reason` (what a table kept apart from the main
// one lists, so the coverage walk counts its inputs).
std::set<std::string> listedWithReason(const std::filesystem::path &file, const std::string &reason);

// The source root the tests run from (HARKENER_SOURCE_DIR).
std::filesystem::path sourceRoot();

// One line per entry of `found` that no input of `inputs` names and `notYetCovered` does not list, and
// per entry of `notYetCovered` that is covered by now or no longer exists (so the list only shrinks).
// An entry of `notYetCovered` is "header: input -- why".
std::vector<std::string> coverageFailures(const std::vector<std::string> &found,
                                          const std::vector<NumberInput> &inputs,
                                          const std::vector<std::string> &notYetCovered);

} // namespace test_support::hostile
