// Private to testbed/view: what the procedure handlers share over the model.
#ifndef QL_TESTBED_VIEW_VIEW_HANDLERS_H
#define QL_TESTBED_VIEW_VIEW_HANDLERS_H

#include <cstring>
#include <string>

#include "testbed/view/view_model.h"

namespace testbed::viewsrv {

inline view_vstat_v8_t narrow(const view_vstat_t &in) {
  view_vstat_v8_t out{};
  out.fstat = in.fstat;
  out.mtype = in.mtype;
  out.elem_oid = in.elem_oid;
  out.obj_oid = in.obj_oid;
  out.obj_time = in.obj_time;
  return out;
}

inline bool same(const view_fhandle_t &a, const view_fhandle_t &b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The entry `name` of the directory `dir`, or nullptr.
inline ViewEntry *entry(ViewObject &dir, const std::string &name) {
  for (ViewEntry &e : dir.entries)
    if (e.name == name) return &e;
  return nullptr;
}

// Makes an object of the view (file handle and oids from the view's counter) with `type`.
inline ViewObject &make_object(View &v, uint32_t type) {
  ViewObject o;
  const uint32_t n = v.next_object++;
  o.fhandle.oid = v.uuid;
  o.fhandle.words[0] = 0x5000u + n;
  o.vstat.fstat.type = type;
  o.vstat.fstat.usid = CREDUTL_SID_NOBODY;
  o.vstat.fstat.gsid = CREDUTL_SID_NOBODY;
  std::memcpy(&o.vstat.obj_oid, &o.fhandle, sizeof o.vstat.obj_oid);
  o.vstat.obj_oid.node[5] ^= uint8_t(n);
  v.objects.push_back(o);
  return v.objects.back();
}

inline std::string text_of(const ViewObject &o, const std::string &key) {
  auto it = o.texts.find(key);
  return it == o.texts.end() ? std::string() : it->second;
}

inline char *c(const std::string &s) { return const_cast<char *>(s.c_str()); }

}  // namespace testbed::viewsrv

#endif
