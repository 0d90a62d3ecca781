// The start-up's choices: which board answers, the commands that script the
// board without a display, and the windows' icon.
#include "app/board_choice.h"
#include "app/commands.h"
#include "app/font_warm_up.h"
#include "app/program_icon.h"
#include "app/readings.h"
#include "board/virtual_board.h"
#include "link/port_io.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace ploketa;

namespace {

// What a stream got, read back once it is closed.
class CapturedStream {
public:
    // open_memstream() allocates the buffer itself and keeps the addresses of both members, so
    // this object must stay where it is while the stream is open.
    CapturedStream() : stream_(open_memstream(&text_, &size_)) {}
    // Closing comes before freeing: fclose() still writes to the buffer and sets the pointer, and
    // the buffer is then the caller's to free.
    ~CapturedStream() {
        close();
        std::free(text_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    // The stream stays owned here. After text() this gives null, so whatever writes to the stream
    // must be done by then.
    [[nodiscard]] std::FILE* get() const { return stream_; }
    // Closes the stream first, because the pointer and the size are settled only by a flush or a
    // close. Calling it again returns the same text, as the failure messages below do.
    std::string text() {
        close();
        return std::string(text_, size_);
    }

private:
    void close() {
        if (stream_ != nullptr) {
            std::fclose(stream_);
            stream_ = nullptr;
        }
    }
    // Declared before the stream, as is the size: members are initialised in this order, so these
    // defaults are in place before open_memstream() gets the addresses.
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* stream_;
};

// A newline at the end adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty
// text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

struct ChoiceCase {
    const char* name;
    BoardChoice board;
    // How many real ports were opened, as the start-up would count them.
    int realPorts;
    bool switches;
    // The answer expected of wantVirtualBoard().
    bool virtualBoard;
    const char* says; // a word the message must hold; "" for none
};

class BoardChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(BoardChoiceTest, PicksTheBoardAndSaysWhy) {
    const ChoiceCase& c = GetParam();
    Options options;
    options.board = c.board;
    // Only that switches were given matters here, not which, so the default pattern will do.
    if (c.switches) {
        options.switches = Pattern{};
    }
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(wantVirtualBoard(options, c.realPorts, err), c.virtualBoard);
    // The text and its size can be relied on only after this close, so the string is made below
    // it.
    std::fclose(err);
    const std::string said(text, size);
    std::free(text);
    if (std::string(c.says).empty()) {
        EXPECT_EQ(said, "");
    } else {
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        // The first newline must also be the last character, which allows exactly one finished
        // line. An empty message would pass this by wrap-around (both sides npos), but the search
        // above has failed by then.
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    }
}

// Auto goes by the ports: none gives the virtual board, one gives the real one, and both are
// announced. A board asked for by name is taken silently whatever the ports, except that switches
// given along with the hardware earn a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardChoiceTest,
    ::testing::Values(
        ChoiceCase{"AutoWithoutPorts", BoardChoice::Auto, 0, false, true, "virtual"},
        ChoiceCase{"AutoWithAPort", BoardChoice::Auto, 1, false, false, "real"},
        ChoiceCase{"Virtual", BoardChoice::Virtual, 0, true, true, ""},
        ChoiceCase{"HardwareWithoutPorts", BoardChoice::Hardware, 0, false, false, ""},
        ChoiceCase{"HardwareWithSwitches", BoardChoice::Hardware, 2, true, false, "--switches"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardChoice, CountsTheOpenedPortsOfAllTheTablesPorts) {
    CapturedStream err;
    Options options;
    // Default options with one open port choose the real board, just as Auto does.
    EXPECT_FALSE(wantVirtualBoard(options, 1, err.get()));
    EXPECT_NE(err.text().find("(1 of " + std::to_string(kLptCount) + " opened)"), std::string::npos)
        << err.text();
}

TEST(BoardChoice, NamesThePortTheVirtualBoardIsPluggedInto) {
    for (std::size_t lpt = 0; lpt < kLptCount; ++lpt) {
        // A new stream for each port, since text() closes the one it reads.
        CapturedStream err;
        EXPECT_TRUE(wantVirtualBoard(Options{}, 0, err.get(), lpt));
        // The newline belongs to the search, so the port's name must end the line and a longer
        // name starting the same way would not match.
        EXPECT_NE(err.text().find("virtual board at " + std::string(kLptPorts.at(lpt).name) + "\n"),
                  std::string::npos)
            << err.text();
    }
}

// --- The commands ------------------------------------------------------------

Pattern pattern(const char* leftToRight) { return Pattern::fromText(leftToRight).value(); }

// One reading and the exact text expected for it; the port's row shows only in the JSON form,
// which names the port.
struct FormatCase {
    Pattern bits;
    ReadFormat format;
    std::size_t lpt; // the row of the port table
    const char* printed;
};

class ReadingFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ReadingFormat, PrintsSwitchEightFirstOrAsTheHighBit) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(formatReading(c.bits, c.format, c.lpt), c.printed);
}

// 0x81 reads the same from both ends, so 0x01 and 0x80 are there to fix the order: switch 1 is the
// low bit and is printed last. 0x0A shows the leading zero and the small letters. 0x05 is 4 + 1,
// hence switches 3 and 1 in the JSON, and row 1 is LPT2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingFormat,
    ::testing::Values(FormatCase{Pattern(0x81), ReadFormat::Bits, 0, "10000001"},
                      FormatCase{Pattern(0x01), ReadFormat::Bits, 0, "00000001"},
                      FormatCase{Pattern(0x80), ReadFormat::Bits, 0, "10000000"},
                      FormatCase{Pattern(0x00), ReadFormat::Bits, 0, "00000000"},
                      FormatCase{Pattern(0x81), ReadFormat::Hex, 0, "0x81"},
                      FormatCase{Pattern(0x0A), ReadFormat::Hex, 0, "0x0a"},
                      FormatCase{Pattern(0xFF), ReadFormat::Hex, 0, "0xff"},
                      FormatCase{
                          Pattern(0x05), ReadFormat::Json, 1,
                          R"({"port":"LPT2","switches":{"1":true,"2":false,"3":true,"4":false,)"
                          R"("5":false,"6":false,"7":false,"8":false}})"}));

struct WatchLineCase {
    int offsetSeconds; // the local time's from UTC
    ReadFormat format;
    const char* printed;
};

class WatchLine : public ::testing::TestWithParam<WatchLineCase> {};

TEST_P(WatchLine, LeadsTheReadingWithTheLocalTimeAndItsOffset) {
    const WatchLineCase& c = GetParam();
    // Hour, minute, second and millisecond all have one digit, so the printed 09:04:03.007 also
    // shows the padding. The offset is given outright, which keeps the result independent of the
    // machine's time zone.
    const QDateTime when(QDate(2026, 12, 5), QTime(9, 4, 3, 7), Qt::OffsetFromUTC, c.offsetSeconds);
    EXPECT_EQ(watchLine(pattern("10000001"), c.format, 0, when), c.printed);
}

// -(9 * 3600 + 30 * 60) is -34200 seconds and prints as -09:30; 20700 seconds print as +05:45.
// Zero prints as +00:00, not as Z. In JSON the time becomes the object's first member instead of
// standing in front of it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchLine,
    ::testing::Values(
        WatchLineCase{3600, ReadFormat::Bits, "2026-12-05T09:04:03.007+01:00 10000001"},
        WatchLineCase{0, ReadFormat::Hex, "2026-12-05T09:04:03.007+00:00 0x81"},
        WatchLineCase{-(9 * 3600 + 30 * 60), ReadFormat::Bits,
                      "2026-12-05T09:04:03.007-09:30 10000001"},
        WatchLineCase{5 * 3600 + 45 * 60, ReadFormat::Json,
                      R"({"time":"2026-12-05T09:04:03.007+05:45","port":"LPT1",)"
                      R"("switches":{"1":true,"2":false,"3":false,"4":false,"5":false,)"
                      R"("6":false,"7":false,"8":true}})"}));

