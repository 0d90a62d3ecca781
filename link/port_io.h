// The I/O port space of the panel: devices attached at base addresses, byte
// writes and reads at 16-bit port numbers, and the addresses of the selected
// parallel port.
#pragma once

#include "link/lpt_ports.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ploketa {

// A device that answers a window of consecutive port numbers. Offsets are
// relative to the base address at which it is attached.
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual void write(std::uint16_t offset, std::uint8_t value) = 0;
    virtual std::uint8_t read(std::uint16_t offset) = 0;
    // How many of its accesses have failed, and how the latest did, in a
    // line's words ("" while none has); none, for a device whose accesses
    // cannot fail.
    [[nodiscard]] virtual std::uint64_t failures() const { return 0; }
    [[nodiscard]] virtual std::string failure() const { return {}; }
};

enum class PortDirection { Write, Read };

struct PortAccess {
    PortDirection direction;
    std::uint16_t port;
    std::uint8_t value; // the byte written, or the byte the read returned
};

// Told of every access after it has been made (recorders, traces, views).
class PortObserver {
public:
    virtual ~PortObserver() = default;
    virtual void portAccessed(const PortAccess& access) = 0;
};

// Port access happens on the application's thread only: the transfers, the
// waits that dispatch events between their accesses, and every observer
// called from out() and in() rely on it, and nothing here is locked. Debug
// builds assert it.
class PortSpace {
public:
    // What a read returns where no device answers: the pulled-up, undriven bus.
    static constexpr std::uint8_t kEmptyBus = 0xFF;

    // Attaches `device` at ports base .. base + span - 1, replacing whatever
    // was attached at the same base.
    void attach(std::uint16_t base, std::uint16_t span, std::shared_ptr<PortDevice> device);
    void detach(std::uint16_t base);
    void detachAll();
    [[nodiscard]] std::shared_ptr<PortDevice> deviceAt(std::uint16_t base) const;
    // The failed accesses of the devices attached, all told.
    [[nodiscard]] std::uint64_t failures() const;
    // Where accesses have failed since failures() gave `before`: the line
    // that says a transfer failed so ("LPT1 (0x378): /dev/parport0: writing
    // the data register failed (...); the transfer failed"), the device
    // told by the one at `base` where it failed, else by any that did.
    [[nodiscard]] std::optional<std::string> failedSince(std::uint64_t before,
                                                         std::uint16_t base) const;

    void addObserver(PortObserver* observer);
    void removeObserver(PortObserver* observer);

    // Ports below 0x100 are refused (nothing done, the read empty, no
    // observer told) and said once on standard error: no parallel port is
    // there, so only a port not yet selected (0) can lead there.
    void out(std::uint16_t port, std::uint8_t value);
    std::uint8_t in(std::uint16_t port);

private:
    struct Window {
        std::uint16_t base;
        std::uint16_t span;
        std::shared_ptr<PortDevice> device;
    };
    const Window* find(std::uint16_t port) const;
    void notify(const PortAccess& access);

    std::vector<Window> windows_;
    std::vector<PortObserver*> observers_;
    bool notifying_ = false;
};

// The process's port space, into which the program plugs its boards.
PortSpace& ioSpace();

// Byte write and read of one I/O port.
void PortOut(std::uint16_t port, std::uint8_t data);
std::uint8_t PortIn(std::uint16_t port);

// Data and status register of the selected port; 0 until a port is chosen.
extern std::int32_t Port_podataka;
extern std::int32_t Port_statusa;

// Selects the port at `base`: the data register is the base address, the
// status register the next one. The two are only ever set together here.
void selectPort(std::int32_t base);

} // namespace ploketa
