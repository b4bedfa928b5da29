// The stand-in view server's object and directory procedures with extended results, over the
// model: links and winks, finding by id, id and meta-type changes, the extended lookup and
// directory read, global pathnames, rule texts, white-outs, inventories, VOB paths, recovery,
// dump and load (recorded in the view's log), text mode, VOB events and properties.
#include <cstring>
#include <string>

#include "testbed/view/view_bind.h"
#include "testbed/view/view_server.h"
#include "view_handlers.h"

namespace testbed {

using viewsrv::c;
using viewsrv::entry;
using viewsrv::found;
using viewsrv::Packed;
using viewsrv::read_dir;
using viewsrv::set_vstat;
using viewsrv::text_of;

namespace {

// Registers the object and directory procedures of a ViewServer, each as a body handed to serve,
// which decodes the request, runs the body on the request's view under the server's lock and
// encodes the reply before the lock is released. A body that fails sets the status in the reply
// header and returns early. Reply pointers lead into the model or into thread_local storage,
// because they are read only after the body has returned. Procedure numbers that differ just in
// reply layout share one generic body. Some bodies change the model, while others only add a line
// to the view's log for a test to read.
std::string uuid_text(const tbs_uuid_t &u) {
  char t[64];
  return tbs_uuid_to_str(&u, t);
}

// Fills any of the three lookup replies; Rep is deduced from the reply filter given to serve, and
// the fields common to all three are set by the same statements.
template <class Rep>
void lookup_ext(View &v, const view_lookup_ext_req_t &q, Rep &p) {
  ViewObject *dir = found(v, q.dir, p);
  if (dir == nullptr) return;
  // A null name is looked up as the empty string, and an entry whose handle has no object in the
  // model ends in the same TBS_ST_ENOENT as a missing entry.
  ViewEntry *e = entry(*dir, q.pname != nullptr ? q.pname : "");
  ViewObject *o = e != nullptr ? ViewModel::object(v, e->fh) : nullptr;
  if (o == nullptr) {
    p.hdr.status = TBS_ST_ENOENT;
    return;
  }
  // The selector gets the object itself and runs before any field is copied, so whatever it sets
  // there is what the reply carries.
  if (v.selector) v.selector(e->name, *o);
  p.fhandle = o->fhandle;
  set_vstat(&p.attrs, o->vstat);
  p.name_state = o->name_state;
  p.rule = o->word;
  // Without want_oid the field keeps the zeros it got when serve value-initialised the reply.
  if (q.want_oid) std::memcpy(&p.oid, &o->vstat.obj_oid, sizeof p.oid);
  // The reply holds only a pointer to this text and is encoded after this function returns, so a
  // plain local would be gone by then. The next lookup on the same thread overwrites it.
  static thread_local std::string rule;
  rule = text_of(*o, "rule");
  p.rule_text = c(rule);
  // Only the 9-plus layout has these two fields, so the branch must be discarded at compile time
  // for the others. An object whose word is 7 answers rule 7 and number2 8.
  if constexpr (std::is_same_v<Rep, view_lookup_ext_v9plus_reply_t>) {
    std::memcpy(&p.oid2, &o->vstat.further_oid, sizeof p.oid2);
    p.number2 = o->word + 1;
  }
}

}  // namespace

// Runs once, from the constructor. The generic lambdas take the reply as auto, so one body can be
// registered under a protocol-8 number and a later one with different filters.
void ViewServer::add_obj() {
  // change_oid 13 / 118 and change_mtype 18 / 117.
  auto change_oid = [](View &v, view_change_oid_req_t &q, auto &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    // The model's id is not altered here: the call is logged, the attributes are filled in, and
    // only then does the oid_changed hook get the object to act on.
    v.log.push_back("change_oid " + std::to_string(q.value));
    set_vstat(&p.attrs, o->vstat);
    if (v.oid_changed) v.oid_changed(*o);
  };
  serve(13, xdr_view_change_oid_req_t, xdr_view_dir_v8_reply_t, change_oid);
  serve(118, xdr_view_change_oid_req_t, xdr_view_dir_reply_t, change_oid);
  auto change_mtype = [](View &v, view_change_mtype_req_t &q, auto &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    // Stored before the attributes are filled in, so the reply already shows the new type.
    o->vstat.mtype = q.mtype;
    set_vstat(&p.attrs, o->vstat);
  };
  serve(18, xdr_view_change_mtype_req_t, xdr_view_dir_v8_reply_t, change_mtype);
  serve(117, xdr_view_change_mtype_req_t, xdr_view_dir_reply_t, change_mtype);

  // readdir_ext 14: the directory's entries with each object's kind and ids (as the view's
  // selector, where there is one, computes them).
  serve(14, xdr_view_readdir_ext_req_t, xdr_view_readdir_ext_reply_t,
        [](View &v, view_readdir_ext_req_t &q, view_readdir_ext_reply_t &p, const Request &) {
          // The record is 58 fixed bytes plus the name, rounded up to a multiple of 4 with at
          // least one spare byte: a 5-character name takes (5 + 62) & ~3 = 64 bytes, a 2-character
          // one also 64. This size and the offsets written below must change together.
          read_dir(
              v, q.dir, q.offset, p, [](uint32_t n) { return (n + 62) & ~3u; },
              [&v](char *x, const ViewEntry &e, uint32_t n, uint32_t) {
                ViewObject *o = ViewModel::object(v, e.fh);
                if (o != nullptr && v.selector) v.selector(e.name, *o);
                // An entry without an object is still listed, with zeros for the name state and
                // the word; its id and kind fields are not written.
                const uint32_t words[4] = {e.fileno, uint32_t(e.offset),
                                           o ? o->name_state : 0, o ? o->word : 0};
                std::memcpy(x, words, sizeof words);
                if (o != nullptr) {
                  std::memcpy(x + 16, &o->vstat.obj_oid, 16);
                  const int32_t kind = int32_t(o->vstat.fstat.type);
                  std::memcpy(x + 32, &kind, 4);
                  std::memcpy(x + 36, &o->vstat.elem_oid, 16);
                }
                const uint16_t nl = uint16_t(n);
                // The name's length is a 16-bit field at 56 and the name follows directly at 58,
                // which is why memcpy is used rather than stores through wider pointers.
                std::memcpy(x + 56, &nl, 2);
                std::memcpy(x + 58, e.name.data(), n);
              });
        });

  // gpath 15.
  serve(15, xdr_view_gpath_req_t, xdr_view_gpath_reply_t,
        [](View &v, view_gpath_req_t &q, view_gpath_reply_t &p, const Request &) {
          ViewObject *o = found(v, q.obj, p);
          if (o == nullptr) return;
          // Two separate buffers, since both pointers must be good at once when the reply is
          // encoded. The lengths leave out the terminator.
          static thread_local std::string a, b;
          a = text_of(*o, "gpath1");
          b = text_of(*o, "gpath2");
          p.pname1 = c(a);
          p.len1 = uint32_t(a.size());
          p.pname2 = c(b);
          p.len2 = uint32_t(b.size());
        });

  // revalidate 16 / 106.
  auto revalidate = [](View &v, view_getattr_req_t &q, auto &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    set_vstat(&p.attrs, o->vstat);
    p.fhandle = o->fhandle;
    // The flag is set for any object that is found; nothing in the request is compared with the
    // model beyond the handle.
    p.flag = TRUE;
  };
  serve(16, xdr_view_getattr_req_t, xdr_view_root_v8_reply_t, revalidate);
  serve(106, xdr_view_getattr_req_t, xdr_view_root_reply_t, revalidate);

  // link 20 / 115 and wink 28 / 123: the object gets a name in the directory.
  auto link = [](View &v, view_link_req_t &q, auto &p, const Request &) {
    ViewObject *o = found(v, q.obj, p);
    if (o == nullptr) return;
    // The attributes are copied before the directory is looked up, so the reply does not depend on
    // o remaining valid across the second call of found.
    const view_vstat_t vstat = o->vstat;
    ViewObject *dir = found(v, q.dir, p);
    if (dir == nullptr) return;
    // Checked before the directory is touched, so a duplicate name leaves it unchanged.
    if (entry(*dir, q.name) != nullptr) {
      p.hdr.status = TBS_ST_EEXIST;
      return;
    }
    // The new entry's file number and offset are both the old entry count plus one: in a directory
    // of 3 entries it gets 4 and 4. It stores the object's handle, through which later lookups
    // reach the object.
    const uint32_t n = uint32_t(dir->entries.size() + 1);
    dir->entries.push_back({q.name, n, int32_t(n), q.obj});
    set_vstat(&p.attrs, vstat);
    p.flag = TRUE;
  };
  serve(20, xdr_view_link_req_t, xdr_view_dir_mod_v8_reply_t, link);
  serve(115, xdr_view_link_req_t, xdr_view_dir_mod_reply_t, link);
  serve(28, xdr_view_link_req_t, xdr_view_dir_mod_v8_reply_t, link);
  serve(123, xdr_view_link_req_t, xdr_view_dir_mod_reply_t, link);

  // events_get_vob 32: the view's events of the VOB, at most the count asked.
  serve(32, xdr_view_events_get_vob_req_t, xdr_view_events_get_vob_reply_t,
        [](View &v, view_events_get_vob_req_t &q, view_events_get_vob_reply_t &p,
           const Request &) {
          static thread_local std::vector<view_vob_event_t> out;
          out.clear();
          // The count limits the reply only when honor_counts is set: with 5 events and a count of
          // 2 the reply has 2 events, otherwise all 5.
          for (const view_vob_event_t &e : v.events)
            if (!v.honor_counts || out.size() < q.count) out.push_back(e);
          p.number = q.number;
          p.count = uint32_t(out.size());
          p.events = out.data();
        });

  // find_oid 34 / 120.
  auto find_oid = [](View &v, view_find_oid_req_t &q, auto &p, const Request &) {
    // The model's own objects are asked first; bound_by_oid is tried only when they have no match.
    ViewObject *o = ViewModel::by_oid(v, q.oid);
    if (o == nullptr) o = bound_by_oid(v, q.oid);
    if (o == nullptr) {
      p.hdr.status = TBS_ST_ENOENT;
      return;
    }
    p.fhandle = o->fhandle;
    set_vstat(&p.attrs, o->vstat);
    p.number = o->word;
    p.flag = TRUE;
  };
  serve(34, xdr_view_find_oid_req_t, xdr_view_find_oid_v8_reply_t, find_oid);
  serve(120, xdr_view_find_oid_req_t, xdr_view_find_oid_reply_t, find_oid);

  // spec_rule_format 35: the rule text kept under its first number.
  serve(35, xdr_view_spec_rule_format_req_t, xdr_view_readlink_reply_t,
        [](View &v, view_spec_rule_format_req_t &q, view_readlink_reply_t &p, const Request &) {
          auto it = v.rule_texts.find(q.n1);
          if (it == v.rule_texts.end()) {
            p.hdr.status = TBS_ST_NOT_FOUND;
            return;
          }
          // Points straight into the map's string, which cannot change before encoding because the
          // lock is still held.
          p.text = c(it->second);
          p.len = uint32_t(it->second.size());
        });

  // White-outs 36, 37 and the view database's recover 39, dump 40, load 41: recorded.
  serve(36, xdr_view_white_out_req_t, xdr_view_null_reply_t,
        [](View &v, view_white_out_req_t &q, view_null_reply_t &p, const Request &) {
          // Only the directory must exist. The name is not looked up and no entry is hidden; the
          // log line is the whole effect.
          if (found(v, q.arg.dir, p) == nullptr) return;
          v.log.push_back(std::string("white_out ") + q.arg.name + " " + std::to_string(q.number));
        });
  serve(37, xdr_view_valid_time_get_req_t, xdr_view_null_reply_t,
        [](View &v, view_valid_time_get_req_t &q, view_null_reply_t &p, const Request &) {
          if (found(v, q.arg.dir, p) == nullptr) return;
          v.log.push_back(std::string("unwhite_out ") + q.arg.name);
        });
  const std::pair<uint32_t, const char *> db_ops[] = {{39, "recover"}, {40, "dump"}, {41, "load"}};
  for (const auto &op : db_ops) {
    // Captured by value, because the handlers outlive this loop. A dump request with number 7 logs
    // "dump 7".
    const std::string what = op.second;
    serve(op.first, xdr_view_recover_req_t, xdr_view_null_reply_t,
          [what](View &v, view_recover_req_t &q, view_null_reply_t &, const Request &) {
            v.log.push_back(what + " " + std::to_string(q.number));
          });
  }

  // VOB paths 45, 50, 51 and object recovery 52.
  serve(45, xdr_view_getattr_req_t, xdr_view_null_reply_t,
        [](View &v, view_getattr_req_t &q, view_null_reply_t &p, const Request &) {
          if (found(v, q.obj, p) == nullptr) return;
          v.log.push_back("vob_save_path");
        });
  serve(50, xdr_view_vob_get_path_req_t, xdr_view_vob_get_path_reply_t,
        [](View &v, view_vob_get_path_req_t &q, view_vob_get_path_reply_t &p, const Request &) {
          // Paths are keyed by the uuid's text form, so whatever fills vob_paths must use the same
          // spelling as uuid_text. The pair holds the host first, then the path.
          auto it = v.vob_paths.find(uuid_text(q.vob));
          if (it == v.vob_paths.end()) {
            p.hdr.status = TBS_ST_NOT_FOUND;
            return;
          }
          p.host = c(it->second.first);
          p.path = c(it->second.second);
        });
  serve(51, xdr_view_vob_rm_path_req_t, xdr_view_null_reply_t,
        [](View &v, view_vob_rm_path_req_t &q, view_null_reply_t &p, const Request &) {
          // Erasing nothing is the failure, so removing the same VOB twice answers
          // TBS_ST_NOT_FOUND the second time, as does asking for its path afterwards.
          if (v.vob_paths.erase(uuid_text(q.vob)) == 0) p.status = TBS_ST_NOT_FOUND;
        });
  serve(52, xdr_view_vob_recover_object_req_t, xdr_view_readlink_reply_t,
        [](View &v, view_vob_recover_object_req_t &q, view_readlink_reply_t &p,
           const Request &) {
          static thread_local std::string t;
          // No object is looked up, so any name succeeds: "a.c" answers "\recovered\a.c" with
          // length 14.
          t = std::string("\\recovered\\") + q.name;
          v.log.push_back("vob_recover_object " + std::string(q.name));
          p.text = c(t);
          p.len = uint32_t(t.size());
        });

  // Text mode 47, properties 54 and 55 (a property the view lacks: 1072).
  serve(47, xdr_view_null_req_t, xdr_view_get_text_mode_reply_t,
        [](View &v, view_null_req_t &, view_get_text_mode_reply_t &p, const Request &) {
          p.mode = v.text_mode;
        });
  serve(54, xdr_view_getprop_req_t, xdr_view_getprop_reply_t,
        [](View &v, view_getprop_req_t &q, view_getprop_reply_t &p, const Request &) {
          auto it = v.props.find(q.prop);
          if (it == v.props.end())
            p.hdr.status = TBS_ST_EINVAL;
          else
            p.value = it->second;
        });
  serve(55, xdr_view_setprop_req_t, xdr_view_setprop_reply_t,
        [](View &v, view_setprop_req_t &q, view_setprop_reply_t &, const Request &) {
          // Creates the property or overwrites it, so a later getprop finds a property the view
          // lacked before.
          v.props[q.prop] = q.value;
        });

  // Inventories 57 and 62.
  serve(57, xdr_view_inventory_req_t, xdr_view_inventory_reply_t,
        [](View &v, view_inventory_req_t &q, view_inventory_reply_t &p, const Request &) {
          Packed out;
          for (const ViewInventoryEntry &e : v.inventory) {
            // The start is exclusive: a caller continues by passing the last position it received.
            // That works only while the inventory is kept in ascending position order.
            if (e.position <= q.start) continue;
            const uint32_t n = uint32_t(e.name.size());
            // 60 fixed bytes plus the name, rounded up to a multiple of 4 with at least one spare
            // byte: 5 characters take (5 + 64) & ~3 = 68 bytes. Here the length field at 56 has 4
            // bytes, unlike the 2 in readdir_ext.
            char *x = out.add((n + 64) & ~3u);
            // A full buffer ends the listing without an error; the entries added so far are sent.
            if (x == nullptr) break;
            std::memcpy(x, &e.position, 4);
            std::memcpy(x + 4, &e.id1, 16);
            std::memcpy(x + 20, &e.id2, 16);
            std::memcpy(x + 36, &e.name_state, 4);
            std::memcpy(x + 40, &e.id3, 16);
            std::memcpy(x + 56, &n, 4);
            std::memcpy(x + 60, e.name.data(), n);
          }
          out.reply(p);
        });
  serve(62, xdr_view_inventory_vobs_req_t, xdr_view_inventory_vobs_reply_t,
        [](View &v, view_inventory_vobs_req_t &q, view_inventory_vobs_reply_t &p,
           const Request &) {
          static thread_local std::vector<tbs_uuid_t> out;
          out.clear();
          // Here the start is an index and inclusive. With 5 VOBs, start 2, a maximum of 2 and
          // honor_counts set, the reply has indexes 2 and 3, number 4 and flag 0; starting again
          // at 4 gives the last one, number 5 and flag 1. A start past the end gives an empty list
          // with flag 1.
          for (size_t i = q.start; i < v.vobs.size(); ++i)
            if (!v.honor_counts || out.size() < q.max_count) out.push_back(v.vobs[i]);
          p.count = uint32_t(out.size());
          p.ids = out.data();
          p.number = uint32_t(q.start + out.size());
          p.flag = out.size() + q.start >= v.vobs.size() ? 1 : 0;
        });

  // lookup_ext 101 / 121 / 132.
  auto look = [](View &v, view_lookup_ext_req_t &q, auto &p, const Request &) {
    // Wraps the function template in a generic lambda, since a template's name cannot be passed to
    // serve as a body without fixing its type.
    lookup_ext(v, q, p);
  };
  serve(101, xdr_view_lookup_ext_req_t, xdr_view_lookup_ext_v8_reply_t, look);
  serve(121, xdr_view_lookup_ext_req_t, xdr_view_lookup_ext_reply_t, look);
  serve(132, xdr_view_lookup_ext_req_t, xdr_view_lookup_ext_v9plus_reply_t, look);
}

}  // namespace testbed
