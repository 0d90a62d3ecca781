// Reading back a trace that the program wrote (trace_format.h): the text
// trace line by line, the Value Change Dump by its wires, each turned back
// into the port accesses it records. The parser takes the file in pieces of
// any size and hands each access on as soon as it is whole, so that a trace
// of any length is read in bounded memory.
#pragma once

#include "trace/trace_format.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ploketa::trace {

// What reading a trace came to.
struct TraceReading {
    enum class Status {
        Whole,      // read to its end
        Cut,        // ends inside a record: the records before it were read
        Damaged,    // a record that is none of the format's: the records before it were read
        NotATrace,  // none of the program's traces (nothing read)
        Unreadable, // the file could not be read (to its end)
    };
    Status status = Status::Whole;
    std::optional<TraceFormat> format; // once the content has shown it
    std::uint64_t accesses = 0;        // handed on
    std::uint64_t endMicros = 0;       // the last time stamp seen
    // Why it is not Whole, as a message goes on: "line 12 is not a port
    // access (...)".
    std::string problem;
};

using AccessSink = std::function<void(const TraceEvent&)>;

// One trace in pieces. The format is told by the content, not the file's
// name: a dump begins with a '$' keyword, a text trace with a time stamp.
class TraceParser {
public:
    explicit TraceParser(AccessSink sink);
    ~TraceParser();
    TraceParser(const TraceParser&) = delete;
    TraceParser& operator=(const TraceParser&) = delete;

    // The next piece; false once the content is known to be no trace, or
    // damaged: feeding more does nothing.
    bool feed(std::string_view piece);
    // The end of the input.
    TraceReading finish();

    // The reading so far.
    [[nodiscard]] const TraceReading& reading() const { return reading_; }

    class Format; // a format's parser

private:
    AccessSink sink_;
    TraceReading reading_;
    bool blankSeen_ = false; // white space before the first byte that tells the format
    std::unique_ptr<Format> format_;
    bool stopped_ = false;
};

// The base of the format parsers (trace_parser.cpp, vcd_parser.cpp).
class TraceParser::Format {
public:
    virtual ~Format() = default;
    // False once the content proves not to be a trace, or damaged; the
    // reason is then in reading.
    virtual bool feed(std::string_view piece, TraceReading& reading) = 0;
    virtual void finish(TraceReading& reading) = 0;
};

std::unique_ptr<TraceParser::Format> makeVcdParser(AccessSink sink);

} // namespace ploketa::trace
