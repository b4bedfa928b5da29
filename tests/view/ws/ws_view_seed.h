// Test support of the driverless lookups: view 1 of the stand-in view server seeded with two
// VOBs ("v", replica 1, and "w", replica 2) that the VOB-prefix seam finds by the first
// component of a pathname, and a workspace handle rooted at C:\ws on that view.
#ifndef QL_TESTS_VIEW_WS_WS_VIEW_SEED_H
#define QL_TESTS_VIEW_WS_WS_VIEW_SEED_H

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "nt/unixemu.h"
#include "view/ws/ws.h"
#include "view_calls.h"
#include "view_fixture.h"

namespace wsseed {

// What the internal errors logged under the host root `root`.
inline std::string event_log_at(const std::string &root) {
  std::string all;
  const std::string dir = root + "/eventlog";
  if (!std::filesystem::exists(dir)) return all;
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    all += qltest::read_file(entry.path().string());
  return all;
}

using viewtest::Servers;
using viewtest::view_uuid;

inline view_fhandle_t fh(int n) {
  view_fhandle_t f{};
  f.oid = view_uuid(200 + n);
  f.words[1] = uint32_t(n);
  return f;
}

inline bool same(const view_fhandle_t &a, const view_fhandle_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

inline view_vstat_t vst(int32_t mtype, uint32_t type = 1) {
  view_vstat_t v{};
  v.mtype = mtype;
  v.fstat.type = type;
  v.obj_time.tv_sec = 1234;
  const tbs_uuid_t u = view_uuid(300 + mtype);
  tbs_uuid_to_oid(&u, &v.obj_oid);
  return v;
}

inline tbs_uuid_t replica(int n) { return view_uuid(400 + n); }

// VOB "v" (replica 1) and "w" (replica 2) by the first component of a pathname.
inline tbs_status_t two_vobs(const char *pname, size_t tag_size, char *tag,
                             tbs_uuid_t *family, tbs_uuid_t *rep, size_t, char *host, size_t,
                             char *path, size_t, char *local, size_t rest_size, char *rest) {
  std::string p = pname;
  while (!p.empty() && (p[0] == '\\' || p[0] == '/')) p.erase(0, 1);
  const size_t cut = p.find_first_of("/\\");
  const std::string first = p.substr(0, cut);
  if (first != "v" && first != "w") return TBS_ST_ENOENT;
  const int n = first == "v" ? 1 : 2;
  std::snprintf(tag, tag_size, "\\%s", first.c_str());
  *family = view_uuid(500 + n);
  *rep = replica(n);
  host[0] = path[0] = local[0] = '\0';
  std::snprintf(rest, rest_size, "%s", cut == std::string::npos ? "" : p.substr(cut + 1).c_str());
  return 0;
}

inline bool write_win(const std::string &win, const std::string &text) {
  FILE *f = unix_nt_fopen(win.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return unix_nt_fclose(f) == 0 && ok;
}

// The view.dat of a workspace at `root` of view n, whose workspace oid is n.
inline bool write_view_dat(const std::string &root, int n) {
  char oid[40], uuid[40];
  const tbs_uuid_t u = view_uuid(n);
  tbs_oid_t o{};
  o.time_low = uint32_t(n);
  return write_win(root + "\\view.dat", std::string("ws_oid:") + tbs_oid_to_dstr(&o, oid) +
                                             " view_uuid:" + tbs_uuid_to_dstr(&u, uuid));
}

// View 1: VOB v's root 1 holds file 2, directory 3 (with "leaf" 4), links "lnk" -> sub\leaf,
// "abs" -> \x, "l1" <-> "l2", "long" (1000 bytes) and the hijacked file "hij" 9;
// VOB w's root 20 holds "f2" 21.
inline void seed(Servers &s) {
  testbed::ViewFixture f(s.a.model());
  f.on(view_uuid(1))
      .dir(fh(1), {})
      .file(fh(1), "file", fh(2), vst(8))
      .file(fh(1), "sub", fh(3), vst(3, 2))
      .file(fh(3), "leaf", fh(4), vst(8))
      .file(fh(1), "lnk", fh(5), vst(7, 5))
      .text(fh(5), "link", "sub\\leaf")
      .file(fh(1), "abs", fh(6), vst(7, 5))
      .text(fh(6), "link", "\\x")
      .file(fh(1), "l1", fh(7), vst(7, 5))
      .text(fh(7), "link", "l2\\x")
      .file(fh(1), "l2", fh(8), vst(7, 5))
      .text(fh(8), "link", "l1\\x")
      .file(fh(1), "hij", fh(9), vst(8))
      .file(fh(1), "long", fh(10), vst(7, 5))
      .text(fh(10), "link", std::string(1000, 'a'))
      .dir(fh(20), {})
      .file(fh(20), "f2", fh(21), vst(8));
  testbed::View &v = f.current();
  v.replica_roots = {{replica(1), fh(1)}, {replica(2), fh(20)}};
  for (testbed::ViewObject &o : v.objects)
    if (wsseed::same(o.fhandle, fh(1)) ||
        wsseed::same(o.fhandle, fh(20)))
      o.vstat.mtype = 3;
  testbed::ViewLoaded l;
  l.dir_pathname = "v";
  l.name = "hij";
  l.modified.check_needed = 0;
  l.modified.modified = 1;
  l.modified.flags = 0x4;
  v.snap.loaded.push_back(l);
}
inline void handle(ws_handle_t *w) {
  std::memset(w, 0, sizeof *w);
  std::strcpy(w->root_pname, "C:\\ws");
  w->view_uuid = view_uuid(1);
  w->view = viewtest::open_a(1);
  w->web_view_known = 1;
  w->uses_slinks_known = 1;
}

}  // namespace wsseed

#endif
