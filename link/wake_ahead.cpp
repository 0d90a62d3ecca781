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

namespace {

std::int64_t percentOf(std::int32_t ms, std::int64_t percent, std::int64_t least,
                       std::int64_t most) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(ms) * 10'000 * percent, least, most);
}

} // namespace

std::int64_t WakeAhead::initial(std::int32_t ms) { return percentOf(ms, 1, 200'000, 1'000'000); }

std::int64_t WakeAhead::floor(std::int32_t ms) { return percentOf(ms, 1, 100'000, 1'000'000); }

std::int64_t WakeAhead::ceiling(std::int32_t ms) { return percentOf(ms, 2, 300'000, 2'000'000); }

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

std::int64_t WakeAhead::forWait(std::int32_t ms) const {
    if (recorded_ < kLearnt) {
        return initial(ms);
    }
    update();
    const std::int64_t cover = nearly_ + kMargin;
    return cover <= ceiling(ms) ? std::max(cover, floor(ms)) : initial(ms);
}

} // namespace ploketa
