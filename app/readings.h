// The switches as the commands print them: a reading of `read`, and a line
// of `watch` led by its local time.
#pragma once

#include "app/options.h"
#include "link/pattern.h"

#include <QDateTime>

#include <cstddef>
#include <string>

namespace ploketa {

// One reading as `read` prints it (without the line's end); `lpt` is the
// port's row of the port table.
std::string formatReading(Pattern switches, ReadFormat format, std::size_t lpt);

// `when` in local time to the millisecond with its offset from UTC, e.g.
// 2026-12-15T10:00:00.250+01:00.
std::string timeStamp(const QDateTime& when);

// One line of `watch` (without the line's end): the reading led by the time
// it was taken, in JSON as the reading's first member.
std::string watchLine(Pattern switches, ReadFormat format, std::size_t lpt, const QDateTime& when);

} // namespace ploketa
