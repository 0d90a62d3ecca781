// The program's traces in sigrok: the README's sigrok-cli lines (the SPI
// decoder's, and the board's own decoder from decoders/) run word for word on
// a trace of the three ports with transfers inside one another, and give
// the bytes the board latched and the switches the panel read.
#include "board/virtual_board.h"
#include "link/diode_states.h"
#include "link/port_io.h"
#include "link/transfers.h"
#include "support/boards_per_port.h"
#include "trace/trace_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace ploketa;
using namespace ploketa::testing;

namespace {

// "10000101": D8 (or P8) first, as the panel shows a byte.
std::string panelBits(int byte) {
    std::string bits;
    for (int n = 8; n >= 1; --n) {
        bits.push_back((byte >> (n - 1) & 1) != 0 ? '1' : '0');
    }
    return bits;
}

std::string hex(int byte) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// What each reading painted: bit n - 1 for switch n.
struct ReadingResult : SwitchIndicators {
    int byte = 0;
    void setSwitchIndicator(int n, bool set) override {
        if (set) {
            byte |= 1 << (n - 1);
        } else {
            byte &= ~(1 << (n - 1));
        }
    }
};

// Notes the diodes a board shows after each rise of its latch line.
struct LatchWatch : PortObserver {
    PerLpt<std::shared_ptr<board::VirtualBoard>> boards;
    PerLpt<std::vector<int>> latched;
    PerLpt<std::uint8_t> data{};

    void portAccessed(const PortAccess& a) override {
        for (std::size_t i = 0; i < kLptCount; ++i) {
            if (a.direction != PortDirection::Write || a.port != kLptPorts.at(i).base) {
                continue;
            }
            if ((data.at(i) & 0x01) == 0 && (a.value & 0x01) != 0) {
                int byte = 0;
                for (int n = 1; n <= 8; ++n) {
                    byte |= boards.at(i)->diode(n) ? 1 << (n - 1) : 0;
                }
                latched.at(i).push_back(byte);
            }
            data.at(i) = a.value;
        }
    }
};

// The README's lines that begin with `prefix`, as they stand.
std::vector<std::string> readmeLines(const std::string& prefix) {
    std::ifstream readme(PLOKETA_README);
    std::vector<std::string> lines;
    for (std::string line; std::getline(readme, line);) {
        const auto start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0) {
            lines.push_back(line.substr(start));
        }
    }
    return lines;
}

struct ShellRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `line` in a shell in `dir`, with `p` naming the port (lpt1 ..) as the
// README has the reader set it.
ShellRun shell(const QString& dir, const std::string& port, const std::string& line) {
    QProcess sh;
    sh.setWorkingDirectory(dir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SIGROKDECODE_DIR"), QStringLiteral(PLOKETA_DECODERS));
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QString::fromStdString("p=" + port + "\n" + line)});
    ShellRun run;
    if (!sh.waitForFinished(120'000)) {
        sh.kill();
        sh.waitForFinished();
        return run;
    }
    run.status = sh.exitCode();
    run.out = sh.readAllStandardOutput().toStdString();
    run.err = sh.readAllStandardError().toStdString();
    return run;
}

// The payloads of sigrok-cli's annotation lines ("spi-1: 85" gives "85").
std::vector<std::string> payloads(const std::string& out) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    const std::regex annotation(R"([a-z0-9_]+-\d+: (.*))");
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, annotation)) {
            values.push_back(m[1]);
        }
    }
    return values;
}

// The panel on three boards, one per port, each with switches of its own.
// On every port in turn: an output; a reading between two outputs; a reading
// pressed during the next output's latch pulse; an output pressed during a
// reading's third clock pulse; and, where `midBit`, a reading pressed in the
// middle of an output's fourth bit, whose clock the board then takes as a
// bit of its own.
class SigrokTest : public ::testing::Test, protected BoardsPerPort {
protected:
    QTemporaryDir dir;
    LatchWatch watch;
    PerLpt<std::vector<int>> reads;
    std::size_t transfers = 0;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        if (!QFileInfo(QStringLiteral(PLOKETA_SIGROK_CLI)).isExecutable()) {
            GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps.sh installs it)";
        }
        plug();
        watch.boards = boards;
        ioSpace().addObserver(&watch);
    }
    void TearDown() override {
        ioSpace().removeObserver(&watch);
        unplug();
    }

    void output(const std::string& d8First) {
        BoardsPerPort::output(d8First);
        ++transfers;
    }
    void reading(std::size_t port) {
        ReadingResult result;
        Ocitaj_prekidace(result);
        reads.at(port).push_back(result.byte);
        ++transfers;
    }

    // Writes the panel's traffic to `file` (format by its name); with a
    // second file, the same traffic to both.
    void record(const std::vector<std::string>& files, bool midBit) {
        std::vector<std::unique_ptr<trace::TraceRecorder>> recorders;
        for (const std::string& file : files) {
            trace::TraceRecorder::Settings settings;
            // The first access of a tick (a pulse's fall after its wait) at
            // the tick's start, those after it without a wait (the status
            // read and the next clock's rise) a microsecond later, in one
            // microsecond, as a fast machine stamps them.
            settings.clock = [this, lastTick = std::optional<std::uint32_t>{}]() mutable {
                const std::uint32_t now = ticks.now();
                const bool first = lastTick != now;
                lastTick = now;
                return std::uint64_t{now} * 1000 + (first ? 0 : 1);
            };
            auto opened = trace::TraceRecorder::open(ioSpace(), file, settings);
            ASSERT_TRUE(opened.recorder) << opened.error;
            opened.recorder->begin();
            recorders.push_back(std::move(opened.recorder));
        }
        for (std::size_t i = 0; i < kLptCount; ++i) {
            selectPort(kLptPorts.at(i).base);
            const std::string diodes = kDiodes.at(i);
            output(diodes);
            reading(i);
            output("11110000");
            // Inside the latch pulse: it rises 4 * 26 + 4 * 12 ticks after
            // the start and lasts 101.
            ticks.at(ticks.now() + 200, [&, i] { reading(i); });
            output(diodes);
            // Inside the third clock pulse: 11 ticks of load, 11 a pulse.
            ticks.at(ticks.now() + 38, [&] { output("00111100"); });
            reading(i);
            if (midBit) {
                // Inside the fourth bit's clock pulse: a bit of 1 takes 26
                // ticks, its clock rises 4 ticks into it.
                ticks.at(ticks.now() + 3 * 26 + 9, [&, i] { reading(i); });
                output("11111111");
                output(diodes);
            }
        }
        for (auto& recorder : recorders) {
            ASSERT_TRUE(recorder->close());
        }
    }

    [[nodiscard]] std::string vcdPath() const {
        return dir.filePath(QStringLiteral("run.vcd")).toStdString();
    }
};

