// What a test of the object layer's reads looks at on the road of a request: the procedures
// hostA's database stand-in received, whether they lie in one read's start and commit, a
// facility traced for a while, and a handle whose next outermost read reaches the server.
#ifndef QL_TESTS_VOB_OBJECT_READ_FRAME_FIXTURE_H
#define QL_TESTS_VOB_OBJECT_READ_FRAME_FIXTURE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ks/imsg.h"
#include "obj_fixture.h"
#include "vob/session/map_cache.h"
#include "vob/session/map_modes.h"

namespace readtest {

using vobtest::Servers;

// The procedures sent since the requests were last cleared.
inline std::vector<uint32_t> sent(Servers &s) {
  std::vector<uint32_t> out;
  for (const auto &q : s.db.server().requests()) out.push_back(q.proc);
  return out;
}
inline size_t count_of(const std::vector<uint32_t> &procs, uint32_t proc) {
  return size_t(std::count(procs.begin(), procs.end(), proc));
}
inline std::string text_of(const std::vector<uint32_t> &procs) {
  std::string t;
  for (uint32_t p : procs) t += " " + std::to_string(p);
  return t;
}
// Whether the procedures lie inside one start (322) and commit (80) of a read.  The session
// core asks the server to start a read only when its facts of the VOB are stale (fresh()).
inline bool one_pair(const std::vector<uint32_t> &procs) {
  return procs.size() >= 2 && procs.front() == 322 && procs.back() == 80 &&
         count_of(procs, 322) == 1 && count_of(procs, 80) == 1 && count_of(procs, 81) == 0;
}

// What the library prints on either stream while it lives.
class Capture {
 public:
  Capture() {
    imsg_get_redirect_info(&out_, &out_data_, &err_, &err_data_);
    imsg_redirect_output(&Capture::append, this, &Capture::append, this);
  }
  ~Capture() { imsg_redirect_output(out_, out_data_, err_, err_data_); }
  Capture(const Capture &) = delete;
  Capture &operator=(const Capture &) = delete;
  std::string take() {
    std::string t;
    t.swap(text_);
    return t;
  }

 private:
  static int append(void *data, const char *text) {
    static_cast<Capture *>(data)->text_ += text;
    return 0;
  }
  std::string text_;
  imsg_append_proc_t out_ = nullptr, err_ = nullptr;
  void *out_data_ = nullptr, *err_data_ = nullptr;
};

// Traces `subsystem` at `level` while it lives (0: nothing traced).
class Traced {
 public:
  Traced(const char *subsystem, int level) {
    imsg_set_trace_subsys(subsystem);
    imsg_set_trace_verbosity(level);
  }
  ~Traced() { imsg_set_trace_verbosity(0); }
  Traced(const Traced &) = delete;
  Traced &operator=(const Traced &) = delete;
};

// Marks the handle's facts of the VOB stale, so that its next outermost read is started and
// committed at the server, and clears the requests seen so far.
inline void fresh(Servers &s, vobh_t h) {
  h->vob_info_stale = 1;
  s.db.server().clear_requests();
}

// A registered handle `h` (NULL passes through) with its caches on or off, opened by a first
// read, then fresh().
inline vobh_t read_handle(Servers &s, vobh_t h, bool caches) {
  if (h == nullptr) return nullptr;
  (void)map_all_cache_action(h, caches ? VOB_CACHE_ENABLE : VOB_CACHE_DISABLE, 0);
  int flag = 0;
  (void)map_is_replicated(h, &flag);
  fresh(s, h);
  return h;
}

}  // namespace readtest

#endif
