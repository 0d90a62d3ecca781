// The lines of the board as seen from the port: every write of the watched
// data register and every read of its status register, stamped and kept in a
// fixed ring. The recorder is a port-space observer, so it watches any board,
// real or virtual, and costs the port path one copy into the ring.
#pragma once

#include "link/port_io.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ploketa::scope {

// The lines at one moment: after a write of the data register or a read of
// the status register.
struct Sample {
    std::int64_t timeUs = 0; // the recorder's clock
    std::uint8_t data = 0;   // the data register
    std::uint8_t status = 0; // the status register, as last read
    bool read = false;       // the moment of a status read
    bool operator==(const Sample&) const = default;
};

class SampleRecorder : public PortObserver {
public:
    using Clock = std::function<std::int64_t()>; // microseconds, monotonic
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;

    // Watches `space` from now on. The clock stamps the samples; by default
    // the monotonic clock, the same one the tick counter reads.
    explicit SampleRecorder(PortSpace& space, Clock clock = {});
    ~SampleRecorder() override;
    SampleRecorder(const SampleRecorder&) = delete;
    SampleRecorder& operator=(const SampleRecorder&) = delete;

    // The data register watched: a fixed base address, or (nullopt, the
    // default) whichever port the panel has selected at each access.
    void setBase(std::optional<std::uint16_t> base) { base_ = base; }
    [[nodiscard]] std::optional<std::uint16_t> base() const { return base_; }
    // The data register watched at present.
    [[nodiscard]] std::uint16_t watchedBase() const;

    // Adds the lines as they are known to stand, as one sample at the present
    // moment: to start the record (a virtual board knows its lines; a real
    // port's are unknown until the first access), or where a line moved with
    // no port access (a virtual board's Select when a switch flips).
    void seed(std::uint8_t data, std::uint8_t status);

    void portAccessed(const PortAccess& access) override;

    // Samples are numbered from 0 as they come; those from first() to end()
    // - 1 are still held (the ring keeps the newest kCapacity).
    [[nodiscard]] std::uint64_t first() const { return total_ - held(); }
    [[nodiscard]] std::uint64_t end() const { return total_; }
    [[nodiscard]] std::uint64_t held() const { return total_ < kCapacity ? total_ : kCapacity; }
    [[nodiscard]] bool empty() const { return total_ == 0; }
    // Sample number n, first() <= n < end().
    [[nodiscard]] const Sample& at(std::uint64_t n) const { return ring_[n % kCapacity]; }
    [[nodiscard]] const Sample& last() const { return at(total_ - 1); }
    // The stamp of the first sample ever taken (0 before any): the origin of
    // the times the view shows.
    [[nodiscard]] std::int64_t originUs() const { return originUs_; }
    // The number of the first held sample stamped later than `timeUs`
    // (end() if none): a binary search.
    [[nodiscard]] std::uint64_t upperBound(std::int64_t timeUs) const;
    // Copies of the held samples from number `from` on (tests, saving).
    [[nodiscard]] std::vector<Sample> copy(std::uint64_t from = 0) const;

    [[nodiscard]] std::int64_t now() const { return clock_(); }

    // No sample comes any more (a trace read back from a file): a viewer
    // need not wait for one.
    void close() { closed_ = true; }
    [[nodiscard]] bool closed() const { return closed_; }

    // Asks to be told of the next sample: `wake` runs once, on the port path,
    // inside the access that brings it, and must only post (e.g. a queued
    // call). A viewer that has gone still arms it to learn when to move again.
    void setWakeHandler(std::function<void()> wake) { wake_ = std::move(wake); }
    void armWake() { armed_ = true; }
    [[nodiscard]] bool wakeArmed() const { return armed_; }

private:
    void append(const Sample& sample);

    PortSpace& space_;
    Clock clock_;
    std::optional<std::uint16_t> base_;
    std::uint8_t data_ = 0;
    std::uint8_t status_ = 0;
    // Reserved whole at the start and filled as samples come: the memory
    // is taken from the system as the record grows, and no more once the
    // ring is full; the port path never allocates.
    std::vector<Sample> ring_;
    std::uint64_t total_ = 0;
    std::int64_t originUs_ = 0;
    bool armed_ = false;
    bool closed_ = false;
    std::function<void()> wake_;
};

} // namespace ploketa::scope
