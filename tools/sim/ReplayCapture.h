#pragma once
// Reads what tq-sim --replay plays back from a link capture.

#include "ReplaySchedule.h"

#include <string>

namespace tqsim {

// The received records of the capture at path. Times count from the
// configuration command sent before the first received chunk (the replay
// starts when the host sends its own), or else from the first received
// chunk. A capture cut short, damaged or with time stamps that go back or
// lie beyond any session is read up to its last good record, and *warning
// (when given) says why it ends there. False with a one-line error for a
// file that cannot be read or is no capture.
bool LoadReplay(const std::string& path, ReplayData& data, std::string& error, std::string* warning = nullptr);

}  // namespace tqsim
