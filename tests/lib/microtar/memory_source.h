#pragma once

// A byte source in memory for the walker and the writer, which records how it was used.

#include <cstdint>
#include <vector>

#include "microtar.h"

class MemorySource {
  public:
    MemorySource() = default;
    explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

    static const mtar_ops_t ops;

    std::vector<uint8_t>& bytes() { return bytes_; }
    // Seeks that went backwards to anywhere but the start.
    int backward_seeks() const { return backward_seeks_; }
    bool closed() const { return closed_; }
    // Makes the next seek, or every write from `after_bytes` written on, fail.
    void fail_seeks() { fail_seeks_ = true; }
    void fail_writes_after(size_t after_bytes) { write_limit_ = after_bytes; }

  private:
    static int read(void* stream, void* data, unsigned size);
    static int write(void* stream, const void* data, unsigned size);
    static int seek(void* stream, unsigned offset);
    static int close(void* stream);

    std::vector<uint8_t> bytes_;
    size_t position_ = 0;
    int backward_seeks_ = 0;
    bool closed_ = false;
    bool fail_seeks_ = false;
    size_t write_limit_ = SIZE_MAX;
};
