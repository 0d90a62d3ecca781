// Held samples as a Value Change Dump, written by the program's port trace
// and so in its dialect: a scope per register named after its address, one
// single-bit wire per line named after its port and line (lpt1_d0_latch, ...,
// lpt1_s4_select_serial_out), every sample the changes of its register's
// wires; times in microseconds from the first sample.
#pragma once

#include "scope/samples.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ploketa::scope {

std::string samplesVcd(const std::vector<Sample>& samples, std::uint16_t base,
                       const std::string& version = {});

} // namespace ploketa::scope