// The commands' own port with the virtual board plugged into it; every byte
// written to its data register recorded.
class CommandOnBoard : public ::testing::Test, public PortObserver {
protected:
    // ioSpace() is shared between tests, so each starts by clearing whatever is attached to it.
    void SetUp() override {
        ioSpace().detachAll();
        ioSpace().addObserver(this);
    }
    void TearDown() override {
        // The shared port space must not keep a pointer to this fixture once the test is over.
        ioSpace().removeObserver(this);
        plug_.reset();
        ioSpace().detachAll();
    }

    // `lpt` is the port's row of the port table.
    std::unique_ptr<BoardLink> plugged(std::size_t lpt, const char* switches = "00000000") {
        // The old plug goes before the new one is made. Assigning alone would construct the new
        // plug while the old one still existed, and tests call this repeatedly.
        plug_.reset();
        board_ = std::make_shared<board::VirtualBoard>();
        board_->setSwitches(pattern(switches));
        plug_ = std::make_unique<board::BoardPlug>(ioSpace(), board_, kLptPorts.at(lpt).base);
        return portLink(lpt, board_, err_.get());
    }

    // Reads are reported here too, but only writes are kept, in the order they happened.
    void portAccessed(const PortAccess& access) override {
        if (access.direction == PortDirection::Write) {
            written_.emplace_back(access.port, access.value);
        }
    }

