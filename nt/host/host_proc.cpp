// Processes: handles for queries and the basic information, from /proc.
#include "host/host_proc.h"

#include <mutex>
#include <new>
#include <string>
#include <unordered_map>

#include "host/host_obns.h"
#include "host_io_priv.h"

namespace {

struct Process {
  uint32_t pid;
  uint32_t parent;
  uint32_t access;
};

struct HostProcTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, Process> open;
  uintptr_t next = 4;  // handle values are never reused within the process
};

// Never destroyed, so that a handle closed while the process exits finds its table.
HostProcTable &host_proc_table() {
  alignas(HostProcTable) static unsigned char storage[sizeof(HostProcTable)];
  static HostProcTable *t = new (storage) HostProcTable;
  return *t;
}

// The parent of `pid` from /proc/<pid>/stat: "pid (comm) state ppid ...", where comm may hold
// spaces and parentheses, so the fields are counted from the last ")".  False when no process
// has that id.
bool host_proc_parent_of(uint32_t pid, uint32_t *parent) {
  if (pid == 0) return false;
  std::string stat;
  if (!nthost::read_text("/proc/" + std::to_string(pid) + "/stat", &stat, 64 * 1024)) return false;
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return false;
  // ") S 1234 ..."
  size_t pos = stat.find(' ', close + 2);
  if (pos == std::string::npos) return false;
  uint64_t value = 0;
  size_t digits = 0;
  for (++pos; pos < stat.size() && stat[pos] >= '0' && stat[pos] <= '9'; ++pos, ++digits) {
    value = value * 10 + uint64_t(stat[pos] - '0');
    if (value > UINT32_MAX) return false;
  }
  if (digits == 0) return false;
  *parent = uint32_t(value);
  return true;
}

host_process_t open_process(uint32_t access, uint32_t pid) {
  uint32_t parent = 0;
  if (!host_proc_parent_of(pid, &parent)) {
    host_set_last_error(NT_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HostProcTable &t = host_proc_table();
  std::lock_guard<std::mutex> hold(t.lock);
  uintptr_t value = t.next;
  t.open.emplace(value, Process{pid, parent, access});
  t.next += 4;
  return reinterpret_cast<host_process_t>(value);
}

}  // namespace

host_process_t host_open_process(uint32_t access, bool /*inherit*/, uint32_t pid) {
  return host_no_throw(host_process_t(nullptr), [&] { return open_process(access, pid); });
}

uint32_t host_nt_query_process_basic_information(host_process_t process,
                                                 host_process_basic_information_t *out) {
  HostProcTable &t = host_proc_table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.open.find(reinterpret_cast<uintptr_t>(process));
  if (it == t.open.end()) return HOST_STATUS_INVALID_HANDLE;
  const Process &p = it->second;
  if (!(p.access & (HOST_PROCESS_QUERY_INFORMATION | HOST_PROCESS_QUERY_LIMITED_INFORMATION)))
    return HOST_STATUS_ACCESS_DENIED;
  if (!out) return HOST_STATUS_INVALID_PARAMETER;
  out->unique_process_id = p.pid;
  out->inherited_from_unique_process_id = p.parent;
  return HOST_STATUS_SUCCESS;
}

bool host_close_process_handle(host_process_t process) {
  HostProcTable &t = host_proc_table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (t.open.erase(reinterpret_cast<uintptr_t>(process)) == 0) {
    host_set_last_error(NT_ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}
