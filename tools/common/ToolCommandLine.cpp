/*
 * Splits a command line into options, operands and mistakes, one per call of Next(), and builds
 * the version and usage-error texts. The scanner keeps its place in the arguments between calls,
 * and an option's separate value moves it on by two.
 */
#include "ToolCommandLine.h"

#ifndef TQ_VERSION
#define TQ_VERSION "0"
#endif

namespace toolcli {

OptionScanner::OptionScanner(std::vector<std::string> args, std::initializer_list<KnownOption> known)
    : args_(std::move(args)), known_(known)
{
}

bool OptionScanner::Next(Scanned& out)
{
    // A fresh item has the kind Error, so the error paths below set only the text.
    out = Scanned();
    if (at_ >= args_.size())
        return false;
    const std::string arg = args_[at_++];
    if (!optionsEnded_ && arg == "--") {
        optionsEnded_ = true;
        return Next(out);
    }
    if (optionsEnded_ || arg.size() < 2 || arg[0] != '-') {
        out.kind = Scanned::Operand;
        out.value = arg;
        return true;
    }
    std::string name = arg, value;
    bool inlineValue = false;
    const std::size_t eq = arg.find('=');
    // Only the first "=" splits, so --log=a=b has the value "a=b". With a single dash, "-o=x" is
    // looked up whole and is unknown.
    if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
    }
    for (const KnownOption& option : known_) {
        if (name != option.name)
            continue;
        out.name = name;
        if (!option.takesValue) {
            if (inlineValue) {
                out.error = name + " takes no value";
                return true;
            }
            out.kind = Scanned::Option;
            return true;
        }
        if (!inlineValue) {
            if (at_ >= args_.size()) {
                out.error = name + " needs a value";
                return true;
            }
            // The next argument is taken as it stands, even with a leading dash: "--plan --debug"
            // makes "--debug" the plan's name.
            value = args_[at_++];
        }
        out.kind = Scanned::Option;
        out.value = value;
        return true;
    }
    out.error = "unknown option: " + arg;
    return true;
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

const char* Version()
{
    return TQ_VERSION;
}

std::string VersionText(const std::string& tool)
{
    return tool + " " + Version() + "\n";
}

std::string UsageError(const std::string& tool, const std::string& message)
{
    return tool + ": " + message + "\nTry '" + tool + " --help'.\n";
}

} // namespace toolcli
