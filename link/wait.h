// The paced wait of the transfers.
#pragma once

#include <cstdint>

namespace ploketa {

// Returns once the tick counter has advanced by at least `ms` since the call
// began, dispatching pending events all the while (at least once, also for
// ms <= 0). Handlers run inside it, and may wait themselves.
void Sacekaj(std::int32_t ms);

} // namespace ploketa
