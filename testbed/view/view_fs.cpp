// The stand-in view server's file-system procedures, in their protocol-8, protocol-9 and
// 9-plus forms, over the model: attributes, lookups (a missing name answers 1052 with the
// directory's name state for it), directory changes, directory reads, link and cleartext
// texts, replica roots and configuration records.
#include <cstdlib>
#include <cstring>

#include "testbed/view/view_server.h"
#include "view_handlers.h"

namespace testbed {

using viewsrv::c;
using viewsrv::entry;
using viewsrv::found;
using viewsrv::make_object;
using viewsrv::read_dir;
using viewsrv::set_vstat;
using viewsrv::text_of;

namespace {

// Makes `name` in `dir` a new object of `type`; the new object, or nullptr with the reply's
// status set.
template <class Rep>
ViewObject *add_name(View &v, const view_fhandle_t &dir_fh, const char *name, uint32_t type,
                     Rep &p) {
  // A handle with no object has its status set by found(), so a nullptr return from add_name needs
  // no further status from the caller.
  ViewObject *dir = found(v, dir_fh, p);
  if (dir == nullptr) return nullptr;
  // The duplicate check comes before make_object, so a refused name neither adds an object nor
  // uses up a number of the view's counter.
  if (entry(*dir, name) != nullptr) {
    p.hdr.status = TBS_ST_EEXIST;
    return nullptr;
  }
  ViewObject &made = make_object(v, type);
  // The handle is copied out because both the directory and the new object are found again by
  // handle below.
  const view_fhandle_t fh = made.fhandle;
  dir = ViewModel::object(v, dir_fh);  // the vector may have moved
  // Numbers start at 1: in a directory with two entries the new one gets file number 3 and offset
  // 3. A directory read from offset 0 therefore includes the first entry.
  const uint32_t n = uint32_t(dir->entries.size() + 1);
  dir->entries.push_back({name, n, int32_t(n), fh});
  return ViewModel::object(v, fh);
}

// Copies the directory's status as it stands after the change into the reply. It looks the
// directory up by handle, so callers need not keep a pointer across changes; if there is no such
// object, the reply's attributes and flag are left alone.
template <class Rep>
void dir_mod_reply(View &v, const view_fhandle_t &dir_fh, Rep &p) {
  if (ViewObject *dir = ViewModel::object(v, dir_fh)) {
    set_vstat(&p.attrs, dir->vstat);
    p.flag = TRUE;
  }
}

// Fills the reply for a name just made by add_name: the new object's handle and status, then the
// directory's. It adds no objects, so the caller's reference `made` stays valid throughout. The
// type of `p.attrs` picks the set_vstat overload, which gives a protocol-8 reply the narrowed
// status.
template <class Rep>
void new_entry_reply(View &v, const view_fhandle_t &dir_fh, const ViewObject &made, Rep &p) {
  p.fhandle = made.fhandle;
  set_vstat(&p.attrs, made.vstat);
  if (ViewObject *dir = ViewModel::object(v, dir_fh)) set_vstat(&p.dir_mod.attrs, dir->vstat);
  p.dir_mod.flag = TRUE;
}

// Resolves a name in two steps, from the directory entry to its handle and from the handle to an
// object. An entry whose handle matches no object is answered like a name that is not there,
// although a directory read still lists it.
template <class Rep>
void lookup(View &v, const view_lookup_req_t &q, Rep &p) {
  ViewObject *dir = found(v, q.dir, p);
  if (dir == nullptr) return;
  ViewEntry *e = entry(*dir, q.name != nullptr ? q.name : "");
  ViewObject *o = e != nullptr ? ViewModel::object(v, e->fh) : nullptr;
  if (o == nullptr) {
    p.hdr.status = TBS_ST_ENOENT;
    // The name state on a miss belongs to the directory, so a test can set per directory what a
    // missing name reports.
    p.name_state = dir->missing_state;
    return;
  }
  p.name_state = o->name_state;
  p.fhandle = o->fhandle;
  set_vstat(&p.attrs, o->vstat);
  p.word = o->word;
  p.flag = TRUE;
  p.time = o->vstat.obj_time;
}

// Shared by the three attribute procedures. The protocol-8 reply type is excluded at compile time
// from the name state assignment, so that line is not even instantiated for it.
template <class Rep>
void getattr(View &v, const view_getattr_req_t &q, Rep &p) {
  ViewObject *o = found(v, q.obj, p);
  if (o == nullptr) return;
  p.fhandle = o->fhandle;
  set_vstat(&p.attrs, o->vstat);
  p.time = o->vstat.obj_time;
  p.flag = TRUE;
  if constexpr (!std::is_same_v<Rep, view_getattr_v8_reply_t>) p.name_state = o->name_state;
}

// The replica root: the root listed for the replica, or without a list the view's first
// object stands for every VOB's root.
template <class Req, class Rep>
void replica_root(View &v, const Req &q, Rep &p) {
  const ViewObject *root = nullptr;
  if (!v.replica_roots.empty()) {
    // The loop runs on after a match, so of several entries with the same replica uuid the last
    // one decides. A listed replica whose handle has no object leaves `root` null and is answered
    // like an unlisted one.
    for (const auto &[replica, fh] : v.replica_roots)
      if (std::memcmp(&replica, &q.uuid2, sizeof replica) == 0) root = ViewModel::object(v, fh);
    if (root == nullptr) {
      p.hdr.status = TBS_ST_NOT_FOUND;
      return;
    }
  } else if (!v.objects.empty()) {
    root = &v.objects.front();
  }
  // Reached with a null root when the view has neither a replica list nor any object.
  if (root == nullptr) {
    p.hdr.status = TBS_ST_ENOENT;
    return;
  }
  const ViewObject &o = *root;
  p.fhandle = o.fhandle;
  set_vstat(&p.attrs, o.vstat);
  p.time = o.vstat.obj_time;
  if constexpr (!std::is_same_v<Rep, view_getattr_v8_reply_t>) p.name_state = o.name_state;
}

// A record's key: its first derived object's id (the null id for a record saved without any).
std::string cr_key(uint32_t count, const tbs_uuid_t *uuids) {
  static constexpr tbs_uuid_t kNone{};
  const tbs_uuid_t *first = count > 0 && uuids != nullptr ? uuids : &kNone;
  // The string is built with an explicit length, so zero bytes inside the id are kept and the key
  // has the full size of the uuid.
  return std::string(reinterpret_cast<const char *>(first), sizeof *first);
}

// The record of any of the request's derived objects: by its key, else by the derived objects
// the record lists.
View::Cr *cr_of(View &v, uint32_t count, const tbs_uuid_t *uuids) {
  // The direct key is tried first, which covers requests that name the derived objects in the
  // order they were saved. With a count of 0 this is the only step, since the loop below does not
  // run.
  auto it = v.crs.find(cr_key(count, uuids));
  if (it != v.crs.end()) return &it->second;
  for (uint32_t i = 0; uuids != nullptr && i < count; ++i) {
    // Index 0 is skipped here because its key was already tried above. For ids {A, B} the order is
    // key A, records listing A, key B, records listing B.
    if (i > 0 && (it = v.crs.find(cr_key(1, uuids + i))) != v.crs.end()) return &it->second;
    for (auto &[key, cr] : v.crs)
      for (const tbs_uuid_t &d : cr.dos)
        if (tbs_uuid_eq(&d, &uuids[i])) return &cr;
  }
  return nullptr;
}

}  // namespace

// Registers each handler under its procedure number, together with the filters for its request and
// reply. Where a procedure exists at several protocol levels, one generic lambda is registered
// under each number and compiled for each reply type; set_vstat and the `if constexpr` branches
// absorb the differences between them.
void ViewServer::add_fs() {
  // setattr 3 / 109: mode and size from the request.
  auto setattr = [](View &v, view_setattr_req_t &q, auto &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    o->vstat.fstat.size = q.attrs.size;
    set_vstat(&p.attrs, o->vstat);
  };
  serve(3, xdr_view_setattr_req_t, xdr_view_dir_v8_reply_t, setattr);
  serve(109, xdr_view_setattr_req_t, xdr_view_dir_reply_t, setattr);

  // create 4 / 110: a file; the reply's pathname is the name under the view's storage.
  auto create = [](View &v, view_create_req_t &q, auto &p, const Request &) {
    ViewObject *made = add_name(v, q.dir, q.name, 1, p);
    if (made == nullptr) return;
    new_entry_reply(v, q.dir, *made, p);
    // The reply holds just a pointer to the pathname and is encoded after the handler returns, so
    // the string must outlive this call. Being per thread, it is overwritten by the next create on
    // the same thread.
    static thread_local std::string path;
    // With the host path "/vws/a.vws" and the name "x" this gives "/vws/a.vws/x" and a length of
    // 12, without the terminator.
    path = v.host_path + "/" + q.name;
    p.pname = c(path);
    p.len = uint32_t(path.size());
  };
  serve(4, xdr_view_create_req_t, xdr_view_create_v8_reply_t, create);
  serve(110, xdr_view_create_req_t, xdr_view_create_reply_t, create);

  // remove 5 / 111 and rmdir 9 / 113: the name goes.
  auto remove = [](View &v, view_dir_req_t &q, auto &p, const Request &) {
    ViewObject *dir = found(v, q.dir, p);
    if (dir == nullptr) return;
    for (auto it = dir->entries.begin(); it != dir->entries.end(); ++it) {
      if (it->name == q.name) {
        // Erasing invalidates the iterator, so the handler returns without going on with the loop.
        // Just the entry goes: the object stays in the view and its handle still resolves.
        dir->entries.erase(it);
        dir_mod_reply(v, q.dir, p);
        return;
      }
    }
    p.hdr.status = TBS_ST_ENOENT;
  };
  serve(5, xdr_view_dir_req_t, xdr_view_dir_mod_v8_reply_t, remove);
  serve(111, xdr_view_dir_req_t, xdr_view_dir_mod_reply_t, remove);
  serve(9, xdr_view_dir_req_t, xdr_view_dir_mod_v8_reply_t, remove);
  serve(113, xdr_view_dir_req_t, xdr_view_dir_mod_reply_t, remove);

  // rename 6 / 114.
  auto rename = [](View &v, view_rename_req_t &q, auto &p, const Request &) {
    ViewObject *from = found(v, q.from_dir, p);
    // Both directories are checked before anything changes, so a missing target leaves the source
    // entry in place.
    if (from == nullptr || ViewModel::object(v, q.to_dir) == nullptr) {
      p.hdr.status = TBS_ST_ENOENT;
      return;
    }
    ViewEntry *e = entry(*from, q.from_name);
    if (e == nullptr) {
      p.hdr.status = TBS_ST_ENOENT;
      return;
    }
    // The entry is copied first because `e` points into the vector that the erase below shifts.
    ViewEntry moved = *e;
    moved.name = q.to_name;
    from->entries.erase(from->entries.begin() + (e - from->entries.data()));
    // The target is looked up by handle and may be the source directory itself; the entry then
    // moves to the end of the same list under its new name. Its handle is unchanged, so the new
    // name leads to the same object.
    ViewModel::object(v, q.to_dir)->entries.push_back(moved);
    dir_mod_reply(v, q.to_dir, p);
  };
  serve(6, xdr_view_rename_req_t, xdr_view_dir_mod_v8_reply_t, rename);
  serve(114, xdr_view_rename_req_t, xdr_view_dir_mod_reply_t, rename);

  // symlink 7 / 116 and mkdir 8 / 112.
  auto symlink = [](View &v, view_symlink_req_t &q, auto &p, const Request &) {
    ViewObject *made = add_name(v, q.dir, q.name, 5, p);
    if (made == nullptr) return;
    // Kept under the key that readlink (29) reads back; a request without text stores an empty
    // link.
    made->texts["link"] = q.text != nullptr ? q.text : "";
    new_entry_reply(v, q.dir, *made, p);
  };
  serve(7, xdr_view_symlink_req_t, xdr_view_symlink_v8_reply_t, symlink);
  serve(116, xdr_view_symlink_req_t, xdr_view_symlink_reply_t, symlink);
  auto mkdir = [](View &v, view_mkdir_req_t &q, auto &p, const Request &) {
    ViewObject *made = add_name(v, q.dir, q.name, 2, p);
    if (made == nullptr) return;
    new_entry_reply(v, q.dir, *made, p);
  };
  serve(8, xdr_view_mkdir_req_t, xdr_view_symlink_v8_reply_t, mkdir);
  serve(112, xdr_view_mkdir_req_t, xdr_view_symlink_reply_t, mkdir);

  // readdir 10: the entries from the offset on, packed as the filter sends them.
  serve(10, xdr_view_readdir_req_t, xdr_view_readdir_reply_t,
        [](View &v, view_readdir_req_t &q, view_readdir_reply_t &p, const Request &) {
          // A record is 12 bytes of header, the name and at least one zero byte, rounded to a
          // multiple of 4. A name of 5 gives (5 + 16) & ~3 = 20, with 3 zero bytes after it; a
          // name of 4 also gives 20, with 4.
          read_dir(
              v, q.dir, q.offset, p, [](uint32_t n) { return (n + 16) & ~3u; },
              [](char *x, const ViewEntry &e, uint32_t n, uint32_t size) {
                // Layout: file number at 0, offset at 4, record length at 8, name length at 10,
                // name at 12. The bytes after the name are not written here, because Packed hands
                // out a buffer already filled with zeros.
                std::memcpy(x, &e.fileno, 4);
                std::memcpy(x + 4, &e.offset, 4);
                const uint16_t rl = uint16_t(size), nl = uint16_t(n);
                std::memcpy(x + 8, &rl, 2);
                std::memcpy(x + 10, &nl, 2);
                std::memcpy(x + 12, e.name.data(), n);
              });
        });

  // Texts: cltxt 12 and 17, readlink 29.
  auto cltxt = [](View &v, view_readlink_req_t &q, view_cltxt_reply_t &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    // Per thread for the same reason as in create: the reply points into it until it is encoded.
    static thread_local std::string t;
    t = text_of(*o, "cltxt");
    p.pname = c(t);
    p.len = uint32_t(t.size());
    // A "cltxt_flags" text scripts the flag of the next answers, one character a call ('1'
    // with it, '0' without); once it is used up the answers carry the flag again.
    p.flag = TRUE;
    if (auto it = o->texts.find("cltxt_flags"); it != o->texts.end() && !it->second.empty()) {
      // The script is consumed from the front in the model itself: "01" gives FALSE, then TRUE,
      // and every later call finds it empty and keeps TRUE. A character other than '1' counts as
      // '0'.
      p.flag = it->second[0] == '1' ? TRUE : FALSE;
      it->second.erase(0, 1);
    }
  };
  serve(12, xdr_view_readlink_req_t, xdr_view_cltxt_reply_t, cltxt);
  serve(17, xdr_view_readlink_req_t, xdr_view_cltxt_reply_t, cltxt);
  serve(29, xdr_view_readlink_req_t, xdr_view_readlink_reply_t,
        [](View &v, view_readlink_req_t &q, view_readlink_reply_t &p, const Request &) {
          ViewObject *o = found(v, q.obj, p);
          if (o == nullptr) return;
          static thread_local std::string t;
          t = text_of(*o, "link");
          p.text = c(t);
          p.len = uint32_t(t.size());
        });

  // getattr 22 / 108 / 131.
  auto attrs = [](View &v, view_getattr_req_t &q, auto &p, const Request &) { getattr(v, q, p); };
  serve(22, xdr_view_getattr_req_t, xdr_view_getattr_v8_reply_t, attrs);
  serve(108, xdr_view_getattr_req_t, xdr_view_getattr_reply_t, attrs);
  serve(131, xdr_view_getattr_req_t, xdr_view_getattr_v9plus_reply_t,
        [](View &v, view_getattr_req_t &q, view_getattr_v9plus_reply_t &p, const Request &) {
          getattr(v, q, p);
          // getattr() does not report whether it found the object, so the handle is looked up
          // again. For a missing object the status is already set and the extra fields stay
          // untouched.
          if (ViewObject *o = ViewModel::object(v, q.obj)) {
            p.oid = o->vstat.further_oid;
            p.word = o->word;
          }
        });

  // replica root 23 / 105 / 124.
  auto root = [](View &v, auto &q, auto &p, const Request &) { replica_root(v, q, p); };
  serve(23, xdr_view_replica_root_req_t, xdr_view_getattr_v8_reply_t, root);
  serve(105, xdr_view_replica_root_req_t, xdr_view_getattr_reply_t, root);
  serve(124, xdr_view_replica_root_v9plus_req_t, xdr_view_getattr_reply_t, root);

  // Configuration records 42, 48, 49, 53: each kept under its first derived object's id, with
  // the VOBs that refer to it.  A request names the record by the ids of its derived objects.
  serve(42, xdr_view_cr_get_req_t, xdr_view_cr_get_reply_t,
        [](View &v, view_cr_get_req_t &q, view_cr_get_reply_t &p, const Request &) {
          View::Cr *cr = cr_of(v, q.count, q.uuids);
          if (cr == nullptr) {
            p.hdr.status = TBS_ST_NOT_FOUND;
            return;
          }
          p.cr.fmt_version = TBS_CR_COMPRESSED_CURR_FORMAT;
          p.cr.length = cr->bytes.size();
          // Points straight into the model's record instead of copying it, so the record's bytes
          // must not change before the reply is encoded.
          p.cr.bytes = reinterpret_cast<char *>(cr->bytes.data());
        });
  serve(48, xdr_view_cr_vob_ref_req_t, xdr_view_null_reply_t,
        [](View &v, view_cr_vob_ref_req_t &q, view_null_reply_t &p, const Request &) {
          View::Cr *cr = cr_of(v, q.count, q.uuids);
          if (cr == nullptr) {
            p.status = TBS_ST_NOT_FOUND;
            return;
          }
          // The references form a set: naming a VOB a second time is answered with the exists
          // status and adds nothing.
          for (const tbs_uuid_t &u : cr->vob_refs) {
            if (tbs_uuid_eq(&u, &q.vob_uuid)) {
              p.status = TBS_ST_EEXIST;
              return;
            }
          }
          cr->vob_refs.push_back(q.vob_uuid);
        });
  serve(49, xdr_view_cr_vob_ref_req_t, xdr_view_null_reply_t,
        [](View &v, view_cr_vob_ref_req_t &q, view_null_reply_t &p, const Request &) {
          View::Cr *cr = cr_of(v, q.count, q.uuids);
          if (cr != nullptr) {
            for (auto it = cr->vob_refs.begin(); it != cr->vob_refs.end(); ++it) {
              if (tbs_uuid_eq(&*it, &q.vob_uuid)) {
                cr->vob_refs.erase(it);
                return;
              }
            }
          }
          // Reached both when no record matches and when the record has no reference to this VOB;
          // a removal returns before it.
          p.status = TBS_ST_NOT_FOUND;
        });
  serve(53, xdr_view_cr_save_req_t, xdr_view_null_reply_t,
        [](View &v, view_cr_save_req_t &q, view_null_reply_t &p, const Request &) {
          // Runs just when the view asks for the check. It comes before the record is created
          // below, so a refused save leaves no empty record behind.
          for (uint32_t i = 0; v.cr_save_checks_dos && i < q.count_ab; ++i) {
            bool held = false;
            for (const ViewObject &o : v.objects)
              held = held || std::memcmp(&o.vstat.obj_oid, &q.uuids_a[i], sizeof o.vstat.obj_oid) == 0;
            if (!held) {
              p.status = TBS_ST_NOT_FOUND;
              return;
            }
          }
          // Saving again under the same first id reuses the record: its bytes are replaced, while
          // the VOB references it has collected stay.
          View::Cr &cr = v.crs[cr_key(q.count_ab, q.uuids_a)];
          cr.bytes.assign(q.cr.bytes, q.cr.bytes + q.cr.length);
          // This list lets cr_of find the record by an id other than the first.
          if (q.uuids_a != nullptr) cr.dos.assign(q.uuids_a, q.uuids_a + q.count_ab);
        });

  // lookup 100 / 107.
  auto look = [](View &v, view_lookup_req_t &q, auto &p, const Request &) { lookup(v, q, p); };
  serve(100, xdr_view_lookup_req_t, xdr_view_lookup_v8_reply_t, look);
  serve(107, xdr_view_lookup_req_t, xdr_view_lookup_reply_t, look);
}

}  // namespace testbed
