#include "link/wake_ahead.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ploketa {

namespace {

// Nearest rank: the smallest sample at or above which lie `share` of them.
std::int64_t percentile(std::vector<std::int64_t>& v, double share) {
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(v.size())));
    const auto at =
        v.begin() + static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(rank, 1, v.size()) - 1);
    std::nth_element(v.begin(), at, v.end());
    return *at;
}

} // namespace

void WakeAhead::record(std::int64_t lateNs) {
    late_[recorded_ % kWindow] = std::max<std::int64_t>(lateNs, 0);
    ++recorded_;
}

std::int64_t WakeAhead::latest(std::size_t i) const { return late_[(recorded_ - 1 - i) % kWindow]; }

void WakeAhead::update() const {
    if (updatedAt_ == recorded_) {
        return;
    }
    const std::size_t n = std::min<std::uint64_t>(recorded_, kWindow);
    std::vector<std::int64_t> v(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(n));
    nearly_ = percentile(v, 0.995);
    updatedAt_ = recorded_;
}

std::int64_t WakeAhead::now() const {
    if (recorded_ < kLearnt) {
        return kInitial;
    }
    update();
    const std::int64_t cover = nearly_ + kMargin;
    return cover <= kCeiling ? std::max(cover, kFloor) : kInitial;
}

} // namespace ploketa
