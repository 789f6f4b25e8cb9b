// A queue of bytes from one producer thread to one consumer thread that never blocks and never
// allocates once made: the audio thread hands over what it measures, the main thread takes it.
// What does not fit is refused whole and counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vantrel {

class ByteRing {
public:
    // Room for `capacity` bytes (rounded up to a power of two). Not while the threads run.
    void Allocate(std::size_t capacity) {
        std::size_t size = 1;
        while (size < capacity)
            size <<= 1;
        bytes_.assign(size, 0);
        Clear();
    }
    // Empties the queue. Not while the threads run.
    void Clear() {
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
        refused_.store(0, std::memory_order_relaxed);
    }

    // Producer: queues all `count` bytes, or none when they do not fit (false).
    bool Push(const char* data, std::size_t count) {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        if (bytes_.empty() || count > bytes_.size() - (head - tail)) {
            refused_.fetch_add(count, std::memory_order_relaxed);
            return false;
        }
        copy(head, data, count,
             [](char* ring, const char* from, std::size_t n) { std::memcpy(ring, from, n); });
        head_.store(head + count, std::memory_order_release);
        return true;
    }

    // Consumer: takes up to `count` bytes into `out`, a multiple of `unit` bytes; the count taken.
    std::size_t Pop(char* out, std::size_t count, std::size_t unit) {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        const std::uint64_t head = head_.load(std::memory_order_acquire);
        std::size_t taken = std::min<std::size_t>(count, head - tail);
        taken -= taken % unit;
        copy(tail, out, taken,
             [](char* ring, char* to, std::size_t n) { std::memcpy(to, ring, n); });
        tail_.store(tail + taken, std::memory_order_release);
        return taken;
    }

    // Bytes refused since the last Clear.
    std::uint64_t Refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    // Runs `move` over the one or two pieces of the ring from position `at` on.
    template <typename Buffer, typename Move>
    void copy(std::uint64_t at, Buffer buffer, std::size_t count, Move move) {
        const std::size_t mask = bytes_.size() - 1;
        const std::size_t start = static_cast<std::size_t>(at) & mask;
        const std::size_t first = std::min(count, bytes_.size() - start);
        move(bytes_.data() + start, buffer, first);
        move(bytes_.data(), buffer + first, count - first);
    }

    std::vector<char> bytes_;
    std::atomic<std::uint64_t> head_{0}; // bytes pushed, ever
    std::atomic<std::uint64_t> tail_{0}; // bytes popped, ever
    std::atomic<std::uint64_t> refused_{0};
};

} // namespace vantrel
