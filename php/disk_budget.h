// The disk that PHP's outputs in flight may fill together.
#pragma once

#include "php/byte_budget.h"

#include <cstdint>

/// What PHP output may hold in scratch files in all, when their folder has
/// `freeBytes` free: a quarter of it, between 64 MiB and 16 GiB. The floor
/// lets a disk that says nothing (0) or is nearly full still take a large
/// answer; its writes then fail as they would without a budget.
std::uint64_t OutputDiskLimit(std::uint64_t freeBytes);

/// The budget of this process for PHP output on disk: OutputDiskLimit of the
/// scratch folder's free space when it is first asked for, until the server
/// sizes it from its bounds.
ByteBudget& OutputDisk();
