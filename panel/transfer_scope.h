// How deep the window lets transfers nest.
#pragma once

namespace ploketa {

// Transfers nest: a button pressed inside a transfer's wait starts another
// one on top of it. A scope counts the transfers in progress.
class TransferScope {
public:
    // Deep enough for any person's presses, shallow enough that the stack of
    // nested event dispatches stays a small part of the main thread's stack.
    static constexpr int kMaxDepth = 64;

    TransferScope() { ++depth_; }
    ~TransferScope() { --depth_; }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

    [[nodiscard]] static int depth() { return depth_; }
    [[nodiscard]] static bool roomForAnother() { return depth_ < kMaxDepth; }

private:
    static inline int depth_ = 0;
};

} // namespace ploketa
