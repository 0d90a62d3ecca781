#include "ports/devices.h"

#include "link/one_line.h"
#include "ports/drivers.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <optional>

namespace ploketa::ports {

namespace {

// How long a claim shared with another driver may wait for it at start.
constexpr int kSharedClaimTimeoutMs = 2000;

std::string errorText(int error) { return std::strerror(error); }

bool looksLikeUsbPrinter(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return path.find("/usb/lp") != std::string::npos || name.rfind("usblp", 0) == 0;
}

std::optional<Refusal> refusedKind(SystemCalls& calls, const std::string& path) {
    struct ::stat info {};
    const bool known = calls.stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
    if ((known && ::major(info.st_rdev) == kUsbPrinterMajor) || looksLikeUsbPrinter(path)) {
        return Refusal{"a USB printer device, which passes print jobs to the adapter and cannot "
                       "drive single pins: use a real parallel port (e.g. a PCIe card) and its "
                       "/dev/parportN"};
    }
    if (known && ::major(info.st_rdev) == kLinePrinterMajor) {
        return Refusal{"a line printer device of the lp driver, which cannot drive single pins: "
                       "name the port's /dev/parportN instead"};
    }
    return std::nullopt;
}

std::string joinGroup(const std::string& group) {
    return "join the group " + group + " (sudo usermod -aG " + group + " $USER) and log in again";
}

// What the account must still do after the commands of a remedy: join a
// group, or log in again; nothing where it is in the group already.
std::string thenJoin(const DeviceFile& file, const Account& account) {
    const std::optional<GroupStep> step = groupStep(file, account);
    if (!step) {
        return {};
    }
    return step->logInAgain ? ", then log out and in again" : ", and " + joinGroup(step->group);
}

// Why this user may not open the device file and what would let them, as
// `ploketa ports` judges it: from the file's owner, group and mode and the
// user's groups, in this session and in the user database.
Refusal permissionRefusal(const System& system, const std::string& path) {
    const Account account = system.account();
    const DeviceFile file = deviceFile(*system.calls, account, path);
    const OpenVerdict verdict = openVerdict(file, account);
    const std::string group = groupToJoin(file);
    const std::string denied = "permission denied: ";
    switch (verdict.kind) {
    case OpenVerdict::Kind::LogInAgain:
        return Refusal{denied + verdict.reason};
    case OpenVerdict::Kind::ModeDenies: {
        return Refusal{denied + verdict.reason + ": " + permissionsCommand(file, account, path) +
                       thenJoin(file, account)};
    }
    case OpenVerdict::Kind::Yes:
        return Refusal{"permission denied, though the mode of the file lets " + account.user +
                       " in: an access control list (getfacl " + path +
                       ") or a security module refuses it"};
    case OpenVerdict::Kind::NotInGroup:
        if (file.gid == 0) {
            return Refusal{denied + "its group is root, which no user should join: " +
                           regroupCommand(path) + thenJoin(file, account)};
        }
        break;
    case OpenVerdict::Kind::NoDevice:
    case OpenVerdict::Kind::NotADevice:
        break;
    }
    return Refusal{denied + joinGroup(group)};
}

// A device file that is not there: for a port the kernel lists, the driver
// that gives it is missing or lost it; else the name is wrong, and the
// drivers may be missing too. The cause and the command are those of
// `ploketa ports`.
Refusal missingRefusal(const System& system, const std::string& path, bool listed) {
    const std::optional<DriverRemedy> remedy =
        driverRemedy(loadedDrivers(system.roots), listed, path);
    if (listed) {
        return Refusal{"no device file: " + remedy->why + " (" + remedy->command + ")"};
    }
    std::string text = "no such device file: name the port's /dev/parportN";
    if (remedy) {
        text += " (" + remedy->why + ": " + remedy->command + ")";
    }
    return Refusal{text};
}

Refusal openRefusal(const System& system, const std::string& path, bool listed, int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return permissionRefusal(system, path);
    case ENOENT:
        return missingRefusal(system, path, listed);
    case ENXIO:
    case ENODEV:
        return Refusal{"no such port: load the parport_pc and ppdev modules (sudo modprobe -a "
                       "parport_pc ppdev)"};
    default:
        return Refusal{"cannot open it (" + errorText(error) + ")"};
    }
}

Refusal claimRefusal(int error) {
    switch (error) {
    case ENXIO:
    case EBUSY:
    case EAGAIN:
        return Refusal{"claim refused (" + errorText(error) +
                           "): another driver holds the port; unload it, e.g. lp (sudo "
                           "modprobe -r lp)",
                       true};
    case ENOTTY:
    case EINVAL:
        return Refusal{"not a parallel port device of the ppdev driver: name a /dev/parportN"};
    default:
        return Refusal{"claim refused (" + errorText(error) + ")"};
    }
}

// What the shared claim (after another driver was found registered on the
// port) ran into.
Refusal sharedClaimRefusal(int error) {
    switch (error) {
    case EINTR:
        return Refusal{"the port stayed busy for " + std::to_string(kSharedClaimTimeoutMs / 1000) +
                           " s: another driver is using it (a print job through lp?); try again "
                           "when it is done, or unload that driver (sudo modprobe -r lp)",
                       true, true};
    case ENXIO:
        return heldByAnotherProgram();
    default:
        return claimRefusal(error);
    }
}

} // namespace

