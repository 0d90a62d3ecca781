// Held samples as a Value Change Dump, in the dialect of the program's port
// trace: a scope per port named after its address, the data register as an
// 8-bit vector `data` with one wire per line (d0_latch, d1_data, ...), the
// status register as an 8-bit vector `status` dumped at every read; times in
// microseconds from the first sample.
#pragma once

#include "scope/samples.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ploketa::scope {

std::string samplesVcd(const std::vector<Sample>& samples, std::uint16_t base,
                       const std::string& version = {});

} // namespace ploketa::scope
