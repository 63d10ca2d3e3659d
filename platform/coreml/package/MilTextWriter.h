#pragma once
#include <set>
#include <string>

namespace coreml_format::mil {
class Program;
}

namespace platform::coreml::package {

// Prints a protobuf ML program as model.mil text in the compiler's syntax (program(1.3) spelling
// for ios18 programs, program(1.0) before). Throws MLModelError (code io) for a program that is
// malformed (bad names, values that disagree with their types, missing blocks) and
// MLUnsupportedModelError for opsets or element types this runtime cannot express.
// `weightFiles` receives every weight-file path the program references ("@model_path/...").
std::string writeMilText(const coreml_format::mil::Program &program,
                         std::set<std::string> &weightFiles);

// Opset text ("ios17") for a protobuf opset name ("CoreML7"); empty when unknown.
std::string opsetText(const std::string &protoOpset);

} // namespace platform::coreml::package
