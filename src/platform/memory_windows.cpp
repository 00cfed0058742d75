#include "platform/memory.h"

#include <windows.h>

#include <new>

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return 0;
  }
  return status.ullTotalPhys;
}

// A process in a job object may be held to a memory limit of its own or
// one for the whole job; either is the group's limit.
memory_limits process_memory_limits() {
  memory_limits limits;
  limits.physical = physical_memory();
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                nullptr)) {
    DWORD flags = job.BasicLimitInformation.LimitFlags;
    if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) {
      limits.group = job.ProcessMemoryLimit;
    }
    if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) &&
        (limits.group == 0 || job.JobMemoryLimit < limits.group)) {
      limits.group = job.JobMemoryLimit;
    }
  }
  return limits;
}

std::uint64_t cgroup_memory_limit(const std::filesystem::path&, const std::filesystem::path&) {
  return 0;
}

// The Windows heap keeps freed blocks for reuse as it is.
void keep_freed_memory() {}

// Committed pages of their own, zero-filled by the system. Large pages need
// a privilege that ordinary users lack, so these are ordinary pages.
void* allocate_large(std::size_t bytes) {
  void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

void release_large(void* block, std::size_t) {
  VirtualFree(block, 0, MEM_RELEASE);
}
