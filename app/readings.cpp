/*
 * Turns one state of the switches into the text a command prints. watchLine() builds on the other
 * two functions, joining time and reading with a space or, for JSON, splicing them into one
 * object. No state is kept between calls.
 */
#include "app/readings.h"

#include "link/lpt_ports.h"

#include <QString>

#include <cstdlib>

namespace ploketa {

std::string formatReading(Pattern switches, ReadFormat format, std::size_t lpt) {
    switch (format) {
    case ReadFormat::Bits:
        return switches.text();
    case ReadFormat::Hex:
        return switches.hex();
    case ReadFormat::Json: {
        std::string json =
            "{\"port\":\"" + std::string(kLptPorts.at(lpt).name) + "\",\"switches\":{";
        for (int n = 1; n <= Pattern::kCount; ++n) {
            json += (n > 1 ? ",\"" : "\"") + std::to_string(n) +
                    "\":" + (switches.on(n) ? "true" : "false");
        }
        return json + "}}";
    }
    }
    return {};
}

std::string timeStamp(const QDateTime& when) {
    const int offset = when.offsetFromUtc();
    // The sign is printed apart, so the minutes come from the absolute offset: -12600 s gives 210,
    // printed as -03:30.
    const int minutes = std::abs(offset) / 60;
    return when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toStdString() +
           QStringLiteral("%1%2:%3")
               .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'))
               .toStdString();
}

std::string watchLine(Pattern switches, ReadFormat format, std::size_t lpt, const QDateTime& when) {
    const std::string stamp = timeStamp(when);
    const std::string reading = formatReading(switches, format, lpt);
    if (format == ReadFormat::Json) {
        // Dropping the reading's opening brace lets its members follow the time in the same
        // object, so a JSON reading must begin with that brace.
        return "{\"time\":\"" + stamp + "\"," + reading.substr(1);
    }
    return stamp + " " + reading;
}

} // namespace ploketa