Refusal heldByAnotherProgram() {
    return Refusal{"claim refused: another program has the port to itself (is a second ploketa "
                   "running?)",
                   true};
}

std::variant<std::shared_ptr<PpdevPort>, Refusal> PpdevPort::open(const System& system,
                                                                  const std::string& path,
                                                                  const std::string& label,
                                                                  bool listed, std::FILE* err) {
    const std::shared_ptr<SystemCalls>& calls = system.calls;
    if (auto refused = refusedKind(*calls, path)) {
        return *refused;
    }
    const int fd = calls->open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return openRefusal(system, path, listed, errno);
    }
    // The port to itself where no other driver is registered on it: then
    // the claim cannot wait for anyone.
    int claimed = fd;
    if (calls->ioctl(fd, PPEXCL, nullptr) != 0 || calls->ioctl(fd, PPCLAIM, nullptr) != 0) {
        const int error = errno;
        calls->close(fd);
        if (error != ENXIO) {
            return claimRefusal(error);
        }
        // Another driver is registered on the port (the printer driver lp,
        // say): share it. While the panel holds the claim that driver cannot
        // use the port; the claim waits only while it is using it, and not
        // for ever.
        claimed = calls->open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (claimed < 0) {
            return openRefusal(system, path, listed, errno);
        }
        if (calls->ioctlWithin(claimed, PPCLAIM, nullptr, kSharedClaimTimeoutMs) != 0) {
            const int sharedError = errno;
            calls->close(claimed);
            return sharedClaimRefusal(sharedError);
        }
    }
    // Drive the data lines, whatever direction the last user left them in.
    // A port that cannot turn its data lines around is driving them anyway.
    int forward = 0;
    calls->ioctl(claimed, PPDATADIR, &forward);
    return std::make_shared<PpdevPort>(calls, claimed, path, label, err);
}

PpdevPort::PpdevPort(std::shared_ptr<SystemCalls> calls, int fd, std::string path,
                     std::string label, std::FILE* err)
    : calls_(std::move(calls)), fd_(fd), path_(std::move(path)), label_(std::move(label)),
      err_(err) {}

PpdevPort::~PpdevPort() {
    calls_->ioctl(fd_, PPRELEASE, nullptr);
    calls_->close(fd_);
}

void PpdevPort::failed(const char* what, int error) {
    failure_ = label_ + ": " + oneLine(path_) + ": " + what + " failed (" + errorText(error) + ")";
    if (++failures_ == 1 && err_ != nullptr) {
        std::fprintf(err_,
                     "ploketa: %s; carrying on, further failures of this port are not "
                     "reported\n",
                     failure_.c_str());
        std::fflush(err_);
    }
}

void PpdevPort::write(std::uint16_t offset, std::uint8_t value) {
    if (offset != kDataOffset) {
        return;
    }
    unsigned char byte = value;
    if (calls_->ioctl(fd_, PPWDATA, &byte) != 0) {
        failed("writing the data register", errno);
    }
}

std::uint8_t PpdevPort::read(std::uint16_t offset) {
    unsigned char byte = PortSpace::kEmptyBus;
    const unsigned long request = offset == kDataOffset     ? PPRDATA
                                  : offset == kStatusOffset ? PPRSTATUS
                                                            : 0;
    if (request == 0) {
        return PortSpace::kEmptyBus;
    }
    if (calls_->ioctl(fd_, request, &byte) != 0) {
        failed(offset == kDataOffset ? "reading the data register" : "reading the status register",
               errno);
        return PortSpace::kEmptyBus;
    }
    return byte;
}

DirectPort::DirectPort(std::shared_ptr<SystemCalls> calls, std::uint16_t base)
    : calls_(std::move(calls)), base_(base) {}

void DirectPort::write(std::uint16_t offset, std::uint8_t value) {
    // Only the data register: the status register is read-only, and the
    // control register was never granted.
    if (offset == kDataOffset) {
        calls_->outb(value, base_);
    }
}

bool DirectPort::answers(SystemCalls& calls, std::uint16_t base) {
    constexpr std::uint8_t kSerialData = 0x02;
    calls.outb(kSerialData, base);
    const std::uint8_t raised = calls.inb(base);
    calls.outb(0x00, base);
    const std::uint8_t lowered = calls.inb(base);
    return raised == kSerialData && lowered == 0x00;
}

std::uint8_t DirectPort::read(std::uint16_t offset) {
    if (offset != kDataOffset && offset != kStatusOffset) {
        return PortSpace::kEmptyBus;
    }
    return calls_->inb(static_cast<std::uint16_t>(base_ + offset));
}

} // namespace ploketa::ports
