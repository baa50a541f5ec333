/*
 * Collects the sent bytes in memory and passes them to an OutputFile, which Complete() commits.
 * Open() has to come first; after a failure Append() drops its bytes and Flush() returns false.
 */
#include "SimRecord.h"

#include "OutputFile.h"

namespace tqsim {

namespace {
// Held bytes beyond this are written at once, not only at the next Flush().
constexpr std::size_t HoldLimit = 64 * 1024;
}  // namespace

SimRecord::SimRecord() : file_(std::make_unique<OutputFile>()) {}
// Defined here because unique_ptr needs the complete OutputFile type to delete it.
SimRecord::~SimRecord() = default;

bool SimRecord::Open(const std::string& path)
{
    failed_ = !file_->Open(path, false);
    return !failed_;
}

void SimRecord::Append(const std::uint8_t* data, std::size_t size)
{
    if (failed_ || completed_)
        return;
    held_.append(reinterpret_cast<const char*>(data), size);
    if (held_.size() >= HoldLimit)
        Flush();
}

bool SimRecord::Flush()
{
    if (failed_)
        return false;
    if (completed_ || held_.empty())
        return true;
    failed_ = !file_->Write(held_.data(), held_.size());
    held_.clear();
    return !failed_;
}

bool SimRecord::Complete()
{
    if (completed_)
        return true;
    // Without this the commit would miss the bytes still held.
    if (!Flush())
        return false;
    failed_ = !file_->Commit();
    completed_ = !failed_;
    return completed_;
}

std::string SimRecord::Error() const
{
    return "cannot write the record " + file_->Path() + ": " + file_->Error();
}

}  // namespace tqsim
