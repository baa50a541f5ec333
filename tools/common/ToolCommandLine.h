#pragma once
// What the companion tools (tq-sim, tq-link, tq-convert, tq-check) share on their
// command line: one option scanner, one form of the error hint, --version.
// Plain C++, so the simulator's core can use it too.

#include <initializer_list>
#include <string>
#include <vector>

namespace toolcli {

struct KnownOption {
    const char* name;         // "--rate" or "-o"
    bool takesValue = false;  // --name VALUE or --name=VALUE
};

// One item of the command line: an option (with its value, when it takes
// one), an operand, or a mistake.
struct Scanned {
    enum Kind { Option, Operand, Error } kind = Error;
    std::string name;   // Option: the name as the program knows it
    std::string value;  // Option: the value; Operand: the argument
    std::string error;  // Error: one line, e.g. "unknown option: --frob"
};

// Scans args (the program name left out) in order. "--name value",
// "--name=value" and "-o value" take a value; "--" ends the options, every
// argument after it is an operand (also one starting with "-"). A lone "-"
// is an operand.
class OptionScanner {
public:
    OptionScanner(std::vector<std::string> args, std::initializer_list<KnownOption> known);

    // False at the end of the command line.
    bool Next(Scanned& out);

private:
    std::vector<std::string> args_;
    std::vector<KnownOption> known_;
    std::size_t at_ = 0;
    bool optionsEnded_ = false;
};

// The command line without the program name, as the bytes it was given:
// a file name is handed on unchanged, also one that is not UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The program's version, for --version.
const char* Version();
// "tq-sim 1.0.0\n"
std::string VersionText(const std::string& tool);

// The one form of an error on the command line, as two lines:
// "tq-sim: MESSAGE\nTry 'tq-sim --help'.\n"
std::string UsageError(const std::string& tool, const std::string& message);
// The exit status for a wrong command line.
constexpr int UsageExitCode = 2;

} // namespace toolcli
