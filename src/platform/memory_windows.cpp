#include "platform/memory.h"

#include <windows.h>

std::uint64_t physical_memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) {
    return 0;
  }
  return status.ullTotalPhys;
}