TEST_F(SigrokTest, ReadmeLinesDecodeEveryPortsBytesWithTheSpiDecoder) {
    const std::string txt = dir.filePath(QStringLiteral("run.txt")).toStdString();
    record({vcdPath(), txt}, false);
    const auto vcdSize = QFileInfo(QString::fromStdString(vcdPath())).size();
    const auto txtSize = QFileInfo(QString::fromStdString(txt)).size();
    std::printf("%zu transfers: dump %lld bytes (%.0f a transfer), text %lld bytes (%.0f a "
                "transfer): the dump is %.2f times the text\n",
                transfers, static_cast<long long>(vcdSize),
                static_cast<double>(vcdSize) / static_cast<double>(transfers),
                static_cast<long long>(txtSize),
                static_cast<double>(txtSize) / static_cast<double>(transfers),
                static_cast<double>(vcdSize) / static_cast<double>(txtSize));

    const auto lines = readmeLines("sigrok-cli -i run.vcd -P spi:");
    ASSERT_EQ(lines.size(), 2u) << "the README's SPI lines: diodes, then switches";
    for (std::size_t i = 0; i < kLptCount; ++i) {
        const std::string port = lptKey(i);
        std::vector<std::string> diodes;
        for (const int byte : watch.latched.at(i)) {
            diodes.push_back(hex(byte));
        }
        ASSERT_EQ(diodes.size(), 4u);
        EXPECT_EQ(diodes.front(), hex(std::stoi(kDiodes.at(i), nullptr, 2)));
        const ShellRun out = shell(dir.path(), port, lines.at(0));
        ASSERT_EQ(out.status, 0) << out.err;
        EXPECT_EQ(payloads(out.out), diodes) << port << ": " << out.out;

        std::vector<std::string> switches;
        for (const int byte : reads.at(i)) {
            switches.push_back(hex(byte));
        }
        ASSERT_EQ(switches.size(), 3u);
        EXPECT_EQ(switches.front(), hex(std::stoi(kSwitches.at(i), nullptr, 2)));
        const ShellRun in = shell(dir.path(), port, lines.at(1));
        ASSERT_EQ(in.status, 0) << in.err;
        EXPECT_EQ(payloads(in.out), switches) << port << ": " << in.out;
    }
}

TEST_F(SigrokTest, TheBoardsDecoderGivesTheBytesLatchedAndRead) {
    record({vcdPath()}, true);
    const auto lines = readmeLines("sigrok-cli -i run.vcd -P ploketa:");
    ASSERT_EQ(lines.size(), 1u);
    for (std::size_t i = 0; i < kLptCount; ++i) {
        const std::string port = lptKey(i);
        // The reading inside the fourth bit gave the board a ninth bit, a 0
        // after the fourth: D1 pushed out, the 0 on D4.
        ASSERT_EQ(watch.latched.at(i).size(), 6u);
        EXPECT_EQ(watch.latched.at(i).at(4), 0xF7);
        std::vector<std::string> expected;
        std::size_t read = 0;
        for (const int byte : watch.latched.at(i)) {
            expected.push_back("latch " + panelBits(byte));
        }
        const ShellRun run = shell(dir.path(), port, lines.at(0));
        ASSERT_EQ(run.status, 0) << run.err;
        std::vector<std::string> latched;
        std::vector<std::string> readBytes;
        for (const std::string& text : payloads(run.out)) {
            if (text.rfind("latch ", 0) == 0) {
                latched.push_back(text.substr(0, 14));
            } else if (text.rfind("read ", 0) == 0) {
                readBytes.push_back(text.substr(5, 8));
            }
        }
        EXPECT_EQ(latched, expected) << port << ":\n" << run.out;
        // The output inside the third reading loaded the switches again: the
        // reading's last bits came from switches 8, 7, ... whatever the panel
        // took them for, and the decoder says so instead of giving a byte.
        EXPECT_NE(run.out.find("ploketa-1: interleaved: a load inside a reading\n"),
                  std::string::npos)
            << run.out;
        ASSERT_EQ(reads.at(i).size(), 4u);
        ASSERT_EQ(readBytes.size(), 3u) << port << ":\n" << run.out;
        for (const std::size_t k : {0u, 1u, 3u}) {
            EXPECT_EQ(readBytes.at(read++), panelBits(reads.at(i).at(k))) << port;
        }
    }
}

} // namespace
