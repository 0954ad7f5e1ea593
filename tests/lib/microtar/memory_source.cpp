#include "memory_source.h"

#include <algorithm>
#include <cstring>

const mtar_ops_t MemorySource::ops = {
    &MemorySource::read,
    &MemorySource::write,
    &MemorySource::seek,
    &MemorySource::close,
};

// Like a file: a read past the end delivers what there is, and the walker sees a short count.
int MemorySource::read(void* stream, void* data, unsigned size) {
    auto* self = static_cast<MemorySource*>(stream);
    const size_t available =
        self->position_ < self->bytes_.size() ? self->bytes_.size() - self->position_ : 0;
    const size_t count = std::min<size_t>(size, available);
    std::memcpy(data, self->bytes_.data() + self->position_, count);
    self->position_ += count;
    return static_cast<int>(count);
}

int MemorySource::write(void* stream, const void* data, unsigned size) {
    auto* self = static_cast<MemorySource*>(stream);
    const size_t room =
        self->write_limit_ > self->position_ ? self->write_limit_ - self->position_ : 0;
    const size_t count = std::min<size_t>(size, room);
    if (self->bytes_.size() < self->position_ + count) {
        self->bytes_.resize(self->position_ + count);
    }
    std::memcpy(self->bytes_.data() + self->position_, data, count);
    self->position_ += count;
    return static_cast<int>(count);
}

// Like a file: seeking past the end is allowed, reading there is not.
int MemorySource::seek(void* stream, unsigned offset) {
    auto* self = static_cast<MemorySource*>(stream);
    if (self->fail_seeks_) {
        return MTAR_ESEEKFAIL;
    }
    if (offset < self->position_ && offset != 0) {
        self->backward_seeks_++;
    }
    self->position_ = offset;
    return MTAR_ESUCCESS;
}

int MemorySource::close(void* stream) {
    static_cast<MemorySource*>(stream)->closed_ = true;
    return MTAR_ESUCCESS;
}
