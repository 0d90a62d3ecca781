#include "trace/trace_recorder.h"

#include "link/one_line.h"
#include "link/tick.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <ctime>

namespace ploketa::trace {

namespace {

// How often the writer thread takes what the observer has recorded.
constexpr auto kWritePeriod = std::chrono::milliseconds(100);

std::string localDate() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    }
    return text;
}

} // namespace

TraceRecorder::Opened TraceRecorder::open(PortSpace& space, const std::string& path,
                                          Settings settings) {
    TraceSink::Opened opened = TraceSink::open(path);
    if (!opened.sink) {
        return {nullptr, std::move(opened.error)};
    }
    return {std::unique_ptr<TraceRecorder>(new TraceRecorder(
                space, std::move(opened.sink), formatForPath(path), std::move(settings))),
            {}};
}

TraceRecorder::TraceRecorder(PortSpace& space, std::unique_ptr<TraceSink> sink, TraceFormat format,
                             Settings settings)
    : space_(space), sink_(std::move(sink)), format_(format), settings_(std::move(settings)),
      startNanos_(monotonicNanoseconds()),
      ringSize_(std::bit_ceil(std::max<std::size_t>(settings_.ringSize, 1))),
      ring_(std::make_unique<TraceEvent[]>(ringSize_)),
      vcd_(settings_.registers, localDate(), settings_.version) {
    writer_ = std::thread([this] { run(); });
    space_.addObserver(this);
}

TraceRecorder::~TraceRecorder() { close(); }

std::uint64_t TraceRecorder::now() const {
    if (settings_.clock) {
        return settings_.clock();
    }
    return static_cast<std::uint64_t>(monotonicNanoseconds() - startNanos_) / 1000;
}

void TraceRecorder::begin() {
    {
        const std::lock_guard lock(wakeMutex_);
        beginWanted_ = true;
    }
    wake_.notify_one();
}

void TraceRecorder::portAccessed(const PortAccess& access) {
    if (stopped_.load(std::memory_order_relaxed)) {
        return;
    }
    const TraceEvent event{now(), access.port, access.value, access.direction};
    if (!overflowing_.load(std::memory_order_relaxed) && pushToRing(event)) {
        return;
    }
    queueBehindRing(event);
}

bool TraceRecorder::pushToRing(const TraceEvent& event) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    // The writer's tail is fetched only when the ring looks full.
    if (head - tailSeen_ == ringSize_) {
        tailSeen_ = tail_.load(std::memory_order_acquire);
    }
    if (head - tailSeen_ >= ringSize_) {
        return false;
    }
    ring_[head & (ringSize_ - 1)] = event;
    head_.store(head + 1, std::memory_order_release);
    return true;
}

void TraceRecorder::queueBehindRing(const TraceEvent& event) {
    {
        const std::lock_guard lock(overflowMutex_);
        if (!overflowing_.load(std::memory_order_relaxed)) {
            // The writer thread may have emptied the ring meanwhile.
            if (pushToRing(event)) {
                return;
            }
            overflowing_.store(true, std::memory_order_relaxed);
        }
        if (overflow_.size() >= settings_.backlogLimit) {
            // The writer thread is stuck on a reader that takes nothing.
            backlogFull_ = true;
            stopped_.store(true, std::memory_order_relaxed);
            return;
        }
        overflow_.push_back(event);
    }
    {
        const std::lock_guard lock(wakeMutex_);
        hurry_ = true;
    }
    wake_.notify_one();
}

void TraceRecorder::run() {
    std::vector<TraceEvent> batch;
    for (;;) {
        bool stop = false;
        bool wantBegin = false;
        std::uint64_t endMicros = 0;
        {
            std::unique_lock lock(wakeMutex_);
            // Until begin(), what is recorded waits in the ring and behind it.
            wake_.wait_for(lock, kWritePeriod,
                           [this] { return stopping_ || (beginWanted_ && (!begun_ || hurry_)); });
            hurry_ = false;
            stop = stopping_;
            wantBegin = beginWanted_;
            endMicros = endMicros_;
        }
        if (wantBegin && !begun_) {
            start();
        }
        // After stop, nothing arrives any more: close() stopped observing
        // before it told this thread to stop.
        if (begun_) {
            drain(batch);
        }
        if (stop) {
            end(endMicros);
            return;
        }
    }
}

