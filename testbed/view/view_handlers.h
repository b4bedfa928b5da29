// Private to testbed/view: what the procedure handlers share over the model.
#ifndef QL_TESTBED_VIEW_VIEW_HANDLERS_H
#define QL_TESTBED_VIEW_VIEW_HANDLERS_H

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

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

// A file status in the form of the reply's level.
inline void set_vstat(view_vstat_t *out, const view_vstat_t &in) { *out = in; }
inline void set_vstat(view_vstat_v8_t *out, const view_vstat_t &in) { *out = narrow(in); }

template <class Rep>
int32_t &header_status(Rep &p) {
  if constexpr (std::is_same_v<Rep, view_hdr_reply_t>)
    return p.status;
  else
    return p.hdr.status;
}

// The object of a request's handle, or nullptr with status 1052 in the reply.
template <class Rep>
ViewObject *found(View &v, const view_fhandle_t &fh, Rep &p) {
  ViewObject *o = ViewModel::object(v, fh);
  if (o == nullptr) header_status(p) = TBS_ST_ENOENT;
  return o;
}

// The packed records of a directory read or an inventory: a 64 KiB buffer of the serving
// thread (it must outlive the handler until the reply is encoded), filled while records fit.
class Packed {
 public:
  Packed() { buf().assign(kBytes, 0); }
  // Room for the next record of `size` bytes, or nullptr when it does not fit.
  char *add(uint32_t size) {
    if (at_ + size > buf().size()) return nullptr;
    char *x = buf().data() + at_;
    at_ += size;
    return x;
  }
  // The records as the reply's buffer, the last of them sent.
  template <class Rep>
  void reply(Rep &p) const {
    p.buf = buf().data();
    p.buf_size = uint32_t(buf().size());
    p.nbytes = at_;
    p.eof = TRUE;
  }

 private:
  static constexpr size_t kBytes = 65536;
  static std::vector<char> &buf() {
    static thread_local std::vector<char> b;
    return b;
  }
  uint32_t at_ = 0;
};

// A directory read: the entries of the directory `dir_fh` after offset `from`, each written by
// `write(x, entry, name length, size)` into a record of `size_of(name length)` bytes at x,
// while the records fit.
template <class Rep, class SizeOf, class Write>
void read_dir(View &v, const view_fhandle_t &dir_fh, uint32_t from, Rep &p, SizeOf size_of,
              Write write) {
  ViewObject *dir = found(v, dir_fh, p);
  if (dir == nullptr) return;
  Packed out;
  for (const ViewEntry &e : dir->entries) {
    if (uint32_t(e.offset) <= from) continue;
    const uint32_t n = uint32_t(e.name.size());
    const uint32_t size = size_of(n);
    char *x = out.add(size);
    if (x == nullptr) break;
    write(x, e, n, size);
  }
  out.reply(p);
}

}  // namespace testbed::viewsrv

#endif