    // Runs from D8 down to D1, so the text compares directly with a pattern written left to right.
    [[nodiscard]] std::string lit() const {
        std::string text;
        for (int n = 8; n >= 1; --n) {
            text += board_->diode(n) ? '1' : '0';
        }
        return text;
    }

    std::shared_ptr<board::VirtualBoard> board_;
    std::unique_ptr<board::BoardPlug> plug_;
    std::vector<std::pair<std::uint16_t, std::uint8_t>> written_;
    // Given to each link as its message stream; reading its text closes it, so that comes last in
    // a test.
    CapturedStream err_;
};

TEST_F(CommandOnBoard, WriteShiftsTheDiodesOutAndTellsWhatTheBoardLights) {
    const auto link = plugged(1); // LPT2
    QString error;
    ASSERT_TRUE(link->write(pattern("10000001"), error));

    // D1 first: one, six zeros, one, then the latch pulse, all on LPT2.
    std::vector<std::uint8_t> expected{0x02, 0x06, 0x02};
    // Each diode takes three writes: its data level, the same with 0x04 added, and the level
    // again. A one is 02 06 02 and a zero 00 04 00.
    for (int i = 0; i < 6; ++i) {
        expected.insert(expected.end(), {0x00, 0x04, 0x00});
    }
    // The first three bytes are D8's one, the last two the latch pulse: 8 * 3 + 2 = 26 writes in
    // all.
    expected.insert(expected.end(), {0x02, 0x06, 0x02, 0x01, 0x00});
    std::vector<std::uint8_t> bytes;
    for (const auto& [port, value] : written_) {
        EXPECT_EQ(port, 0x278);
        bytes.push_back(value);
    }
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(lit(), "10000001");
    EXPECT_EQ(err_.text(), "ploketa: the virtual board at LPT2 lights 10000001 (D8 first)\n");
}

TEST_F(CommandOnBoard, ReadGivesTheBoardsSwitches) {
    // The first and the last pattern are not symmetrical, so a reversed bit order would show.
    for (const char* switches : {"10100001", "00000000", "11111111", "01000000"}) {
        const auto link = plugged(0, switches);
        QString error;
        const auto bits = link->read(error);
        ASSERT_TRUE(bits.has_value());
        EXPECT_EQ(bits->text(), switches);
    }
}

TEST_F(CommandOnBoard, WatchPrintsTheFirstReadingThenEachChangeUntilSigint) {
    const auto link = plugged(0, "00000001");
    Options options;
    options.command = Command::Watch;
    // No pause between readings; the hook below decides what happens and when.
    options.intervalMs = 0;
    int readings = 0;
    WatchHooks hooks;
    // Readings 1, 2 and 4 find something new and print. Readings 3 and 5 find the switches as they
    // were and print nothing, which makes five readings but three lines.
    hooks.afterReading = [&] {
        ++readings;
        if (readings == 1) {
            board_->setSwitch(8, true); // a change
        } else if (readings == 3) {
            board_->setSwitch(1, false); // another
        } else if (readings == 5) {
            // raise() returns only after the signal's handler has run, so the request to stop is
            // in place before the watch goes on. Without the command's own handler, SIGINT would
            // end the whole test program.
            std::raise(SIGINT);
        }
    };
    CapturedStream out;
    EXPECT_EQ(runCommand(options, *link, out.get(), err_.get(), hooks), 0);
    EXPECT_EQ(readings, 5);
    const std::vector<std::string> printed = lines(out.text());
    ASSERT_EQ(printed.size(), 3u);
    // Local time to the millisecond and its offset, then the switches.
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (\d{8}))");
    const char* expected[] = {"00000001", "10000001", "10000000"};
    for (std::size_t i = 0; i < printed.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(printed[i], m, line)) << printed[i];
        EXPECT_EQ(m[1], expected[i]);
    }
    EXPECT_EQ(err_.text(), "");
}

