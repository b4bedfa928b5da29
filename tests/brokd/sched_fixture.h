// Test support of the scheduler tests: a stand-in broker with its scheduler on this host and
// on "hostA", started inside a child process (broker handles are cached per process and the
// stand-ins serve from threads, so nothing of them may live in the test process).
#ifndef QL_TESTS_BROKD_SCHED_FIXTURE_H
#define QL_TESTS_BROKD_SCHED_FIXTURE_H

#include <rpc/rpc.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <functional>
#include <memory>
#include <string>

#include "brokd/sched.h"
#include "host_fixture.h"
#include "ks/sysutl.h"
#include "nt/ntregy.h"
#include "testbed/brokd/brokd_standin.h"
#include "testbed/brokd/sched_standin.h"

namespace qltest {

class SchedTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    me_ = sysutl_myhostname();
    host().write_file("etc/hosts", "127.0.0.1 " + me_ + "\n127.0.1.1 hostA\n");
    host().write_file("drive_c/P/bin/brokd_server.exe", "");
    host().write_file("drive_c/P/var/config/.keep", "");
  }
  // Runs body in a child with the stand-ins started there; a leak of the body fails it.
  ChildResult child(const std::function<int()> &body) {
    return run_child([&] {
      CHILD_CHECK_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, "C:\\P", nullptr), 0);
      CHILD_CHECK(testbed::start_broker_pair(local_, remote_, "127.0.1.1"));
      CHILD_CHECK(testbed::publish_brokd(host().path(), local_->port()));
      sched_ = std::make_unique<testbed::Sched>(*local_);
      remote_sched_ = std::make_unique<testbed::Sched>(*remote_);
      const int rc = body();
#if defined(__SANITIZE_ADDRESS__)
      // The child ends with _exit: what the body leaked is looked for here.
      if (rc == 0 && __lsan_do_recoverable_leak_check() != 0) return 99;
#endif
      return rc;
    });
  }
  // The request header and the bytes after it of the last request of `proc`; the caller frees
  // the header with free_hdr.
  static bool last_request(testbed::Brokd &b, uint32_t proc, sched_hdr_req_t *hdr,
                           testbed::Bytes *rest) {
    const auto reqs = b.requests_of(proc);
    if (reqs.empty()) return false;
    const testbed::Bytes &args = reqs.back().args;
    XDR x;
    xdrmem_create(&x, const_cast<char *>(reinterpret_cast<const char *>(args.data())),
                  static_cast<u_int>(args.size()), XDR_DECODE);
    const bool ok = xdr_sched_hdr_req_t(&x, hdr, 0) != 0;
    const u_int pos = xdr_getpos(&x);
    xdr_destroy(&x);
    if (rest != nullptr) rest->assign(args.begin() + pos, args.end());
    return ok;
  }
  static void free_hdr(sched_hdr_req_t *hdr) {
    xdr_ez_free(hdr, xdr_sched_hdr_req_t, 0);
  }
  // A valid daily job of `task` (the texts stay the caller's).
  static sched_job_rw_properties_t daily(const char *name, uint32_t task) {
    sched_job_rw_properties_t p{};
    p.name = const_cast<char *>(name);
    p.schedule.kind = SCHED_KIND_DAILY;
    p.schedule.u.daily.common = {SCHED_NOW, 0, SCHED_TIME_NOT_SET, SCHED_DEFAULT_LAST_START_TIME,
                                 0};
    p.schedule.u.daily.frequency = 1;
    p.task_id = task;
    return p;
  }

  std::string me_;
  std::unique_ptr<testbed::Brokd> local_, remote_;
  std::unique_ptr<testbed::Sched> sched_, remote_sched_;
};

}  // namespace qltest

#endif
