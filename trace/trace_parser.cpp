/*
 * Turns a trace, fed in pieces of any size, back into port accesses that go to a sink. The first
 * byte that is not white space picks a format parser; from then on the pieces pass to that parser,
 * which records status, count and last time stamp in the one reading it shares with its owner. The
 * text parser here gathers a line across pieces, checks it strictly and hands on its access. Once
 * a piece is refused, or finish has been called, the reading stays as it is.
 */
#include "trace/trace_parser.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <regex>

namespace ploketa::trace {

namespace {

// The longest line a text trace holds: "18446744073709551615 W 0xFFFF 0xFF".
constexpr std::size_t kLongestTextLine = 40;

// The quotation marks belong to the text, which goes into the messages as it stands.
constexpr std::string_view kTextExample = "\"1523 W 0x378 0x06\"";

std::optional<unsigned> hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    // tolower is undefined for negative values, which a plain char above 127 may have, hence the
    // cast to unsigned char.
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return static_cast<unsigned>(lower - 'a' + 10);
    }
    return std::nullopt;
}

// "0x" and `min` to `max` hex digits, at `at`; moves `at` past them.
std::optional<unsigned> hexField(std::string_view line, std::size_t& at, std::size_t min,
                                 std::size_t max) {
    // substr throws if `at` lies past the end, so callers must pass at most line.size();
    // textAccess checks the length before each call.
    if (line.substr(at, 2) != "0x") {
        return std::nullopt;
    }
    at += 2;
    unsigned value = 0;
    std::size_t digits = 0;
    // Digits beyond `max` are left to the caller: for "0x12345" with a `max` of 4, `at` stops on
    // the '5', where textAccess wants a space and refuses the line.
    while (at < line.size() && digits < max) {
        const auto d = hexDigit(line[at]);
        if (!d) {
            break;
        }
        value = value * 16 + *d;
        ++digits;
        ++at;
    }
    if (digits < min) {
        return std::nullopt;
    }
    return value;
}

// "1523 W 0x378 0x06", as appendTextLine writes it (without the end of line).
std::optional<TraceEvent> textAccess(std::string_view line) {
    std::size_t at = 0;
    std::uint64_t micros = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        const auto digit = static_cast<std::uint64_t>(line[at] - '0');
        // Tests for overflow before multiplying: after 1844674407370955161 a digit 5 still fits,
        // giving the largest 64-bit value, while a 6 is refused.
        if (micros > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return std::nullopt;
        }
        micros = micros * 10 + digit;
        ++at;
    }
    // The length test comes before the reads at `at` + 1 and `at` + 2 and keeps them inside the
    // line.
    if (at == 0 || line.size() < at + 3 || line[at] != ' ' || line[at + 2] != ' ' ||
        (line[at + 1] != 'W' && line[at + 1] != 'R')) {
        return std::nullopt;
    }
    const PortDirection direction =
        line[at + 1] == 'W' ? PortDirection::Write : PortDirection::Read;
    at += 3;
    const auto port = hexField(line, at, 3, 4);
    if (!port || at >= line.size() || line[at] != ' ') {
        return std::nullopt;
    }
    ++at;
    const auto value = hexField(line, at, 2, 2);
    if (!value || at != line.size()) {
        return std::nullopt;
    }
    return TraceEvent{micros, static_cast<std::uint16_t>(*port), static_cast<std::uint8_t>(*value),
                      direction};
}

// The text trace: one access per line.
class TextParser final : public TraceParser::Format {
public:
    explicit TextParser(AccessSink sink) : sink_(std::move(sink)) {}

    bool feed(std::string_view piece, TraceReading& reading) override {
        while (!piece.empty()) {
            const std::size_t end = piece.find('\n');
            const std::string_view part = piece.substr(0, end);
            // Checked before the part is stored, so input without any end of line cannot make
            // line_ grow beyond the limit.
            if (line_.size() + part.size() > kLongestTextLine) {
                return bad(reading);
            }
            line_.append(part);
            // The line goes on in the next piece; what is here waits in line_.
            if (end == std::string_view::npos) {
                return true;
            }
            piece.remove_prefix(end + 1);
            ++lineNumber_;
            // A line ended as on Windows, where a copy may have been made.
            if (!line_.empty() && line_.back() == '\r') {
                line_.pop_back();
            }
            const auto event = textAccess(line_);
            if (!event) {
                return bad(reading);
            }
            line_.clear();
            // Stamps never go back: one that does is taken as the time before.
            TraceEvent e = *event;
            e.micros = std::max(e.micros, reading.endMicros);
            reading.endMicros = e.micros;
            ++reading.accesses;
            // The reading is brought up to date first, so a sink that looks at it finds this
            // access counted.
            sink_(e);
        }
        return true;
    }

