#pragma once
// Cuts the host's commands out of the received byte stream.

#include "SimSettings.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tqsim {

struct Command {
    enum class Kind { Configure, Electrodes, Calibrate, Identify };
    Kind kind = Kind::Configure;
    SimSettings settings{};  // for Configure only
};

// Commands: the 12-byte configuration "S" r "A" a "5" f "M" m "E" e "C" mask,
// "q0" (electrode check), "K" (calibrate) and "I" (identify). Bytes may come
// split anywhere; the parser keeps a partial command between calls.
//
// Bytes outside a command are skipped. A configuration or "q0" that meets a
// byte it cannot take (a wrong letter or an invalid value character) is
// dropped, and that byte is looked at again as the possible start of a new
// command, so a command cutting into a broken one is not lost.
class CommandParser {
public:
    // Appends the commands completed by these bytes to out, in stream order.
    void feed(std::span<const std::uint8_t> bytes, std::vector<Command>& out);
    std::vector<Command> feed(std::span<const std::uint8_t> bytes);

    void reset();

private:
    enum class State { Idle, Config, Electrodes };

    void idleByte(std::uint8_t b, std::vector<Command>& out);
    // False when b does not fit at the current position of the configuration.
    bool configByte(std::uint8_t b, std::vector<Command>& out);

    State state_ = State::Idle;
    int pos_ = 0;  // index in the configuration of the next expected byte
    SimSettings pending_{};
};

}  // namespace tqsim
