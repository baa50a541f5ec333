#pragma once
// Command line of tq-sim.

#include "SimFaults.h"
#include "SimVariety.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tqsim {

struct SimOptions {
    std::optional<std::uint64_t> count;
    std::optional<std::uint64_t> seed;  // none: a random seed
    std::string record;                 // empty: no record file
    std::string link = "/dev/ttyTQSIM0";
    double heartRate = 72.0;
    std::uint8_t electrodes = 0x1F;     // connected electrodes, status byte bits
    bool fast = false;
    std::optional<double> rate;         // data packets per second; none: the configured rate
    std::string replay;                 // capture to play back instead of simulating
    double mainsHz = 50.0;
    SimFaults faults;
    SimVariety variety;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    SimOptions options;
    std::string error;  // empty when the command line is valid
};

// args: the command line without the program name, read with the tools'
// option scanner: "--count 5", "--count=5"; "--" ends the options.
ParsedOptions ParseSimOptions(const std::vector<std::string>& args);

std::string SimUsage();

}  // namespace tqsim
