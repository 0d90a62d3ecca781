#include "trace/trace_recorder.h"

#include "link/tick.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace ploketa::trace {

namespace {

// How often the writer thread takes what the observer has recorded.
constexpr auto kWritePeriod = std::chrono::milliseconds(100);

// Room for a dump's header at first: enough for the three parallel ports'
// data and status registers several times over.
constexpr std::uint64_t kHeaderRoom = 4096;

// The unused part of the header's room is a comment of blank lines.
constexpr std::string_view kPadOpen = "$comment\n";
constexpr std::string_view kPadClose = "$end\n";
constexpr std::size_t kPadLine = 64;

std::string localDate() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &local);
    }
    return text;
}

std::string cannotWrite(const std::string& path, int error) {
    return "cannot write trace file '" + path + "': " + std::strerror(error);
}

} // namespace

TraceRecorder::Opened TraceRecorder::open(PortSpace& space, const std::string& path,
                                          Settings settings) {
    const TraceFormat format = formatForPath(path);
    // A dump's header is rewritten in place, so its file must be seekable.
    const int flags =
        (format == TraceFormat::Vcd ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return {nullptr, cannotWrite(path, errno)};
    }
    if (format == TraceFormat::Vcd && ::lseek(fd, 0, SEEK_CUR) < 0) {
        const int error = errno;
        ::close(fd);
        return {nullptr, cannotWrite(path, error)};
    }
    std::unique_ptr<TraceRecorder> recorder(
        new TraceRecorder(space, path, fd, format, std::move(settings)));
    if (recorder->error_ != 0) {
        // Not even the header could be written.
        const int error = recorder->error_;
        recorder->settings_.diagnostics = nullptr;
        recorder->close();
        return {nullptr, cannotWrite(path, error)};
    }
    return {std::move(recorder), {}};
}

TraceRecorder::TraceRecorder(PortSpace& space, std::string path, int fd, TraceFormat format,
                             Settings settings)
    : space_(space), path_(std::move(path)), fd_(fd), format_(format),
      settings_(std::move(settings)), startNanos_(monotonicNanoseconds()),
      ringSize_(std::bit_ceil(std::max<std::size_t>(settings_.ringSize, 1))),
      ring_(std::make_unique<TraceEvent[]>(ringSize_)), vcd_(localDate(), settings_.version) {
    if (format_ == TraceFormat::Vcd) {
        headerRoom_ = kHeaderRoom;
        end_ = headerRoom_;
        writeHeader();
    }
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

void TraceRecorder::portAccessed(const PortAccess& access) {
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
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, kWritePeriod, [this] { return stopping_ || hurry_; });
            hurry_ = false;
            stop = stopping_;
        }
        // After stop, nothing arrives any more: close() stopped observing
        // before it told this thread to stop.
        drain(batch);
        if (stop) {
            return;
        }
    }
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
    }
    writeBatch(batch);
}

void TraceRecorder::writeBatch(const std::vector<TraceEvent>& batch) {
    if (batch.empty()) {
        return;
    }
    buffer_.clear();
    bool headerChanged = false;
    for (const TraceEvent& event : batch) {
        if (format_ == TraceFormat::Vcd) {
            headerChanged = vcd_.appendEvent(event, buffer_) || headerChanged;
        } else {
            appendTextLine(event, buffer_);
        }
    }
    // The header first: a reader in between sees declared signals that have
    // no changes yet, never changes of undeclared ones.
    if (headerChanged) {
        writeHeader();
    }
    append(buffer_);
}

void TraceRecorder::writeHeader() {
    std::string header = vcd_.header();
    const std::size_t needed = header.size() + kPadOpen.size() + kPadClose.size();
    if (needed > headerRoom_ && error_ == 0) {
        // Move the body up to make room: from its end backwards, so that no
        // byte is overwritten before it has been moved.
        const std::uint64_t room = std::max<std::uint64_t>(2 * headerRoom_, 2 * needed);
        const std::uint64_t shift = room - headerRoom_;
        std::string chunk;
        std::uint64_t pos = end_;
        while (pos > headerRoom_ && error_ == 0) {
            const std::uint64_t length = std::min<std::uint64_t>(pos - headerRoom_, 1 << 16);
            pos -= length;
            chunk.resize(length);
            const bool read = whole(length, [&](std::size_t done) {
                return ::pread(fd_, chunk.data() + done, length - done,
                               static_cast<off_t>(pos + done));
            });
            if (read) {
                writeAt(pos + shift, chunk);
            }
        }
        headerRoom_ = room;
        end_ += shift;
    }
    header.append(kPadOpen);
    std::size_t pad = headerRoom_ - needed;
    while (pad > 0) {
        const std::size_t line = std::min(pad, kPadLine);
        header.append(line - 1, ' ');
        header.push_back('\n');
        pad -= line;
    }
    header.append(kPadClose);
    writeAt(0, header);
}

template <typename Transfer> bool TraceRecorder::whole(std::size_t length, Transfer transfer) {
    std::size_t done = 0;
    while (done < length && error_ == 0) {
        const ssize_t n = transfer(done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return error_ == 0;
}

void TraceRecorder::writeAt(std::uint64_t offset, const std::string& bytes) {
    whole(bytes.size(), [&](std::size_t done) {
        return ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset + done));
    });
}

void TraceRecorder::append(const std::string& bytes) {
    if (format_ == TraceFormat::Vcd) {
        writeAt(end_, bytes);
        end_ += bytes.size();
        return;
    }
    // Text goes out in order, so that it can go to a pipe or a terminal too.
    std::size_t done = 0;
    while (done < bytes.size() && error_ == 0) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            fail(n < 0 ? errno : EIO);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void TraceRecorder::fail(int error) {
    if (error_ == 0) {
        error_ = error;
    }
}

void TraceRecorder::finish() {
    if (format_ == TraceFormat::Vcd) {
        // The closing time stamp shows the last values up to the end.
        buffer_.clear();
        vcd_.appendEnd(now(), buffer_);
        append(buffer_);
    }
    if (::close(fd_) != 0) {
        fail(errno);
    }
}

bool TraceRecorder::close() {
    if (closed_) {
        return error_ == 0;
    }
    closed_ = true;
    space_.removeObserver(this);
    {
        const std::lock_guard lock(wakeMutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    writer_.join();
    finish();
    if (error_ != 0) {
        failure_ = "trace file '" + path_ + "' is incomplete: " + std::strerror(error_);
        if (settings_.diagnostics != nullptr) {
            std::fprintf(settings_.diagnostics, "ploketa: %s\n", failure_.c_str());
            std::fflush(settings_.diagnostics);
        }
    }
    return error_ == 0;
}

} // namespace ploketa::trace
