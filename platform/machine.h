// What the machine the server runs on has to offer.
#pragma once

#include <cstddef>
#include <cstdint>

/// Processors the system runs this process on; at least 1.
unsigned ProcessorCount();

/// Bytes of physical memory; 0 when the system does not say.
std::uint64_t PhysicalMemoryBytes();

/// Blocks of `fromBytes` or more are taken from the system and given back to
/// it when freed, so that what a burst of large answers took does not stay
/// with the process afterwards. (The C library on Linux otherwise keeps such
/// blocks in its heap once the first has been freed; Windows's heap gives
/// large blocks back by itself.)
void ReturnLargeBlocksToTheSystem(std::size_t fromBytes);
