// The test for and termination of a process by id.
#include "ks/procutl.h"

#include "host/host_run.h"

extern "C" {

int procutl_exists(int pid) {
  if (pid <= 0) return 0;
  if (host_check_process_access(uint32_t(pid), HOST_PROCESS_READ_CONTROL)) return 1;
  // A process that refuses to be opened still exists.
  return host_get_last_error() == NT_ERROR_ACCESS_DENIED ? 1 : 0;
}

int procutl_terminate(int pid) {
  if (pid <= 0) return 1;
  return host_terminate_process_id(uint32_t(pid), 0) ? 0 : 1;
}

}  // extern "C"
