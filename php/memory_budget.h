// The memory that PHP's outputs in flight may hold together.
#pragma once

#include "php/byte_budget.h"

#include <cstddef>
#include <cstdint>

/// The memory that PHP output may hold in all while it waits for its
/// readers, on a machine with `memoryBytes` of memory: a sixteenth of it,
/// between 16 MiB and 128 MiB (128 MiB from 2 GiB of memory up).
std::size_t OutputMemoryLimit(std::uint64_t memoryBytes);

/// The first bytes of every output, which memory keeps without asking the
/// shared budget: a small page never waits for memory others hold, nor for
/// the disk.
const std::size_t kOutputMemoryReserve = 64 * 1024;

/// The budget of this process for PHP output in memory (OutputMemoryLimit of
/// this machine, each output's reserve kOutputMemoryReserve, until the server
/// sizes it): every answer in flight draws from it.
ByteBudget& OutputMemory();
