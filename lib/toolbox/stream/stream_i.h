#pragma once
// What a concrete stream supplies: its structure begins with a `Stream` whose vtable holds the
// nine operations; the vtable pointer also tells the kinds apart.

#include "stream.h"

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    bool (*delete_and_insert
    )(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};
