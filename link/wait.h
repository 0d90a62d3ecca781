// The paced wait of the transfers.
#pragma once

#include "link/wake_ahead.h"

#include <cstdint>

namespace ploketa {

// Returns once the tick counter has advanced by at least `ms` since the call
// began, dispatching pending events all the while (at least once, also for
// ms <= 0). Handlers run inside it, and may wait themselves; each wait keeps
// its own start.
//
// On the monotonic clock the wait also lasts at least `ms` of real time, and
// it sleeps in the event loop (woken by any event) until shortly before its
// end instead of polling: by the wake-ahead learnt from how late this thread's
// earlier waits were woken (see WakeAhead). The last few microseconds, too
// short for one more pass of dispatching, it polls the clock alone. With a
// counter installed (setTickSource) it polls that counter and goes by its
// readings alone, sleeping never.
void Sacekaj(std::int32_t ms);

// What the waits of the calling thread have learnt of its wake-ups.
const WakeAhead& wakeUpsOfThisThread();

} // namespace ploketa
