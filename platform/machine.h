// What the machine the server runs on has to offer.
#pragma once

#include <cstdint>

/// Processors the system runs this process on; at least 1.
unsigned ProcessorCount();

/// Bytes of physical memory; 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();
