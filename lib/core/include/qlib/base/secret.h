// A holder for the plain text of a secret (a password, a key): one buffer of
// its own, never copied behind the caller's back, whose bytes are overwritten
// with zeros before the memory goes back to the allocator.
//
// std::string is no such holder: a short text lives inside the object, a
// growing one leaves its old buffers behind unwiped. The holder never grows:
// its capacity is fixed when it is made.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace qlib {

// Overwrites n bytes with zeros; the stores are kept even when the memory is
// released right after.
inline void WipeBytes(void *p, std::size_t n) noexcept {
    if (p != nullptr && n > 0) {
        explicit_bzero(p, n);
    }
}

template <typename Alloc = std::allocator<char>>
class BasicSecret {
    using Traits = std::allocator_traits<Alloc>;

public:
    BasicSecret() = default;
    explicit BasicSecret(std::string_view text, const Alloc &alloc = Alloc()) : alloc_(alloc) {
        Allocate(text.size());
        text.copy(data_, text.size());
        Resize(text.size());
    }
    // An empty secret with room for `capacity` bytes and a NUL after them, to
    // be filled through data() and then given its length with Resize().
    static BasicSecret WithCapacity(std::size_t capacity, const Alloc &alloc = Alloc()) {
        BasicSecret secret(alloc);
        secret.Allocate(capacity);
        return secret;
    }

    BasicSecret(BasicSecret &&other) noexcept
        : alloc_(std::move(other.alloc_)),
          data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    BasicSecret &operator=(BasicSecret &&other) noexcept {
        if (this != &other) {
            Release();
            alloc_ = std::move(other.alloc_);
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
        }
        return *this;
    }
    BasicSecret(const BasicSecret &) = delete;
    BasicSecret &operator=(const BasicSecret &) = delete;
    ~BasicSecret() { Release(); }

    // Zeroes every byte of the buffer (the NUL's place included); the secret
    // is empty afterwards and keeps its capacity.
    void Wipe() noexcept {
        WipeBytes(data_, BufferSize());
        size_ = 0;
    }

    // The secret is the first n bytes of the buffer (at most its capacity);
    // a NUL follows them.
    void Resize(std::size_t n) noexcept {
        if (data_ == nullptr) {
            return;
        }
        size_ = n < capacity_ ? n : capacity_;
        data_[size_] = '\0';
    }

    // capacity() + 1 writable bytes, or nullptr for a secret made empty
    // without a capacity.
    char *data() noexcept { return data_; }
    const char *data() const noexcept { return data_; }
    const char *c_str() const noexcept { return data_ != nullptr ? data_ : ""; }
    std::string_view view() const noexcept { return {c_str(), size_}; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    explicit BasicSecret(const Alloc &alloc) : alloc_(alloc) {}

    std::size_t BufferSize() const noexcept { return data_ != nullptr ? capacity_ + 1 : 0; }

    void Allocate(std::size_t capacity) {
        data_ = Traits::allocate(alloc_, capacity + 1);
        capacity_ = capacity;
        size_ = 0;
        WipeBytes(data_, capacity + 1);
    }

    void Release() noexcept {
        if (data_ != nullptr) {
            Wipe();
            Traits::deallocate(alloc_, data_, capacity_ + 1);
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    [[no_unique_address]] Alloc alloc_{};
    char *data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

using Secret = BasicSecret<>;

}  // namespace qlib
