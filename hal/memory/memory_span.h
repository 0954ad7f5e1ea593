#pragma once
// Where the heap lives: after the zero-initialised data up to the main stack on the device, a
// block of the same size in the simulation. One implementation per build.

#include "memory.h"

KoviHalMemoryRegion kovi_hal_memory_heap_span();
