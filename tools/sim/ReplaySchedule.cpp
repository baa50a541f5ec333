/*
 * Releases captured bytes by elapsed time through two cursors, the chunks already due and the
 * bytes already taken; the caller alternates due() and take(), so whatever a short write leaves
 * over is offered again.
 */
#include "ReplaySchedule.h"

#include <algorithm>

namespace tqsim {

ReplaySchedule::ReplaySchedule(ReplayData data, bool fast)
    : data_(std::move(data))
    , fast_(fast)
{
}

void ReplaySchedule::start(SimTime now)
{
    if (started_)
        return;
    started_ = true;
    start_ = now;
    if (fast_)
        dueChunks_ = data_.chunks.size();
}

std::span<const std::uint8_t> ReplaySchedule::due(SimTime now)
{
    if (!started_)
        return {};
    const auto elapsedUs = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    // Stops at the first chunk not yet due, so chunks leave in capture order.
    while (dueChunks_ < data_.chunks.size() && data_.chunks[dueChunks_].offsetUs <= elapsedUs)
        ++dueChunks_;
    const std::size_t end = dueChunks_ == 0 ? 0 : data_.chunks[dueChunks_ - 1].end;
    // With 4 bytes taken and a due end of 10, this yields bytes 4 to 9.
    return std::span<const std::uint8_t>(data_.bytes).subspan(taken_, std::max(end, taken_) - taken_);
}

void ReplaySchedule::take(std::size_t n)
{
    taken_ = std::min(taken_ + n, data_.bytes.size());
}

std::optional<SimTime> ReplaySchedule::nextDue() const
{
    if (!started_ || dueChunks_ >= data_.chunks.size())
        return std::nullopt;
    return start_ + std::chrono::microseconds(data_.chunks[dueChunks_].offsetUs);
}

}  // namespace tqsim
