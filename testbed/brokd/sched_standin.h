// The scheduler behind the stand-in location broker: its procedures (36 to 56, 58, 59 and 68
// to 70) over in-memory jobs and tasks, a classic ACL, application permissions, change
// counters and a clock.  A test attaches it to a started or unstarted testbed::Brokd, scripts what
// runs of its jobs look like and what any procedure answers, and reads back what it holds. Requests
// are recorded by the broker's stand-in framework (Brokd::requests_of).
#ifndef QL_TESTBED_BROKD_SCHED_STANDIN_H
#define QL_TESTBED_BROKD_SCHED_STANDIN_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "brokd/sched.h"
#include "testbed/brokd/brokd_standin.h"

namespace testbed {

class Sched {
 public:
  // Attaches the procedures to `brokd`, which must outlive this object.
  explicit Sched(Brokd &brokd);
  ~Sched();
  Sched(const Sched &) = delete;
  Sched &operator=(const Sched &) = delete;

  // The contact procedure answers this status and, when it is 0, this server version (1).
  void set_contact(uint32_t version, int32_t status = 0);
  // Every later call of `proc` answers `status` with no optional values (0 clears it).
  void set_status(uint32_t proc, int32_t status);
  // Job creation and property changes (41, 45, 68, 70) answer 1072 with this mask (0 clears).
  void set_problems(uint32_t mask);
  // The next `count` property reads (44) answer `status`.
  void fail_reads(int count, int32_t status);
  // The scheduler's clock (sched_get_time, run start times).
  void set_time(int64_t now);
  // Application permissions: the names of the permission bits, the generic map, and the bits
  // the caller holds (sched_check_acc answers 1063 for any other bit).
  void set_app_perms(std::vector<std::pair<std::string, uint32_t>> names, uint32_t read,
                     uint32_t change, uint32_t execute, uint32_t full, uint32_t granted);

  // One state of a job's run, as a property read sees it: started 0 is not started; ended 0
  // is still running.
  struct RunState {
    int64_t started = 0;
    int64_t ended = 0;
    uint32_t exit_status = 0;
    std::string messages;
  };
  // Each job created from now on goes through these states, one per property read; the last
  // state stays.
  void script_run(std::vector<RunState> states);

  uint32_t add_task(uint32_t id, const std::string &name, const std::string &pathname,
                    const std::string &ui_info = {});
  // A job with a copy of `props`; returns its id.
  uint32_t add_job(const sched_job_rw_properties_t &props);

  // The entries of the ACL the scheduler holds (empty at the start).
  int acl_entries() const;

  size_t job_count() const;
  bool has_job(const std::string &name) const;
  // The ids of the jobs deleted so far, and the flags their deletes carried.
  std::vector<std::pair<uint32_t, int32_t>> deleted() const;

 private:
  struct Job;
  Answer handle(uint32_t proc, const Request &request);

  mutable std::mutex lock_;
  uint32_t version_ = SCHED_PROTOCOL_VERSION;
  int32_t contact_status_ = 0;
  std::map<uint32_t, int32_t> statuses_;
  uint32_t problems_ = 0;
  int reads_to_fail_ = 0;
  int32_t read_status_ = 0;
  int64_t now_ = 1700000000;
  std::vector<std::pair<std::string, uint32_t>> perm_names_;
  uint32_t map_[4] = {0, 0, 0, 0};
  uint32_t granted_ = ~0u;
  std::vector<RunState> script_;
  struct Task {
    std::string name, pathname, ui_info;
  };
  std::map<uint32_t, Task> tasks_;
  std::map<uint32_t, std::unique_ptr<Job>> jobs_;
  uint32_t next_id_ = 1;
  uint32_t changes_ = 0;
  uint32_t seen_changes_ = 0;
  std::vector<std::pair<uint32_t, int32_t>> deleted_;
  tbs_acl_h_t acl_ = nullptr;
};

}  // namespace testbed

#endif
