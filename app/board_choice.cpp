/*
 * Turns the parsed options into a request for the port layer and into the choice of board. Under
 * the automatic choice that decision rests on how many real ports opened, so the ports have to be
 * tried before wantVirtualBoard() is called. An explicit choice ignores the count.
 */
#include "app/board_choice.h"

#include "app/argument_bytes.h"

namespace ploketa {

bool wantVirtualBoard(const Options& options, int realPorts, std::FILE* err, std::size_t lpt) {
    bool virtualBoard = false;
    switch (options.board) {
    case BoardChoice::Virtual:
        virtualBoard = true;
        break;
    case BoardChoice::Hardware:
        virtualBoard = false;
        break;
    case BoardChoice::Auto:
        // One opened port is enough to rule the virtual board out.
        virtualBoard = realPorts == 0;
        // Quiet drops only the line on the automatic choice; the warning about switches further
        // down still goes out.
        if (options.quiet) {
            break;
        }
        if (virtualBoard) {
            std::fprintf(err,
                         "ploketa: no parallel port could be opened; using the virtual board "
                         "at %s\n",
                         std::string(kLptPorts.at(lpt).name).c_str());
        } else {
            std::fprintf(err,
                         "ploketa: using the real parallel ports (%d of %zu opened); no virtual "
                         "board\n",
                         realPorts, kLptCount);
        }
        break;
    }
    if (!virtualBoard && options.switches) {
        std::fputs("ploketa: --switches sets the virtual board's switches; ignored with the "
                   "real ports\n",
                   err);
    }
    std::fflush(err);
    return virtualBoard;
}

ports::Request portRequest(const Options& options) {
    ports::Request request;
    for (std::size_t lpt = 0; lpt < request.lptDevices.size(); ++lpt) {
        // Back to bytes, so that a device path that is not UTF-8 still names the same file.
        request.lptDevices.at(lpt) = bytesFromArgument(options.lptDevices.at(lpt));
    }
    request.hardwareOnly = options.board == BoardChoice::Hardware;
    request.quiet = options.quiet;
    return request;
}

} // namespace ploketa
