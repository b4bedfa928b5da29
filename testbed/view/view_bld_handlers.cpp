// The stand-in view server's build-session and derived-object procedures over the model's
// ViewBuild: sessions numbered from 1 and their frees, the reference time, derived objects,
// found flags, non-shareable numbers, the promoted and purge notices and the effective ACL.
// Unknown sessions and objects answer 1052.
#include <algorithm>
#include <string>
#include <vector>

#include "testbed/view/view_server.h"
#include "view/clnt/view_xdr_bld.h"
#include "view_handlers.h"

namespace testbed {

// Registers handlers that answer from the view's `build` record and leave in it a trace of what
// was asked. Opening a session hands out a number; the free and the reference-time call both look
// that number up in `open_sessions`, so they succeed only between the open and the free. The
// derived-object and ACL queries read data that no handler here fills in. Replies with lists carry
// bare pointers, so what they point at has to outlive the handler's return.
void ViewServer::add_bld() {
  serve(VIEW_PROC_BLD_SESSION_FLAGS, xdr_view_bld_session_flags_req_t,
        xdr_view_bld_session_reply_t,
        [](View &v, view_bld_session_flags_req_t &q, view_bld_session_reply_t &p,
           const Request &) {
          // The reply takes the value before the increment, so with next_session at 1 the first
          // caller gets 1 and the second 2; a free does not give a number back.
          p.session.number = v.build.next_session++;
          v.build.open_sessions.push_back(p.session.number);
          // Flags are kept in opening order and a free leaves them in place, so after a free their
          // indexes no longer match those of open_sessions.
          v.build.session_flags.push_back(q.flags);
          // There is one reference time per view, not per session: opening session 2 also changes
          // what session 1 is told.
          v.build.ref_time = q.ref_time;
          v.snap.log.push_back("bld_session " + std::to_string(p.session.number));
        });
  serve(VIEW_PROC_BLD_SESSION_FREE, xdr_view_bld_session_free_req_t, xdr_view_null_reply_t,
        [](View &v, view_bld_session_free_req_t &q, view_null_reply_t &p, const Request &) {
          // Recorded before the lookup, so a free of an unknown or already freed session shows up
          // in `frees` too, while the log line below is written only for one that succeeded.
          v.build.frees.push_back({q.hdr.bhandle.word1, q.session.number});
          auto &open = v.build.open_sessions;
          auto it = std::find(open.begin(), open.end(), q.session.number);
          if (it == open.end()) {
            p.status = TBS_ST_ENOENT;
            return;
          }
          open.erase(it);
          v.snap.log.push_back("bld_session_free " + std::to_string(q.session.number));
        });
  serve(VIEW_PROC_BLD_GET_REF_TIME, xdr_view_null_req_t, xdr_view_bld_get_ref_time_reply_t,
        [](View &v, view_null_req_t &q, view_bld_get_ref_time_reply_t &p, const Request &) {
          const auto &open = v.build.open_sessions;
          // The request is a bare header, so the session number travels in the first word of its
          // build handle.
          if (std::find(open.begin(), open.end(), q.bhandle.word1) == open.end()) {
            p.hdr.status = TBS_ST_ENOENT;
            return;
          }
          p.ref_time = v.build.ref_time;
        });
  // Builds the handler shared by the two notices. `what` is captured by value because the handler
  // outlives this call, and the pointer stays valid because the callers pass string literals.
  auto notice = [](const char *what) {
    return [what](View &v, view_getattr_req_t &q, view_null_reply_t &p, const Request &) {
      if (ViewModel::object(v, q.obj) == nullptr) {
        p.status = TBS_ST_ENOENT;
        return;
      }
      // Reached only for an object the model knows; a promoted notice whose handle begins with 7
      // is kept as "promoted 7".
      v.build.notices.push_back(std::string(what) + " " + std::to_string(q.obj.words[0]));
    };
  };
  serve(VIEW_PROC_DO_PROMOTED, xdr_view_getattr_req_t, xdr_view_null_reply_t,
        notice("promoted"));
  serve(VIEW_PROC_DO_PURGE_CLTXT, xdr_view_getattr_req_t, xdr_view_null_reply_t,
        notice("purge"));
  serve(VIEW_PROC_DOS_TO_UNSHAREABLE, xdr_view_dos_to_unshareable_req_t, xdr_view_null_reply_t,
        [](View &v, view_dos_to_unshareable_req_t &q, view_null_reply_t &, const Request &) {
          // Numbers are appended across calls, so a repeated number is kept twice and a count of 0
          // adds nothing.
          v.build.unshareable.insert(v.build.unshareable.end(), q.numbers,
                                     q.numbers + q.count);
        });
  serve(VIEW_PROC_GET_DOS, xdr_view_get_dos_req_t, xdr_view_get_dos_reply_t,
        [](View &v, view_get_dos_req_t &q, view_get_dos_reply_t &p, const Request &) {
          // The reply is encoded after this function returns, so the arrays it points into cannot
          // be locals. One set per thread keeps concurrent calls apart, and clearing it drops the
          // previous call's entries.
          static thread_local std::vector<tbs_uuid_t> oids;
          static thread_local std::vector<uint32_t> first, second;
          oids.clear();
          first.clear();
          second.clear();
          // Everything from `start` to the end goes into one reply: with 3 objects, a start of 1
          // yields 2 entries, and a start of 3 or more yields none with all four counts 0.
          for (size_t i = q.start; i < v.build.dos.size(); ++i) {
            oids.push_back(v.build.dos[i].oid);
            first.push_back(v.build.dos[i].first);
            second.push_back(v.build.dos[i].second);
          }
          p.count = p.oids_count = p.first_count = p.second_count = uint32_t(oids.size());
          p.oids = oids.data();
          p.first = first.data();
          p.second = second.data();
          p.next = 0;
          p.flag = 1;
        });
  serve(VIEW_PROC_DOS_FOUND, xdr_view_dos_found_req_t, xdr_view_dos_found_reply_t,
        [](View &v, view_dos_found_req_t &q, view_dos_found_reply_t &p, const Request &) {
          static thread_local std::vector<int32_t> flags;
          flags.clear();
          for (uint32_t i = 0; i < q.count; ++i) {
            bool found = false;
            // One flag is pushed per requested oid, in request order, so the caller can match them
            // by index: asking for A, B, A when only B exists gives 0, 1, 0.
            for (const tbs_uuid_t &e : v.build.existing)
              if (tbs_uuid_eq(&e, &q.oids[i])) found = true;
            flags.push_back(found ? 1 : 0);
          }
          p.count = p.flags_count = uint32_t(flags.size());
          p.flags = flags.data();
        });
  serve(VIEW_PROC_EACL_ROLEMAP, xdr_view_eacl_rolemap_req_t, xdr_view_eacl_rolemap_reply_t,
        [](View &v, view_eacl_rolemap_req_t &, view_eacl_rolemap_reply_t &p, const Request &) {
          // Without an ACL only the status is set; the remaining reply fields keep the values they
          // came in with.
          if (v.build.acl == nullptr) {
            p.hdr.status = TBS_ST_ENOENT;
            return;
          }
          p.acl = v.build.acl;
          p.acl_cursor = 0;
          p.time = v.build.acl_time;
          p.count = v.build.acl_count;
          p.time2 = v.build.acl_time2;
          p.uuid = v.build.acl_uuid;
        });
}

}  // namespace testbed
