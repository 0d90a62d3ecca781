#include "link/wake_ahead.h"

#include <algorithm>
#include <cmath>

namespace ploketa {

namespace {

std::int64_t percentOf(std::int32_t ms, std::int64_t percent, std::int64_t least,
                       std::int64_t most) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(ms) * 10'000 * percent, least, most);
}

} // namespace

std::int64_t WakeAhead::initial(std::int32_t ms) { return percentOf(ms, 1, 200'000, 1'000'000); }

std::int64_t WakeAhead::floor(std::int32_t ms) { return percentOf(ms, 1, 100'000, 300'000); }

std::int64_t WakeAhead::ceiling(std::int32_t ms) { return percentOf(ms, 2, 300'000, 2'000'000); }

std::int64_t WakeAhead::spending(std::int32_t ms) { return percentOf(ms, 1, 120'000, 1'000'000); }

void WakeAhead::record(std::int64_t lateNs) {
    const std::int64_t late = std::max<std::int64_t>(lateNs, 0);
    std::int64_t& slot = late_[recorded_ % kWindow];
    // The window is kept sorted as it slides: the wake-up it forgets leaves
    // its place, and the new one goes in at its own, one shift of the stretch
    // between them instead of a sort at every wait.
    auto end = sorted_.begin() + static_cast<std::ptrdiff_t>(count_);
    if (count_ == kWindow) {
        const auto out = std::lower_bound(sorted_.begin(), end, slot);
        end = std::move(out + 1, end, out);
        --count_;
    }
    const auto in = std::upper_bound(sorted_.begin(), end, late);
    std::move_backward(in, end, end + 1);
    *in = late;
    ++count_;
    slot = late;
    ++recorded_;
}

std::int64_t WakeAhead::latest(std::size_t i) const { return late_[(recorded_ - 1 - i) % kWindow]; }

void WakeAhead::update() const {
    if (updatedAt_ == recorded_) {
        return;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        below_[i + 1] = below_[i] + sorted_[i];
    }
    updatedAt_ = recorded_;
}

std::int64_t WakeAhead::spendable(std::int64_t spend) const {
    // With the k earliest wake-ups before it, a wake-ahead W costs on average
    // (k W - their sum) / n: the W at which that reaches `spend`, found in
    // the stretch between the kth and the k+1st.
    const auto n = static_cast<std::int64_t>(count_);
    for (std::size_t k = 1; k <= count_; ++k) {
        const std::int64_t w = (spend * n + below_[k]) / static_cast<std::int64_t>(k);
        if (k == count_ || w <= sorted_[k]) {
            return w;
        }
    }
    return spend;
}

std::int64_t WakeAhead::forWait(std::int32_t ms) const {
    if (recorded_ < kLearnt) {
        return initial(ms);
    }
    update();
    // Nearest rank: at or below it lie 99.5 % of the wake-ups.
    const auto rank = static_cast<std::size_t>(std::ceil(0.995 * static_cast<double>(count_)));
    const std::int64_t cover = sorted_[std::clamp<std::size_t>(rank, 1, count_) - 1] + kMargin;
    return std::min(ceiling(ms), std::max(floor(ms), std::min(cover, spendable(spending(ms)))));
}

} // namespace ploketa