TEST_F(CommandOnBoard, WatchEndsWhenTheReaderOfItsOutputLeaves) {
    const auto link = plugged(0);
    Options options;
    options.command = Command::Watch;
    options.format = ReadFormat::Json;
    options.intervalMs = 50;
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    // The stream takes over the write end, and closing the stream below closes the descriptor too.
    std::FILE* out = ::fdopen(pipeFds[1], "w");
    ASSERT_NE(out, nullptr);
    int readings = 0;
    std::string first;
    WatchHooks hooks;
    hooks.afterReading = [&] {
        if (++readings == 1) {
            char buffer[256] = {};
            // The write end is still open, so this would block if the line were still in the
            // stream's buffer: the command has to flush a line before it calls the hook.
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer - 1);
            first.assign(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
            ::close(pipeFds[0]); // the reader goes, as `head -n 1` does
        }
    };
    // Nothing changes on the board: the end must come from the closed pipe.
    EXPECT_EQ(runCommand(options, *link, out, err_.get(), hooks), 0);
    std::fclose(out);
    // One reading means the command noticed the closed pipe while it had no new line to write.
    EXPECT_EQ(readings, 1);
    EXPECT_NE(first.find(R"("port":"LPT1","switches":{"1":false)"), std::string::npos) << first;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // line begins with the time.
    EXPECT_EQ(first.rfind("{\"time\":\"", 0), 0u) << first;
}

TEST_F(CommandOnBoard, ReadSaysSoWhenItsOutputCannotBeWritten) {
    const auto link = plugged(0);
    Options options;
    options.command = Command::Read;
    // This device opens normally but refuses every write for lack of space. With a buffered stream
    // that shows only on flushing, so the command must flush before it reports success.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(runCommand(options, *link, full, err_.get()), kOutputExitCode);
    std::fclose(full);
    const std::string said = err_.text();
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(lines(said).size(), 1u) << said;
}

// The fonts' set-up thread ends however start-up goes: with the application
// object up or without one (a start that ends before it exists), told to
// finish or only destroyed. A thread left waiting would hold the program at
// its end.
struct WarmUpCase {
    const char* name;
    bool applicationUp;
    bool finish;
};

class FontWarmUpTest : public ::testing::TestWithParam<WarmUpCase> {};

TEST_P(FontWarmUpTest, EndsWithinABound) {
    const WarmUpCase c = GetParam();
    // Fulfilled after the inner block has closed, so it covers the destructor of FontWarmUp as
    // well as the calls.
    std::promise<void> ended;
    std::future<void> done = ended.get_future();
    // The whole life of the object runs on a thread of its own, so that a hang can be timed from
    // outside. The captured locals outlive it: the test either joins the thread or ends the
    // process.
    std::thread start([&c, &ended] {
        {
            FontWarmUp fonts;
            if (c.applicationUp) {
                fonts.applicationUp();
            }
            if (c.finish) {
                fonts.finish();
                fonts.finish(); // a second call finds nothing left to wait for
            }
        }
        ended.set_value();
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "the fonts' set-up did not end within 20 s (%s)\n", c.name);
        // Returning instead would destroy a thread that is still joinable, which calls
        // std::terminate(); _Exit() also runs no destructors that might wait.
        std::_Exit(1); // the thread cannot be joined
    }
    start.join();
}

// All four combinations of the two flags.
INSTANTIATE_TEST_SUITE_P(StartUp, FontWarmUpTest,
                         ::testing::Values(WarmUpCase{"ApplicationUpAndFinished", true, true},
                                           WarmUpCase{"ApplicationUpAndDestroyed", true, false},
                                           WarmUpCase{"NoApplicationAndFinished", false, true},
                                           WarmUpCase{"NoApplicationAndDestroyed", false, false}),
                         [](const ::testing::TestParamInfo<WarmUpCase>& info) {
                             return std::string(info.param.name);
                         });

// The windows' icon, built in as its pixels, is the desktop entry's picture
// to the pixel, transparency and colours alike (compared as a window shows
// them, premultiplied by their opacity).
TEST(ProgramIcon, IsTheInstalledIconPixelForPixel) {
    const QImage installed = QImage(QStringLiteral(PLOKETA_ICON_PNG))
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A file that could not be loaded stays null through the conversion, so checking here covers
    // both steps.
    ASSERT_FALSE(installed.isNull()) << PLOKETA_ICON_PNG;
    const QIcon icon = programIcon();
    // The icon holds exactly one size, so asking for that size below involves no scaling.
    ASSERT_EQ(icon.availableSizes(), QList<QSize>{installed.size()});
    const QImage built = icon.pixmap(installed.size())
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ASSERT_EQ(built.size(), installed.size());
    int differing = 0;
    for (int y = 0; y < installed.height(); ++y) {
        for (int x = 0; x < installed.width(); ++x) {
            // Counted rather than checked one by one, so that a wrong picture gives one failure
            // and not one per pixel. Premultiplying makes fully transparent pixels equal whatever
            // colour they store.
            differing += built.pixel(x, y) != installed.pixel(x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    // Not a picture of one colour: the pixels were read, not made up.
    EXPECT_NE(installed.pixel(0, 0), installed.pixel(16, 16));
}

} // namespace