void TraceRecorder::start() {
    begun_ = true;
    sink_->begin();
    if (format_ == TraceFormat::Vcd) {
        // The header is one record: a file cut back after a failure holds
        // all of it or nothing.
        const std::string header = vcd_.header();
        sink_->append(header, {header.size()});
    }
    checkSink();
}

void TraceRecorder::takeRing(std::vector<TraceEvent>& batch) {
    std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    for (; tail != head; ++tail) {
        batch.push_back(ring_[tail & (ringSize_ - 1)]);
    }
    tail_.store(tail, std::memory_order_release);
}

void TraceRecorder::drain(std::vector<TraceEvent>& batch) {
    batch.clear();
    takeRing(batch);
    bool backlogFull = false;
    {
        const std::lock_guard lock(overflowMutex_);
        if (overflowing_.load(std::memory_order_relaxed)) {
            // The ring may have filled again since it was taken; while the
            // overflow lasts, nothing new goes into it.
            takeRing(batch);
            batch.insert(batch.end(), overflow_.begin(), overflow_.end());
            overflow_.clear();
            overflowing_.store(false, std::memory_order_relaxed);
        }
        backlogFull = backlogFull_;
    }
    writeBatch(batch);
    if (backlogFull) {
        // Whatever came after the backlog filled up is lost: stop here.
        report("its reader fell more than " + std::to_string(settings_.backlogLimit) +
               " accesses behind");
    }
}

void TraceRecorder::writeBatch(const std::vector<TraceEvent>& batch) {
    if (batch.empty() || !failure_.empty()) {
        return;
    }
    buffer_.clear();
    recordEnds_.clear();
    for (const TraceEvent& event : batch) {
        // One record per access: a dump's time stamp and the register's
        // eight lines, or a line of text.
        if (format_ == TraceFormat::Vcd) {
            vcd_.appendEvent(event, buffer_);
        } else {
            appendTextLine(event, buffer_);
        }
        if (recordEnds_.empty() || recordEnds_.back() != buffer_.size()) {
            recordEnds_.push_back(buffer_.size());
        }
    }
    sink_->append(buffer_, recordEnds_);
    checkSink();
}

void TraceRecorder::end(std::uint64_t micros) {
    if (begun_ && format_ == TraceFormat::Vcd && failure_.empty()) {
        // The closing time stamp shows the last values up to the end.
        buffer_.clear();
        vcd_.appendEnd(micros, buffer_);
        sink_->append(buffer_, {buffer_.size()});
    }
    sink_->finish();
    checkSink();
}

void TraceRecorder::checkSink() {
    if (sink_->failed()) {
        report(sink_->failure());
    }
}

void TraceRecorder::report(const std::string& cause) {
    if (!failure_.empty()) {
        return;
    }
    stopped_.store(true, std::memory_order_relaxed);
    failure_ = "trace file '" + oneLine(sink_->path()) + "' is incomplete: " + cause;
    if (settings_.diagnostics != nullptr) {
        std::fprintf(settings_.diagnostics, "ploketa: %s\n", failure_.c_str());
        std::fflush(settings_.diagnostics);
    }
}

bool TraceRecorder::close() {
    if (closed_) {
        return failure_.empty();
    }
    closed_ = true;
    space_.removeObserver(this);
    sink_->giveUpAfter(settings_.giveUpMillis);
    {
        const std::lock_guard lock(wakeMutex_);
        stopping_ = true;
        endMicros_ = now();
    }
    wake_.notify_one();
    writer_.join();
    return failure_.empty();
}

} // namespace ploketa::trace
