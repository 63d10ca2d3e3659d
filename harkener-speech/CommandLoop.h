#pragma once
#include "platform/sys/Channel.h"

#include <nlohmann/json.hpp>
#include <string>

namespace harkener {

class Helper;
class Out;

// The fields of "hello".
nlohmann::json helloFields();

// Reads `fd` line by line until end of input: line terminators removed, ill-formed UTF-8
// repaired, horizontal white space trimmed, empty lines skipped. Closes `lines` at the end.
// A descriptor with nothing to read yet (non-blocking) is waited on. Returns false, after a log
// line with the reason, when reading failed rather than reached the end.
bool readLines(int fd, platform::sys::Channel<std::string> &lines);

// The command task: sends "hello", then hands each line to the helper in order. Returns after
// "quit" (true) or, at the end of input, after the helper's shutdown (false).
bool runCommandLoop(platform::sys::Channel<std::string> &lines, Helper &helper, Out &out);

} // namespace harkener
