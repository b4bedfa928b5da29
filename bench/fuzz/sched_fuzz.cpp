// libFuzzer target of the scheduler's readers of outside input: the job and task definition
// reader over arbitrary text, and every filter of the scheduler's records decoding arbitrary
// bytes (what is decoded, even part way, is released again).  Selected by the first byte;
// every input must be read or refused without an access outside it or a leak (for example:
// sched_fuzz -close_fd_mask=3 -max_total_time=60).
#include <rpc/rpc.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "brokd/sched.h"
#include "brokd/sched_utl.h"
#include "fuzz_root.h"

namespace {

// A host root of the target's own and the Linux path of the definition file in it.
const std::string &file_path() {
  // The initialiser runs once, on the first call, so the host root is set before any parser gets
  // the path. The string is never deleted, but the static pointer still reaches it, so a leak
  // check does not report it.
  static const std::string *path = [] {
    const char *dir = qlfuzz::scratch_dir("ql_sched_fuzz").c_str();
    setenv("QUILLON_HOST_ROOT", dir, 1);
    return new std::string(std::string(dir) + "/definitions.txt");
  }();
  return *path;
}

void read_jobs(const std::string &text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the parser opens the file. Truncation keeps the tail of a longer earlier input out of this
  // one.
  std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << text;
  uint32_t count = 0;
  sched_job_properties_t *jobs = nullptr;
  char **extra = nullptr;
  const int rc =
      sched_utl_parse_job_properties(nullptr, file_path().c_str(), &count, &jobs, &extra);
  // A refused text must leave the count at zero and both arrays null, as they were set above.
  if (rc != 0 && (count != 0 || jobs != nullptr || extra != nullptr)) abort();
  // Both releases also run after a refusal, with zero and null. They share one count, so neither
  // may change it for the other.
  sched_free_jobs(nullptr, count, &jobs);
  sched_utl_free_extra_job_infos(nullptr, count, &extra);
}

void read_tasks(const std::string &text) {
  std::ofstream(file_path(), std::ios::binary | std::ios::trunc) << text;
  uint32_t count = 0;
  sched_task_t *tasks = nullptr;
  // Here a refusal is checked by the array pointer alone.
  if (sched_utl_parse_task_properties(nullptr, file_path().c_str(), &count, &tasks) != 0 &&
      tasks != nullptr)
    abort();
  sched_free_tasks(nullptr, count, &tasks);
}

template <typename T>
void decode(const std::vector<uint8_t> &bytes, int (*filter)(XDR *, T *, ez_xdr_context_t)) {
  // Zeroed first, so that a decode stopping part way leaves null pointers, not garbage, in the
  // fields it never reached.
  T object{};
  XDR x;
  xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(bytes.data())),
                static_cast<u_int>(bytes.size()), XDR_DECODE);
  (void)filter(&x, &object, 0);
  xdr_destroy(&x);
  // The filter's result is ignored and the release always runs, since a failed decode may already
  // have allocated parts of the object.
  xdr_ez_free(&object, filter, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The selector byte must exist before it is read. An input of one byte goes on with an empty
  // body.
  if (size == 0) return 0;
  // Built with an explicit length, so NUL bytes in the input reach the definition file too.
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::vector<uint8_t> bytes(data + 1, data + size);
  // The modulus must equal the number of cases: byte 33 gives 33 % 31 = 2, the header request
  // filter. A new case needs a larger modulus, which also changes what saved inputs select.
  switch (data[0] % 31) {
    case 0:
      read_jobs(text);
      break;
    case 1:
      read_tasks(text);
      break;
    case 2:
      decode(bytes, xdr_sched_hdr_req_t);
      break;
    case 3:
      decode(bytes, xdr_sched_job_h_t);
      break;
    case 4:
      decode(bytes, xdr_sched_rjob_h_t);
      break;
    case 5:
      decode(bytes, xdr_sched_common_sched_t);
      break;
    case 6:
      decode(bytes, xdr_sched_schedule_t);
      break;
    case 7:
      decode(bytes, xdr_sched_notify_info_t);
      break;
    case 8:
      decode(bytes, xdr_sched_job_rw_properties_t);
      break;
    case 9:
      decode(bytes, xdr_sched_www_t);
      break;
    case 10:
      decode(bytes, xdr_sched_running_status_t);
      break;
    case 11:
      decode(bytes, xdr_sched_job_completion_info_t);
      break;
    case 12:
      decode(bytes, xdr_sched_job_ro_properties_t);
      break;
    case 13:
      decode(bytes, xdr_sched_job_properties_t);
      break;
    case 14:
      decode(bytes, xdr_sched_utc_hdr_t);
      break;
    case 15:
      decode(bytes, xdr_sched_job_rw_properties_utc_t);
      break;
    case 16:
      decode(bytes, xdr_sched_job_properties_utc_t);
      break;
    case 17:
      decode(bytes, xdr_sched_task_t);
      break;
    case 18:
      decode(bytes, xdr_sched_job_id_t);
      break;
    case 19:
      decode(bytes, xdr_sched_task_id_t);
      break;
    case 20:
      decode(bytes, xdr_sched_fixed_name_t);
      break;
    case 21:
      decode(bytes, xdr_sched_fixed_text_t);
      break;
    case 22:
      decode(bytes, xdr_sched_schedule_kind_t);
      break;
    case 23:
      decode(bytes, xdr_sched_mds_day_kind_t);
      break;
    case 24:
      decode(bytes, xdr_sched_mds_ordinal_t);
      break;
    case 25:
      decode(bytes, xdr_sched_mds_kind_t);
      break;
    case 26:
      decode(bytes, xdr_sched_mds_ord_kind_t);
      break;
    case 27:
      decode(bytes, xdr_sched_date_range_t);
      break;
    case 28:
      decode(bytes, xdr_sched_time_range_t);
      break;
    case 29:
      decode(bytes, xdr_sched_text_t);
      break;
    case 30:
      decode(bytes, xdr_sched_delivery_mask_t);
      break;
  }
  return 0;
}
