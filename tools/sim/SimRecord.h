#pragma once
// --record: the data packets sent, written beside the record's name and put
// in place when the count is complete or the simulator ends. The name is
// checked before the port appears: a device, a FIFO, a link or a file that
// is already there is refused, so the simulator never blocks on it or writes
// through it. A failed write (a full disk) ends the run with its reason.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class OutputFile;  // its header brings Qt's keywords, which this program does not use

namespace tqsim {

class SimRecord {
public:
    SimRecord();
    ~SimRecord();
    // Creates the record's temporary file; false with Error() when the name
    // may not be written.
    bool Open(const std::string& path);

    // Held in memory until the next Flush(); nothing after Complete().
    void Append(const std::uint8_t* data, std::size_t size);
    // Writes what is held (the simulator does it once a second).
    bool Flush();
    // Everything written, on the disk and at its name.
    bool Complete();

    bool Failed() const { return failed_; }
    bool Completed() const { return completed_; }
    // "cannot write the record NAME: reason"
    std::string Error() const;

private:
    std::unique_ptr<OutputFile> file_;
    std::string held_;
    bool failed_ = false;
    bool completed_ = false;
};

}  // namespace tqsim
