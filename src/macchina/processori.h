// How many CPUs this process may use: its affinity mask, capped by its cgroup's CPU quota.
#pragma once

#include <cstdint>
#include <string>

namespace classificatore {

// The CPUs this process may run on: its affinity mask, capped by its cgroup's CPU quota.
int32_t processori_utilizzabili();

// The CPUs the cgroup v2 hierarchy lets this process use, rounded up: the least quota in
// cpu.max of its cgroup (the "0::" line of `file_cgroup`) and of every cgroup above it, under
// `radice`; 0 when none is set or none can be read. A level whose cpu.max is missing or
// malformed limits nothing.
int32_t quota_del_cgroup(const std::string& radice = "/sys/fs/cgroup",
                         const std::string& file_cgroup = "/proc/self/cgroup");

}  // namespace classificatore
