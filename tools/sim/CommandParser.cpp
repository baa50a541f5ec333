/*
 * Turns received bytes into commands with a state machine that takes one byte at a time. feed
 * hands each byte to the step for the current state, and finished commands go straight into the
 * caller's vector. state_, pos_ and pending_ outlive the call, which is how a command split
 * between two reads gets completed.
 */
#include "CommandParser.h"

namespace tqsim {

namespace {

// Value of a digit in '0'..'0'+limit, or -1.
int digitUpTo(std::uint8_t b, int limit)
{
    return (b >= '0' && b <= '0' + limit) ? b - '0' : -1;
}

// Maps '7' to 3 so the accepted characters give the codes 0 to 3 without a gap; -1 makes
// configByte reject the byte.
int rateCodeOf(std::uint8_t b)
{
    switch (b) {
    case '0': return 0;
    case '1': return 1;
    case '2': return 2;
    case '7': return 3;
    default: return -1;
    }
}

}  // namespace

void CommandParser::reset()
{
    state_ = State::Idle;
    pos_ = 0;
}

std::vector<Command> CommandParser::feed(std::span<const std::uint8_t> bytes)
{
    std::vector<Command> out;
    feed(bytes, out);
    return out;
}

void CommandParser::feed(std::span<const std::uint8_t> bytes, std::vector<Command>& out)
{
    for (std::uint8_t b : bytes) {
        switch (state_) {
        case State::Idle:
            idleByte(b, out);
            break;
        case State::Config:
            if (!configByte(b, out)) {
                // Reset comes first because idleByte may open a new command: in "S1S" the second S
                // fails at position 2 and starts again at position 1.
                reset();
                idleByte(b, out);
            }
            break;
        case State::Electrodes:
            // Leave this state before idleByte can enter it again: "qq0" still yields one
            // electrode check.
            reset();
            if (b == '0')
                out.push_back({Command::Kind::Electrodes, {}});
            else
                idleByte(b, out);
            break;
        }
    }
}

void CommandParser::idleByte(std::uint8_t b, std::vector<Command>& out)
{
    switch (b) {
    case 'S':
        state_ = State::Config;
        pos_ = 1;
        pending_ = SimSettings{};
        break;
    case 'q':
        state_ = State::Electrodes;
        break;
    case 'K':
        out.push_back({Command::Kind::Calibrate, {}});
        break;
    case 'I':
        out.push_back({Command::Kind::Identify, {}});
        break;
    default:
        break;
    }
}

bool CommandParser::configByte(std::uint8_t b, std::vector<Command>& out)
{
    // v is the verdict as well as the value. A -1 may land in pending_, but the command is then
    // dropped and the next 'S' replaces pending_ whole.
    int v = 0;
    switch (pos_) {
    case 1:
        v = rateCodeOf(b);
        pending_.rateCode = v;
        break;
    case 2: v = b == 'A' ? 0 : -1; break;
    case 3:
        v = digitUpTo(b, 3);
        pending_.amp = v;
        break;
    case 4: v = b == '5' ? 0 : -1; break;
    case 5:
        v = digitUpTo(b, 2);
        pending_.filter = v;
        break;
    case 6: v = b == 'M' ? 0 : -1; break;
    case 7:
        v = digitUpTo(b, 1);
        pending_.mode = v;
        break;
    case 8: v = b == 'E' ? 0 : -1; break;
    case 9:
        v = digitUpTo(b, 1);
        pending_.emg = v == 1;
        break;
    case 10: v = b == 'C' ? 0 : -1; break;
    case 11:
        // The mask is a raw byte: every value is valid, also a command letter.
        pending_.mask = b;
        out.push_back({Command::Kind::Configure, pending_});
        reset();
        return true;
    default: v = -1; break;
    }
    if (v < 0)
        return false;
    ++pos_;
    return true;
}

}  // namespace tqsim