    // An empty line_ means the input stopped right after an end of line. A last line without one
    // is never handed on, even if it holds a full access: it counts as cut short.
    void finish(TraceReading& reading) override {
        if (line_.empty()) {
            if (reading.accesses == 0) {
                reading.status = TraceReading::Status::NotATrace;
                reading.problem = "holds no port access";
            }
            return;
        }
        if (!textPrefix()) {
            ++lineNumber_;
            bad(reading);
            return;
        }
        reading.status = TraceReading::Status::Cut;
        reading.problem = "is cut short: its line " + std::to_string(lineNumber_ + 1) +
                          " ends without an end of line";
    }

private:
    // Whether the line held could be the beginning of an access: one cut
    // short.
    [[nodiscard]] bool textPrefix() const {
        // Each nested optional group is one more place where the line may stop. "1523 W 0x3"
        // matches, but "1523 W 0x3 " does not, because a space may follow the port only after
        // three or four digits, as in hexField.
        static const std::regex prefix("[0-9]+( ([WR]( (0(x([0-9A-Fa-f]{0,4}|[0-9A-Fa-f]{3,4}"
                                       "( (0(x[0-9A-Fa-f]{0,2})?)?)?))?)?)?)?)?");
        return std::regex_match(line_, prefix);
    }

    // Returns false so that feed can pass it straight on. Accesses already handed on make the
    // trace damaged; without any it is no trace at all.
    bool bad(TraceReading& reading) {
        const std::string number = std::to_string(lineNumber_ == 0 ? 1 : lineNumber_);
        if (reading.accesses == 0) {
            reading.status = TraceReading::Status::NotATrace;
            reading.problem = "is no trace of ploketa: its first line is not a port access like " +
                              std::string(kTextExample);
        } else {
            reading.status = TraceReading::Status::Damaged;
            reading.problem = "is damaged: line " + number + " is not a port access like " +
                              std::string(kTextExample);
        }
        return false;
    }

    AccessSink sink_;
    std::string line_;
    std::uint64_t lineNumber_ = 0; // of the lines read whole
};

} // namespace

TraceParser::TraceParser(AccessSink sink) : sink_(std::move(sink)) {}

// Deleting format_ needs the complete Format, which the class body only declares.
TraceParser::~TraceParser() = default;

bool TraceParser::feed(std::string_view piece) {
    if (stopped_) {
        return false;
    }
    if (!format_) {
        // The first byte that is not white space tells the format.
        const std::size_t first = piece.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos) {
            // An empty piece does not count as white space, so that finish can tell an empty input
            // from a blank one.
            blankSeen_ = blankSeen_ || !piece.empty();
            return true;
        }
        const char c = piece[first];
        if (c == '$') {
            reading_.format = TraceFormat::Vcd;
            // The parser gets a copy of the sink; sink_ itself stays here.
            format_ = makeVcdParser(sink_);
        } else if (c >= '0' && c <= '9' && first == 0 && !blankSeen_) {
            reading_.format = TraceFormat::Text;
            format_ = std::make_unique<TextParser>(sink_);
        } else {
            reading_.status = TraceReading::Status::NotATrace;
            reading_.problem = "is no trace of ploketa: neither a text trace (lines like " +
                               std::string(kTextExample) + ") nor a Value Change Dump";
            stopped_ = true;
            return false;
        }
    }
    // The piece that told the format is passed on whole, its first byte included.
    if (!format_->feed(piece, reading_)) {
        stopped_ = true;
        return false;
    }
    return true;
}

TraceReading TraceParser::finish() {
    // After a refusal the status and problem already stand and must not be overwritten; a repeated
    // call returns the same reading.
    if (!stopped_) {
        if (format_) {
            format_->finish(reading_);
        } else {
            reading_.status = TraceReading::Status::NotATrace;
            reading_.problem = blankSeen_ ? "holds only white space" : "is empty";
        }
        stopped_ = true;
    }
    return reading_;
}

} // namespace ploketa::trace
