// The stand-in view server's control procedures: exits (59 also marks the tag removed; serving
// goes on), invalidations and reloads, config specs, containers, storage protection, the
// owner, the VOB lists with their tokens, statistics and values, re-parenting.
#include <cstring>

#include "testbed/view/view_bind.h"
#include "testbed/view/view_server.h"
#include "view/clnt/view_xdr_ctl.h"

namespace testbed {

namespace {

// Answers the control calls from the view's `ctl` record, which holds both the state they change
// and a trace of the requests. Each handler hands `reply_to` a request, a reply, their XDR
// routines and a body that works on the view and returns a status. Where the reply holds a string
// or an array, the body copies the data into a local, `reply_to` gets no reply to encode, and the
// handler encodes it afterwards. `fn` erases a routine's type for that call, so the compiler no
// longer checks that a routine and its struct belong together; each pair must be matched by hand.
template <typename T>
xdrproc_t fn(bool_t (*f)(XDR *, T *)) {
  return reinterpret_cast<xdrproc_t>(f);
}

}  // namespace

void ViewServer::add_control() {
  // Requests and replies of the header alone.
  auto null_proc = [this](uint32_t proc, std::function<int32_t(View &)> body) {
    // `body` is copied into the registered handler, since the parameter is gone once null_proc
    // returns. The reply is nothing but a header, which is why `&out` is passed both as the reply
    // and as its header.
    server_.on(proc, [this, proc, body](const Request &req) {
      view_null_req_t in{};
      view_null_reply_t out{};
      return reply_to(proc, req, fn(xdr_view_null_req_t), &in, fn(xdr_view_null_reply_t), &out,
                      &out, body);
    });
  };
  null_proc(VIEW_PROC_SERVER_EXIT, [](View &v) {
    ++v.ctl.exits;
    return 0;
  });
  // Both exit procedures raise the same counter, so tag_removed is what shows that this one was
  // called; nothing here resets it.
  null_proc(VIEW_PROC_SERVER_EXIT_RMTAG, [](View &v) {
    ++v.ctl.exits;
    v.ctl.tag_removed = true;
    return 0;
  });
  // The count rises before the outcome is known, so failed reloads are counted too. An error from
  // reload_bound wins over the preset status; for an unbound view it returns 0 and the preset
  // status is the answer. A nonzero preset is returned only after the tree has been rebuilt, so it
  // does not hold the rebuild back.
  null_proc(VIEW_PROC_RELOAD_SPEC, [](View &v) {
    ++v.ctl.reloads;
    if (const tbs_status_t st = reload_bound(v); st != 0) return st;
    return v.ctl.reload_status;
  });
  null_proc(VIEW_PROC_PROTECT_STG_CHECK, [](View &v) {
    ++v.ctl.protect_checks;
    return 0;
  });
  null_proc(VIEW_PROC_UNPROTECT_STG_CHECK, [](View &v) {
    ++v.ctl.unprotect_checks;
    return 0;
  });

  server_.on(VIEW_PROC_INVALIDATE, [this](const Request &req) {
    view_invalidate_req_t in{};
    view_null_reply_t out{};
    return reply_to(VIEW_PROC_INVALIDATE, req, fn(xdr_view_invalidate_req_t), &in,
                    fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                      // The request is recorded whatever inval_status says, so an invalidation
                      // answered with a preset error still appears in the list.
                      v.ctl.invalidations.push_back({in.kind, in.uuid1, in.uuid2, text(in.name)});
                      return v.ctl.inval_status;
                    });
  });
  server_.on(VIEW_PROC_RELOAD_SPEC_EXT, [this](const Request &req) {
    view_setwork_cleanup_req_t in{};  // the header and one word
    view_null_reply_t out{};
    return reply_to(VIEW_PROC_RELOAD_SPEC_EXT, req, fn(xdr_view_setwork_cleanup_req_t), &in,
                    fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                      ++v.ctl.reloads;
                      // The borrowed request form calls its one word `token`; here it carries the
                      // reload's options, kept in call order and stored even if the reload then
                      // fails.
                      v.ctl.reload_options.push_back(uint32_t(in.token));
                      if (const tbs_status_t st = reload_bound(v); st != 0) return st;
                      return v.ctl.reload_status;
                    });
  });

  // --- Config specs ---
  server_.on(VIEW_PROC_GET_CONFIG_SPEC, [this](const Request &req) {
    view_get_config_spec_req_t in{};
    view_get_config_spec_reply_t out{};
    std::string spec, compiled;
    Answer a = reply_to(VIEW_PROC_GET_CONFIG_SPEC, req, fn(xdr_view_get_config_spec_req_t), &in,
                        fn(xdr_view_get_config_spec_reply_t), nullptr, &out.hdr, [&](View &v) {
                          // Copied inside the body so that the encoding further down reads these
                          // locals and not the view's own strings.
                          spec = v.ctl.spec;
                          compiled = v.ctl.compiled;
                          return 0;
                        });
    // Anything but SUCCESS is a failure of the call itself and goes back unchanged, with no
    // results to fill in.
    if (a.stat != SUCCESS) return a;
    out.spec = spec.data();
    out.compiled = compiled.data();
    // Specs may outgrow the framework's encoder: a stream of their own size.
    Bytes bytes(spec.size() + compiled.size() + 64);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(bytes.data()), u_int(bytes.size()), XDR_ENCODE);
    if (xdr_view_get_config_spec_reply_t(&x, &out)) bytes.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    a.results = std::move(bytes);
    return a;
  });
  server_.on(VIEW_PROC_SET_CONFIG_SPEC, [this](const Request &req) {
    view_set_config_spec_req_t in{};
    view_null_reply_t out{};
    return reply_to(VIEW_PROC_SET_CONFIG_SPEC, req, fn(xdr_view_set_config_spec_req_t), &in,
                    fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                      // Only the model's two strings change here. A bound view's tree stays as it
                      // is until a reload, which reads the compiled spec from the view's storage
                      // and not from these fields.
                      v.ctl.spec = text(in.spec);
                      v.ctl.compiled = text(in.compiled);
                      v.ctl.set_spec_options.push_back(in.options);
                      return 0;
                    });
  });

  // --- Containers ---
  server_.on(VIEW_PROC_CREATE_CONTAINER, [this](const Request &req) {
    view_create_container_req_t in{};
    view_create_container_reply_t out{};
    std::string made;
    Answer a = reply_to(VIEW_PROC_CREATE_CONTAINER, req, fn(xdr_view_create_container_req_t),
                        &in, fn(xdr_view_create_container_reply_t), nullptr, &out.hdr,
                        [&](View &v) {
                          // Set before the duplicate check, so the reply names the requested
                          // container even when the answer is TBS_ST_EEXIST; the existing
                          // container is then left untouched.
                          made = text(in.pname);
                          // The cast gives every return of this lambda the type int32_t; with no
                          // declared return type, they must all deduce to the same one.
                          if (v.ctl.containers.count(made)) return int32_t(TBS_ST_EEXIST);
                          ViewContainer c;
                          c.owner = in.owner;
                          // The owner's ids are held twice, in `owner` and in `fstat`, and the
                          // fstat call reports only the latter. Code that changes one must change
                          // the other, as the protect handler does.
                          c.fstat.usid = in.owner.usid;
                          c.fstat.gsid = in.owner.gsid;
                          c.fstat.type = 1;
                          v.ctl.containers[made] = c;
                          return 0;
                        });
    if (a.stat != SUCCESS) return a;
    out.pname = made.data();
    a.results = encode(fn(xdr_view_create_container_reply_t), &out);
    return a;
  });
  server_.on(VIEW_PROC_REMOVE_CONTAINER, [this](const Request &req) {
    view_remove_container_req_t in{};
    view_null_reply_t out{};
    return reply_to(VIEW_PROC_REMOVE_CONTAINER, req, fn(xdr_view_remove_container_req_t), &in,
                    fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                      // `erase` by key returns how many entries went, 0 or 1, so a missing name
                      // becomes TBS_ST_NOT_FOUND without a separate lookup.
                      return v.ctl.containers.erase(text(in.pname)) ? 0 : TBS_ST_NOT_FOUND;
                    });
  });
  // Registers rename and replace, which differ only in that replace demands an existing target.
  // With containers a and b, replacing b by a leaves just b holding a's data; replacing a missing
  // c fails and changes nothing. A rename does not look at the target, and takes the place of any
  // container already there.
  auto two_names = [this](uint32_t proc, bool replace) {
    server_.on(proc, [this, proc, replace](const Request &req) {
      view_rename_container_req_t in{};  // the replace request has the same form
      view_null_reply_t out{};
      return reply_to(proc, req, fn(xdr_view_rename_container_req_t), &in,
                      fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                        auto &cs = v.ctl.containers;
                        auto from = cs.find(text(in.from));
                        if (from == cs.end()) return int32_t(TBS_ST_NOT_FOUND);
                        if (replace && !cs.count(text(in.to))) return int32_t(TBS_ST_NOT_FOUND);
                        // The copy must come before the erase, which invalidates `from`. Erasing
                        // before storing also matters when both names are equal: the container is
                        // put back, where the opposite order would delete it.
                        ViewContainer c = from->second;
                        cs.erase(from);
                        cs[text(in.to)] = c;
                        return 0;
                      });
    });
  };
  two_names(VIEW_PROC_RENAME_CONTAINER, false);
  two_names(VIEW_PROC_REPLACE_CONTAINER, true);
  server_.on(VIEW_PROC_PROTECT_CONTAINER, [this](const Request &req) {
    view_protect_container_req_t in{};
    view_null_reply_t out{};
    return reply_to(VIEW_PROC_PROTECT_CONTAINER, req, fn(xdr_view_protect_container_req_t), &in,
                    fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                      auto c = v.ctl.containers.find(text(in.pname));
                      if (c == v.ctl.containers.end()) return int32_t(TBS_ST_NOT_FOUND);
                      c->second.owner = in.owner;
                      c->second.fstat.usid = in.owner.usid;
                      c->second.fstat.gsid = in.owner.gsid;
                      // The mode is stored beside `fstat`, not in it, so a later fstat call shows
                      // the new owner but not this mode.
                      c->second.mode = in.mode;
                      return 0;
                    });
  });
  server_.on(VIEW_PROC_FSTAT_CONTAINER, [this](const Request &req) {
    view_remove_container_req_t in{};
    view_fstat_container_reply_t out{};
    return reply_to(VIEW_PROC_FSTAT_CONTAINER, req, fn(xdr_view_remove_container_req_t), &in,
                    fn(xdr_view_fstat_container_reply_t), &out, &out.hdr, [&](View &v) {
                      auto c = v.ctl.containers.find(text(in.pname));
                      if (c == v.ctl.containers.end()) return int32_t(TBS_ST_NOT_FOUND);
                      out.fstat = c->second.fstat;
                      return 0;
                    });
  });

  // --- Storage protection and the owner ---
  auto as_client = [this](uint32_t proc) {
    server_.on(proc, [this, proc](const Request &req) {
      view_protect_stg_as_client_req_t in{};
      view_protect_stg_as_client_reply_t out{};
      std::string name;
      Answer a = reply_to(proc, req, fn(xdr_view_protect_stg_as_client_req_t), &in,
                          fn(xdr_view_protect_stg_as_client_reply_t), nullptr, &out.hdr,
                          [&](View &v) {
                            name = v.ctl.pipe_name;
                            return 0;
                          });
      if (a.stat != SUCCESS) return a;
      // The pointer goes into the local copy, which lives until the encoding on the next line is
      // done. The header filled in by `reply_to` is part of `out`, so its status is encoded along
      // with the name.
      out.pipe_name = name.data();
      a.results = encode(fn(xdr_view_protect_stg_as_client_reply_t), &out);
      return a;
    });
  };
  as_client(VIEW_PROC_PROTECT_STG_AS_CLIENT);
  as_client(VIEW_PROC_UNPROTECT_STG_AS_CLIENT);
  server_.on(VIEW_PROC_GETOWN_SID, [this](const Request &req) {
    view_null_req_t in{};
    view_getown_sid_reply_t out{};
    return reply_to(VIEW_PROC_GETOWN_SID, req, fn(xdr_view_null_req_t), &in,
                    fn(xdr_view_getown_sid_reply_t), &out, &out.hdr, [&](View &v) {
                      out.owner = v.ctl.owner;
                      return 0;
                    });
  });

  // --- VOB lists ---
  auto list_family = [this](uint32_t set, uint32_t cleanup, uint32_t get,
                            std::vector<tbs_uuid_t> ViewControl::*list) {
    server_.on(set, [this, set, list](const Request &req) {
      view_setwork_set_vobs_req_t in{};
      view_setwork_set_vobs_reply_t out{};
      return reply_to(set, req, fn(xdr_view_setwork_set_vobs_req_t), &in,
                      fn(xdr_view_setwork_set_vobs_reply_t), &out, &out.hdr, [&](View &v) {
                        (v.ctl.*list).assign(in.replica_ids, in.replica_ids + in.count);
                        // Both families draw on one counter, so their tokens never coincide while
                        // it climbs: from 5, a setwork set gets 5 and an hlink set after it gets
                        // 6. The set itself replaces the whole list, and a count of 0 empties it.
                        out.token = v.ctl.next_token++;
                        return 0;
                      });
    });
    server_.on(cleanup, [this, cleanup](const Request &req) {
      view_setwork_cleanup_req_t in{};
      view_null_reply_t out{};
      return reply_to(cleanup, req, fn(xdr_view_setwork_cleanup_req_t), &in,
                      fn(xdr_view_null_reply_t), &out, &out, [&](View &v) {
                        // The token is only noted, in one list for both families; it is not
                        // checked against those handed out, and the VOB list stays as it was.
                        v.ctl.cleanups.push_back(in.token);
                        return 0;
                      });
    });
    server_.on(get, [this, get, list](const Request &req) {
      view_null_req_t in{};
      view_setwork_get_vobs_reply_t out{};
      std::vector<tbs_uuid_t> ids;
      Answer a = reply_to(get, req, fn(xdr_view_null_req_t), &in,
                          fn(xdr_view_setwork_get_vobs_reply_t), nullptr, &out.hdr,
                          [&](View &v) {
                            ids = v.ctl.*list;
                            return 0;
                          });
      if (a.stat != SUCCESS) return a;
      // An empty list is a valid answer with a count of 0, whether it was never set or was set to
      // nothing.
      out.count = uint32_t(ids.size());
      out.replica_ids = ids.data();
      a.results = encode(fn(xdr_view_setwork_get_vobs_reply_t), &out);
      return a;
    });
  };
  list_family(VIEW_PROC_SETWORK_SET_VOBS, VIEW_PROC_SETWORK_CLEANUP, VIEW_PROC_SETWORK_GET_VOBS,
              &ViewControl::setwork_vobs);
  list_family(VIEW_PROC_HLINK_SET_VOBS, VIEW_PROC_HLINK_CLEANUP, VIEW_PROC_HLINK_GET_VOBS,
              &ViewControl::hlink_vobs);

  // --- Statistics and values ---
  auto statistics = [this](uint32_t proc) {
    server_.on(proc, [this, proc](const Request &req) {
      view_null_req_t in{};
      view_statistics_reply_t out{};
      std::vector<uint32_t> values;
      Answer a = reply_to(proc, req, fn(xdr_view_null_req_t), &in,
                          fn(xdr_view_statistics_reply_t), nullptr, &out.hdr, [&](View &v) {
                            values = v.ctl.statistics;
                            return 0;
                          });
      if (a.stat != SUCCESS) return a;
      out.num_entries = uint32_t(values.size());
      out.entries = values.data();
      a.results = encode(fn(xdr_view_statistics_reply_t), &out);
      return a;
    });
  };
  statistics(VIEW_PROC_STATISTICS_V8);
  statistics(VIEW_PROC_STATISTICS);
  server_.on(VIEW_PROC_SET_VALUES, [this](const Request &req) {
    view_set_values_req_t in{};
    view_statistics_reply_t out{};
    std::vector<uint32_t> values;
    Answer a = reply_to(VIEW_PROC_SET_VALUES, req, fn(xdr_view_set_values_req_t), &in,
                        fn(xdr_view_statistics_reply_t), nullptr, &out.hdr, [&](View &v) {
                          // The new values replace those of the previous call and are kept apart
                          // from `statistics`, which is what the reply returns; setting values
                          // therefore does not alter the figures a later statistics call reports.
                          v.ctl.values_set.assign(in.entries, in.entries + in.num_entries);
                          values = v.ctl.statistics;
                          return 0;
                        });
    if (a.stat != SUCCESS) return a;
    out.num_entries = uint32_t(values.size());
    out.entries = values.data();
    a.results = encode(fn(xdr_view_statistics_reply_t), &out);
    return a;
  });

  // --- Re-parenting ---
  server_.on(VIEW_PROC_REPARENT_VOB, [this](const Request &req) {
    view_reparent_vob_req_t in{};
    view_reparent_vob_reply_t out{};
    return reply_to(VIEW_PROC_REPARENT_VOB, req, fn(xdr_view_reparent_vob_req_t), &in,
                    fn(xdr_view_reparent_vob_reply_t), &out, &out, [&](View &v) {
                      // The pair is only recorded, in call order; no VOB or object of the view is
                      // changed.
                      v.ctl.reparents.push_back({in.first, in.second});
                      return 0;
                    });
  });
}

}  // namespace testbed
