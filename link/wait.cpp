#include "link/wait.h"

#include "link/tick.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace ploketa {

void Sacekaj(std::int32_t ms) {
    const std::uint32_t start = tickCount();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Unsigned subtraction: right across the counter's wrap to 0.
        const std::uint32_t elapsed = tickCount() - start;
        if (static_cast<std::int64_t>(elapsed) >= static_cast<std::int64_t>(ms)) {
            return;
        }
    }
}

} // namespace ploketa
