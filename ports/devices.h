// The two kinds of real port a standard LPT address can be served by.
#pragma once

#include "link/port_io.h"
#include "ports/system_calls.h"

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

namespace ploketa::ports {

// Register offsets within a port.
inline constexpr std::uint16_t kDataOffset = 0;
inline constexpr std::uint16_t kStatusOffset = 1;

// Why a port could not be had: what went wrong and what the user can do
// about it, to be said in one line.
struct Refusal {
    std::string text;
    // The kernel gives the port to another (a program through ppdev, a
    // printer driver busy printing): it is not to be driven at all then.
    bool held = false;
    // The claim shared with another driver waited in vain: for that driver
    // printing, as the text says, unless the one who has the port now turns
    // out to be another program (heldByAnotherProgram()).
    bool waitedOut = false;
};

// The refusal where another program has the port (a second panel, say).
Refusal heldByAnotherProgram();

// A port reached through the kernel's ppdev driver, claimed for the life of
// the object. The data register is written with PPWDATA; the status
// register is read with PPRSTATUS as the port shows it (Select, 0x10, not
// inverted). The control register is left to the driver: writes to it go
// nowhere and reads give the empty bus.
class PpdevPort : public PortDevice {
public:
    // Opens `path` read-write and claims the port: to itself where no other
    // driver is registered on it, else shared with that driver, waiting for
    // it a short while at most. `label` names the port in
    // messages, e.g. "LPT1 (0x378)"; `listed` tells the device file of a
    // port the kernel lists (found there, or named by the user) from another
    // name. The first failed access is said
    // on `err` as it comes (where it is not null) and kept for failure().
    static std::variant<std::shared_ptr<PpdevPort>, Refusal> open(const System& system,
                                                                  const std::string& path,
                                                                  const std::string& label,
                                                                  bool listed, std::FILE* err);

    ~PpdevPort() override;
    PpdevPort(const PpdevPort&) = delete;
    PpdevPort& operator=(const PpdevPort&) = delete;

    void write(std::uint16_t offset, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t offset) override;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] std::uint64_t failures() const override { return failures_; }
    [[nodiscard]] std::string failure() const override { return failure_; }

    PpdevPort(std::shared_ptr<SystemCalls> calls, int fd, std::string path, std::string label,
              std::FILE* err);

private:
    void failed(const char* what, int error);

    std::shared_ptr<SystemCalls> calls_;
    int fd_;
    std::string path_;
    std::string label_;
    std::FILE* err_;
    std::uint64_t failures_ = 0;
    std::string failure_; // the latest failed access; the first is said on err_
};

// A port reached with the processor's in and out instructions, granted by
// ioperm on its data and status register.
class DirectPort : public PortDevice {
public:
    DirectPort(std::shared_ptr<SystemCalls> calls, std::uint16_t base);

    // Whether a port answers at `base`: its data register reads back what
    // was written to it, where the empty bus reads 0xFF whatever was
    // written. Only the serial data line (bit 1) is raised, and then every
    // line is set low: the board's shift clock (bit 2), latch (bit 0) and
    // input clock (bit 3) see no rising edge, so it shifts and latches
    // nothing. Leaves the data register at 0.
    static bool answers(SystemCalls& calls, std::uint16_t base);

    void write(std::uint16_t offset, std::uint8_t value) override;
    std::uint8_t read(std::uint16_t offset) override;

private:
    std::shared_ptr<SystemCalls> calls_;
    std::uint16_t base_;
};

// The USB printer class driver's devices (usblp: /dev/usb/lpN) and the line
// printer driver's (lp: /dev/lpN) carry a print job, not the pins.
inline constexpr unsigned kUsbPrinterMajor = 180;
inline constexpr unsigned kLinePrinterMajor = 6;

} // namespace ploketa::ports
