#pragma once

#include "platform/Expected.h"

#include <QString>

#include <cstdint>

// The process's limit on open files. Desktop sessions start programs with a soft limit
// of 1,024 under a far higher hard limit; a process that serves loopback connections (and
// the libraries under it, which need descriptors of their own for pipes and wake-ups)
// should not fail at the first thousand, so it raises its soft limit to the hard one.
namespace OpenFileLimit {

struct Limits {
    std::uint64_t soft = 0;
    std::uint64_t hard = 0;  // "unlimited" is reported as UINT64_MAX
    friend bool operator==(const Limits&, const Limits&) = default;
};

Expected<Limits, QString> current();
// Sets the soft limit to the hard one and returns the limits now in force. A hard limit
// of "unlimited" is capped at what the kernel allows for one process (nr_open).
Expected<Limits, QString> raiseSoftToHard();

}  // namespace OpenFileLimit
