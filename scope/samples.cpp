/*
 * Turns port accesses into stamped samples in a ring. An access to the watched data or status
 * register updates that half of the known state and appends both halves, so a sample holds the
 * levels of all the lines. Samples are numbered by a running total, and the number modulo the
 * capacity gives the slot; searches and copies go by these numbers.
 */
#include "scope/samples.h"

#include "link/tick.h"

#include <algorithm>

namespace ploketa::scope {

namespace {
std::int64_t monotonicMicroseconds() { return monotonicNanoseconds() / 1000; }
} // namespace

SampleRecorder::SampleRecorder(PortSpace& space, Clock clock)
    : space_(space), clock_(clock ? std::move(clock) : Clock(monotonicMicroseconds)) {
    ring_.reserve(kCapacity);
    space_.addObserver(this);
}

SampleRecorder::~SampleRecorder() { space_.removeObserver(this); }

void SampleRecorder::seed(std::uint8_t data, std::uint8_t status) {
    data_ = data;
    status_ = status;
    append({clock_(), data_, status_, false});
}

std::uint16_t SampleRecorder::watchedBase() const {
    return base_ ? *base_ : static_cast<std::uint16_t>(Port_podataka);
}

void SampleRecorder::portAccessed(const PortAccess& access) {
    const std::uint16_t base = watchedBase();
    if (access.direction == PortDirection::Write) {
        if (access.port != base) {
            return;
        }
        data_ = access.value;
        append({clock_(), data_, status_, false});
    } else {
        if (access.port != static_cast<std::uint16_t>(base + 1)) {
            return;
        }
        status_ = access.value;
        append({clock_(), data_, status_, true});
    }
}

void SampleRecorder::append(const Sample& sample) {
    // Stamps never go backwards, so that the ring can be searched by time.
    const std::int64_t floor = total_ > 0 ? last().timeUs : sample.timeUs;
    // Until the ring is full its size equals total_, so push_back lands in slot total_ %
    // kCapacity, just as the overwrite does later: sample 65536 replaces sample 0.
    if (ring_.size() < kCapacity) {
        ring_.push_back(sample);
    } else {
        ring_[total_ % kCapacity] = sample;
    }
    // A clock that steps back is levelled: 480 after 500 is stored as 500.
    ring_[total_ % kCapacity].timeUs = std::max(sample.timeUs, floor);
    if (total_ == 0) {
        originUs_ = ring_[0].timeUs;
    }
    ++total_;
    if (armed_) {
        // Disarmed before the call, so that a handler which arms again is heard for the next
        // sample.
        armed_ = false;
        if (wake_) {
            wake_();
        }
    }
}

std::uint64_t SampleRecorder::upperBound(std::int64_t timeUs) const {
    std::uint64_t lo = first();
    std::uint64_t hi = end();
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (at(mid).timeUs <= timeUs) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

std::vector<Sample> SampleRecorder::copy(std::uint64_t from) const {
    std::vector<Sample> out;
    for (std::uint64_t n = std::max(from, first()); n < end(); ++n) {
        out.push_back(at(n));
    }
    return out;
}

} // namespace ploketa::scope
