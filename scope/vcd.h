// Held samples as a Value Change Dump, written by the program's port trace
// and so in its dialect: a scope per register named after its address, one
// single-bit wire per line (d0_latch, d1_data, ..., and s4_select among the
// status register's bits), every sample a value of its register's wires;
// times in microseconds from the first sample.
#pragma once

#include "scope/samples.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ploketa::scope {

std::string samplesVcd(const std::vector<Sample>& samples, std::uint16_t base,
                       const std::string& version = {});

} // namespace ploketa::scope
