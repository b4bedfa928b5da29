// Test support of the view client's procedure tests: view 1 of hostA seeded with a root
// directory holding a file "a" and a link "l", owned by the server host's user 5000.
#ifndef QL_TESTS_VIEW_CLNT_VIEW_SEED_H
#define QL_TESTS_VIEW_CLNT_VIEW_SEED_H

#include <cstring>

#include "view_fixture.h"

namespace viewtest::seeded {

inline view_fhandle_t fh(int n) {
  view_fhandle_t f{};
  f.oid = view_uuid(1);
  f.words[0] = uint32_t(n);
  return f;
}

inline const view_fhandle_t kRoot = fh(1), kFile = fh(2), kLink = fh(3);
inline constexpr view_name_state_t kMissingState = 0x21;

inline tbs_oid_t oid(int n) {
  tbs_oid_t o{};
  const tbs_uuid_t u = view_uuid(40 + n);
  std::memcpy(&o, &u, sizeof o);
  return o;
}

// The file status of the stand-in's objects: owned by the server host's user 5000 (which its
// credentials mapper maps to this process's user), further oid and time set.
inline view_vstat_t server_vstat(int n) {
  view_vstat_t v{};
  v.fstat.type = 1;
  v.fstat.size = 100 + n;
  credutl_str_to_sid("UNIX:UID-5000", &v.fstat.usid);
  credutl_str_to_sid("UNIX:GID-6000", &v.fstat.gsid);
  v.obj_oid = oid(n);
  v.elem_oid = oid(10 + n);
  v.obj_time = {1000 + n, 0};
  v.further_oid = oid(20 + n);
  v.further_time = {2000 + n, 5};
  return v;
}

// View 1 of hostA with a root directory holding "a" (a file) and "l" (a link).
inline void seed(Servers &s, uint32_t protocol = 9) {
  testbed::ViewFixture f(s.a.model());
  f.view(view_uuid(1), host_path(1)).protocol(protocol).dir(kRoot, {});
  f.file(kRoot, "a", kFile, server_vstat(2)).file(kRoot, "l", kLink, server_vstat(3));
  f.text(kLink, "link", "\\target").text(kFile, "cltxt", "\\vws\\ct\\a");
  f.text(kFile, "gpath1", "\\dir\\a").text(kFile, "gpath2", "\\\\hostA\\vws\\a");
  f.text(kFile, "rule", "main");
  testbed::View &v = f.current();
  testbed::ViewObject *root = testbed::ViewModel::object(v, kRoot);
  root->missing_state = kMissingState;
  root->name_state = 0x33;
  root->vstat = server_vstat(1);
  testbed::ViewModel::object(v, kFile)->word = 7;
  testbed::ViewModel::object(v, kFile)->name_state = 0x80;
}

inline view_clnt_handle_t *open1(int use_tcp = 1) {
  const tbs_uuid_t u = view_uuid(1);
  view_clnt_handle_t *h = nullptr;
  if (view_get_handle_config("\\\\a\\v", "hostA", host_path(1).c_str(), &u, use_tcp, &h) != 0)
    return nullptr;
  return h;
}

}  // namespace viewtest::seeded

#endif
