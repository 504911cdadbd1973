// Owners for the library's list and hash blocks, so that every path out of a
// caller frees them.
#pragma once

#include <utility>

#include "qlib/hash.h"
#include "qlib/list.h"

namespace qlib {

// Owns a list or hash block. Operations that add to it may move it, so they
// get the address of the owned pointer.
template <typename T, void (*Free)(T *)>
class Block {
public:
    explicit Block(T *block) : block_(block) {}
    Block(Block &&other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    Block &operator=(Block &&other) noexcept {
        if (this != &other) {
            Free(block_);
            block_ = std::exchange(other.block_, nullptr);
        }
        return *this;
    }
    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;
    ~Block() { Free(block_); }

    T *get() const { return block_; }
    T **address() { return &block_; }
    T *operator->() const { return block_; }
    explicit operator bool() const { return block_ != nullptr; }

private:
    T *block_;
};
using ListBlock = Block<QLIBSZLIST, QLIBCSzListFree>;
using HashBlock = Block<QLIBSZHASH, QLIBCSzHashFree>;

}  // namespace qlib
