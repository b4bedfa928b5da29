/*
 * Answers command blocks out of an in-memory model of views, objects and audit and cache state. A
 * request passes from the driver to handle(), which first uses up any scripted answer for its code
 * and otherwise runs that command's case. A case finds its pathnames, record and texts through
 * handles in the block or the record, changes or reads the model, and copies results into the
 * buffers the client sent, whose sizes stay as they came. One lock covers the model and the
 * scripts for the whole of a request.
 */
#include "testbed/dezo_views.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "nt/nterrors.h"

namespace testbed {
namespace {

// Goes back as the block's result word, so the call's Win32 status stays 0 when a name is not
// held.
constexpr uint32_t kNoEnt = 1052;

// The buffer a handle names in the request; empty when it came without one.
std::vector<uint8_t> &buffer(DezoCall &call, uint32_t handle) {
  // Cleared at each call, so bytes written through an earlier reference cannot show up as a later
  // request's data. Two missing handles give the same vector.
  static thread_local std::vector<uint8_t> none;
  none.clear();
  auto it = call.buffers.find(handle);
  return it != call.buffers.end() ? it->second : none;
}

// Word 9 of the block is the handle of the command's data buffer, not its bytes.
std::vector<uint8_t> &data(DezoCall &call) { return buffer(call, call.block[9]); }

// Words 2 and 3 are the first pathname's handle and length; a length beyond the buffer is cut to
// what arrived.
std::string pname1(DezoCall &call) {
  auto &b = buffer(call, call.block[2]);
  return std::string(reinterpret_cast<const char *>(b.data()),
                     std::min<size_t>(call.block[3], b.size()));
}

std::string pname2(DezoCall &call) {
  auto &b = buffer(call, call.block[5]);
  return std::string(reinterpret_cast<const char *>(b.data()),
                     std::min<size_t>(call.block[6], b.size()));
}

// Copies into a buffer as much as it holds.
void put(std::vector<uint8_t> &b, const void *src, size_t n) {
  // The buffer is not grown: a longer source is cut, and a missing handle's empty vector takes
  // nothing.
  n = std::min(n, b.size());
  if (n != 0) std::memcpy(b.data(), src, n);
}

template <class T>
bool read(DezoCall &call, T *out) {
  auto &d = data(call);
  // A short buffer leaves *out untouched, which lets cases read straight into the model and keep
  // the old value on failure.
  if (d.size() < sizeof(T)) return false;
  std::memcpy(out, d.data(), sizeof(T));
  return true;
}

template <class T>
void write(DezoCall &call, const T &value) {
  put(data(call), &value, sizeof(T));
}

void write_word(DezoCall &call, uint32_t value) { write(call, value); }

bool read_word(DezoCall &call, uint32_t *out) { return read(call, out); }

std::string text_of(DezoCall &call, const view_mfs_cstring_t &cs) {
  if (cs.addr == 0) return {};
  auto &b = buffer(call, cs.addr);
  return std::string(reinterpret_cast<const char *>(b.data()),
                     std::min<size_t>(cs.length, b.size()));
}

std::vector<uint8_t> bytes_of(DezoCall &call, uint32_t addr, uint32_t length) {
  auto &b = buffer(call, addr);
  return std::vector<uint8_t>(b.begin(), b.begin() + long(std::min<size_t>(length, b.size())));
}

// Fills a buffer the client supplied: as much of the text as fits (no terminator promised), and
// the text's whole length in the length word.
void fill_text(DezoCall &call, view_mfs_cstring_t *cs, const std::string &text) {
  // Handle 0 means the client does not want this text. With an 8-byte buffer and a 12-byte text, 8
  // bytes are copied without a terminator and the length says 12, so the client can see the cut.
  // Only the caller's copy of the record gets the length, so the caller must write the record
  // back.
  if (cs->addr == 0) return;
  auto &b = buffer(call, cs->addr);
  put(b, text.data(), text.size());
  if (text.size() < b.size()) b[text.size()] = 0;
  cs->length = uint32_t(text.size());
}

// Compares without regard to ASCII case and requires the match to end at a separator or the path's
// end: "M:\tag" covers "m:\TAG\x" but not "M:\tag2".
bool same_dir(const std::string &path, const std::string &dir) {
  if (path.size() < dir.size()) return false;
  for (size_t i = 0; i < dir.size(); ++i)
    if (std::tolower(uint8_t(path[i])) != std::tolower(uint8_t(dir[i]))) return false;
  return path.size() == dir.size() || path[dir.size()] == '\\' || path[dir.size()] == '/';
}

}  // namespace

// The handlers keep a pointer to this object, so it must outlive the driver's serving.
DezoViews::DezoViews(DezoDriver &driver) {
  for (uint32_t code = DEZO_CMD_MIN; code <= DEZO_CMD_MAX; ++code)
    driver.on(code, [this](DezoCall &call) { return handle(call); });
}

// Entries for one code queue up and are used in order. An entry is counted down only after it
// answers, so a count of 0 still answers once.
void DezoViews::script(uint32_t code, int calls, uint32_t win, uint32_t result) {
  std::lock_guard<std::mutex> hold(lock_);
  scripts_[code].push_back({calls, win, result});
}

// Takes lock_, which is not recursive, so it must not be called from inside with().
std::string DezoViews::tag_dir(const std::string &tag) {
  std::lock_guard<std::mutex> hold(lock_);
  return model_.view_root + "\\" + tag;
}

uint32_t DezoViews::handle(DezoCall &call) {
  // Held through the model's hooks too: xstat and inval_told must not call with(), script() or
  // tag_dir() on this object.
  std::lock_guard<std::mutex> hold(lock_);
  const uint32_t code = call.block[0];
  auto sc = scripts_.find(code);
  if (sc != scripts_.end() && !sc->second.empty()) {
    Script &s = sc->second.front();
    // Copied out because the erase below destroys the entry that s refers to.
    const uint32_t win = s.win, result = s.result;
    if (--s.calls <= 0) sc->second.erase(sc->second.begin());
    call.status = win;
    return win != 0 ? 0 : result;
  }
  DezoModel &m = model_;
  // An exact object entry decides before the view directories do; if its tag names no held view
  // the answer is none, even for a path under a view's directory.
  auto view_of_path = [&](const std::string &path) -> const DezoView * {
    auto o = m.objects.find(path);
    if (o != m.objects.end()) {
      auto v = m.views.find(o->second.tag);
      return v != m.views.end() ? &v->second : nullptr;
    }
    for (auto &[tag, v] : m.views)
      if (same_dir(path, m.view_root + "\\" + tag)) return &v;
    return nullptr;
  };
  auto answer_info = [&](const DezoView &v) -> uint32_t {
    view_mfs_viewinfo_t info;
    // The record must be read first, since it carries the handles of the client's text buffers.
    if (!read(call, &info)) return 1072;
    fill_text(call, &info.tag, v.tag);
    fill_text(call, &info.stg_path, v.stg_path);
    fill_text(call, &info.host, v.host);
    fill_text(call, &info.host_path, v.host_path);
    info.uuid = v.uuid;
    write(call, info);
    return 0;
  };
  // The object at a pathname, as the model's xstat computes it when it has one; the end of
  // the objects when there is none.  A file handle is asked for as the status is.
  auto object_at = [&m](const std::string &pname) {
    auto o = m.objects.find(pname);
    if (m.xstat) {
      const bool held = o != m.objects.end();
      DezoObject computed = held ? o->second : DezoObject{};
      // The hook works on a copy, so when it denies the pathname the stored object stays as it
      // was.
      if (!m.xstat(pname, held, computed)) return m.objects.end();
      // Storing the computed object lets later commands that look only in m.objects, such as
      // CHANGE_MTYPE and SET_XATTR, find it.
      o = m.objects.insert_or_assign(pname, computed).first;
    }
    return o;
  };
  switch (code) {
    case VIEW_MFS_GET_VIEWINFO: {
      const DezoView *v = view_of_path(pname1(call));
      return v != nullptr ? answer_info(*v) : kNoEnt;
    }
    case VIEW_MFS_XSTAT: {
      const auto o = object_at(pname1(call));
      if (o == m.objects.end()) return kNoEnt;
      view_mfs_xstat_t rec;
      if (!read(call, &rec)) return 1072;
      // The status goes to a separate buffer named inside the record; the remaining fields return
      // in the record itself.
      auto &st = buffer(call, rec.vstat_addr);
      put(st, &o->second.vstat, sizeof(view_vstat_t));
      rec.obj_oid = o->second.oid;
      rec.view_uuid = o->second.view_uuid;
      rec.value = o->second.value;
      rec.flags = o->second.flags;
      rec.uuid2 = o->second.uuid2;
      write(call, rec);
      return 0;
    }
    case VIEW_MFS_GET_VFH: {
      const auto o = object_at(pname1(call));
      if (o == m.objects.end()) return kNoEnt;
      write(call, o->second.fh);
      return 0;
    }
    case VIEW_MFS_IOINVAL: {
      DezoInval iv;
      if (!read(call, &iv.rec)) return 1072;
      iv.pname1 = pname1(call);
      iv.pname2 = pname2(call);
      iv.name = text_of(call, iv.rec.name);
      iv.flags = call.block[1];
      // An attribute invalidation needs an object held under that exact pathname; other modes need
      // only a view that covers it. Unknown pathnames are refused before anything is recorded.
      const bool known = iv.rec.mode == VIEW_MFS_INVAL_ATTRS ? m.objects.count(iv.pname1) != 0
                                                             : view_of_path(iv.pname1) != nullptr;
      if (!known) return kNoEnt;
      m.invals.push_back(iv);
      if (m.inval_told) m.inval_told(iv);
      return 0;
    }
    case VIEW_MFS_REVALIDATE:
      ++m.revalidates;
      return 0;
    case VIEW_MFS_GET_VIEWTAG_DIR: {
      // The terminator is copied as well, if the buffer has room for it.
      put(data(call), m.view_root.c_str(), m.view_root.size() + 1);
      return 0;
    }
    case VIEW_MFS_CHANGE_MTYPE: {
      auto o = m.objects.find(pname1(call));
      uint32_t mtype = 0;
      if (o == m.objects.end()) return kNoEnt;
      if (!read_word(call, &mtype)) return 1072;
      o->second.vstat.mtype = int32_t(mtype);
      return 0;
    }
    case VIEW_MFS_GET_AFILE: {
      view_mfs_cstring_t cs;
      if (!read(call, &cs)) return 1072;
      fill_text(call, &cs, m.audit.afile);
      write(call, cs);
      return 0;
    }
    case VIEW_MFS_SET_AFILE: {
      view_mfs_afile_t af;
      if (!read(call, &af)) return 1072;
      m.audit.afile = text_of(call, af.abs);
      m.audit.afile_obj = text_of(call, af.obj);
      return 0;
    }
    case VIEW_MFS_GET_PROCF:
      write_word(call, m.audit.procf);
      return 0;
    case VIEW_MFS_SET_PROCF:
      return read_word(call, &m.audit.procf) ? 0 : 1072;
    case VIEW_MFS_START_AUDIT:
      // Read before running is set, so a short request does not start the audit.
      if (!read_word(call, &m.audit.flags)) return 1072;
      m.audit.running = true;
      return 0;
    case VIEW_MFS_STOP_AUDIT:
      m.audit.running = false;
      return 0;
    case VIEW_MFS_SYNC_AUDIT:
      ++m.audit.syncs;
      return 0;
    case VIEW_MFS_GET_VXSUFFIX: {
      put(data(call), m.vx_suffix.c_str(), m.vx_suffix.size() + 1);
      return 0;
    }
    case VIEW_MFS_GET_CACHE_ENB:
      write_word(call, m.enable);
      return 0;
    case VIEW_MFS_SET_CACHE_ENB:
      return read_word(call, &m.enable) ? 0 : 1072;
    case VIEW_MFS_FLUSH_CACHE: {
      uint32_t which = 0;
      if (!read_word(call, &which)) return 1072;
      m.flushes.push_back(which);
      return 0;
    }
    case VIEW_MFS_GET_BH:
      write(call, m.audit.bh);
      return 0;
    case VIEW_MFS_SET_BH:
      return read(call, &m.audit.bh) ? 0 : 1072;
    case VIEW_MFS_GET_STATS: {
      put(data(call), m.stats.data(), m.stats.size());
      return 0;
    }
    case VIEW_MFS_ZERO_STATS:
      // Zeroes the bytes but keeps the vector's size, so GET_STATS goes on answering the same
      // length.
      std::fill(m.stats.begin(), m.stats.end(), 0);
      ++m.zeroed;
      return 0;
    case VIEW_MFS_GET_CACHE_USAGE: {
      put(data(call), m.usage.data(), m.usage.size());
      return 0;
    }
    case VIEW_MFS_SETPROCVIEW: {
      view_mfs_cstring_t cs;
      if (!read(call, &cs)) return 1072;
      // Handle 0 leaves the current view, whereas an unknown tag is refused and keeps it.
      if (cs.addr == 0) {
        m.process_view.clear();
        return 0;
      }
      const std::string tag = text_of(call, cs);
      if (m.views.count(tag) == 0) return kNoEnt;
      m.process_view = tag;
      return 0;
    }
    case VIEW_MFS_GET_PROCVIEWINFO: {
      auto v = m.views.find(m.process_view);
      if (m.process_view.empty() || v == m.views.end()) return kNoEnt;
      return answer_info(v->second);
    }
    case VIEW_MFS_SET_XATTR: {
      const std::string path = pname1(call);
      view_mfs_xattr_t x;
      if (m.objects.count(path) == 0) return kNoEnt;
      if (!read(call, &x)) return 1072;
      m.xattrs[path] = x;
      return 0;
    }
    case VIEW_MFS_SET_CACHE_SIZES:
      return read(call, &m.sizes) ? 0 : 1072;
    case VIEW_MFS_GET_CACHE_SIZES:
      write(call, m.sizes);
      return 0;
    case VIEW_MFS_COMPUTE_CACHE_DEFAULTS: {
      if (!read(call, &m.compute_in)) return 1072;
      // Answers the model's defaults, not a calculation from the input; only the version is
      // echoed, and the input is kept in compute_in.
      view_mfs_cache_sizes_t out = m.defaults;
      out.version = m.compute_in.version;
      write(call, out);
      return 0;
    }
    case VIEW_MFS_AUDIT_MARKER: {
      uint32_t v = 0;
      if (!read_word(call, &v)) return 1072;
      m.audit.markers.push_back(v);
      return 0;
    }
    case VIEW_MFS_GET_VIEW_STATS: {
      view_mfs_view_stats_t rec;
      if (!read(call, &rec)) return 1072;
      auto s = m.view_stats.find(text_of(call, rec.tag));
      if (s == m.view_stats.end()) return kNoEnt;
      // When the stored statistics are shorter than the field, the rest keeps the bytes the client
      // sent.
      std::memcpy(rec.bytes, s->second.data(), std::min(sizeof rec.bytes, s->second.size()));
      write(call, rec);
      return 0;
    }
    case VIEW_MFS_SIDHOST_CREDMAPPING: {
      DezoCredMapping c;
      if (!read(call, &c.rec)) return 1072;
      c.host = text_of(call, c.rec.host);
      c.sid = bytes_of(call, c.rec.sid_addr, c.rec.sid_length);
      if (c.sid.empty()) return 1072;
      // Host and SID together are the key: sending the same pair again replaces the mapping
      // instead of adding a duplicate.
      for (auto &e : m.creds)
        if (e.host == c.host && e.sid == c.sid) {
          e = c;
          return 0;
        }
      m.creds.push_back(c);
      return 0;
    }
    case VIEW_MFS_DELETE_SIDHOST_CREDMAPPING: {
      view_dezo_sid_t s;
      if (!read(call, &s)) return 1072;
      const auto sid = bytes_of(call, s.sid_addr, s.sid_length);
      const size_t before = m.creds.size();
      // Matches on the SID alone, so one request removes its mappings for every host; the size
      // before and after tells whether any went.
      std::erase_if(m.creds, [&](const DezoCredMapping &e) { return e.sid == sid; });
      return m.creds.size() < before ? 0 : kNoEnt;
    }
    case VIEW_MFS_REG_GRPLIST_ORDER: {
      DezoGroupOrder g;
      if (!read(call, &g.rec)) return 1072;
      g.user = bytes_of(call, g.rec.user.sid_addr, g.rec.user.sid_length);
      g.primary = bytes_of(call, g.rec.primary.sid_addr, g.rec.primary.sid_length);
      // The client's count is limited to the record's array, which the loop would otherwise read
      // past.
      const uint32_t n = std::min<uint32_t>(g.rec.ngroups, VIEW_DEZO_GRPLIST_GROUPS);
      for (uint32_t i = 0; i < n; ++i)
        g.groups.push_back(bytes_of(call, g.rec.groups[i].sid_addr, g.rec.groups[i].sid_length));
      // The low word comes first: words {5, 1} make 0x100000005. UNREG_GRPLIST_ORDER must build
      // the key the same way to find the order.
      const uint64_t id = uint64_t(g.rec.logon_id[1]) << 32 | g.rec.logon_id[0];
      m.orders[id] = g;
      return 0;
    }
    case VIEW_MFS_UNREG_GRPLIST_ORDER: {
      uint32_t w[2];
      if (!read(call, &w)) return 1072;
      return m.orders.erase(uint64_t(w[1]) << 32 | w[0]) != 0 ? 0 : kNoEnt;
    }
    default:
      // The failure travels in the Win32 status, so the result word has no meaning here and is 0.
      call.status = NT_ERROR_INVALID_FUNCTION;
      return 0;
  }
}

}  // namespace testbed
