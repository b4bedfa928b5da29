// libFuzzer target of what a view server hands the snapshot-view, load-session and
// build-session stubs: the first byte picks a reply filter (or the server's side of a
// build-session free), the second sizes the caller's storage for the loaded-directory read and
// the derived-object list; the rest is decoded and the record freed.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "view/clnt/view_xdr_bld.h"
#include "view/clnt/view_xdr_ws.h"

namespace {

// Runs arbitrary bytes through one of twenty-four XDR filters, first decoding and then freeing the
// same record. The entry point builds the record's starting state, and run takes it by value, so
// whatever the decode allocates hangs only from run's copy and has to be released before run
// returns. Most cases start from an empty record; two carry a limit taken from the second control
// byte. Filter and value must name the same T, so a mismatched pair does not compile.
template <class T>
void run(bool_t (*filter)(XDR *, T *), const uint8_t *data, size_t size, T value) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  XDR in;
  // The length leaves out the appended byte, so an empty payload is a zero-length stream and the
  // first read from it fails instead of consuming that byte.
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  filter(&in, &value);
  xdr_destroy(&in);
  // The free pass reads no stream, so a zeroed handle with only the operation set is enough. It
  // runs whatever the decode returned, since a decode that stops halfway may already have
  // allocated.
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  filter(&freeing, &value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Both control bytes are required even by the cases that ignore room, so the payload starts at
  // the third byte for every filter.
  if (size < 2) return 0;
  const uint8_t pick = data[0], room = data[1];
  data += 2;
  size -= 2;
  switch (pick % 24) {
    case 0: run(xdr_view_frz_get_freeze_state_reply_t, data, size, view_frz_get_freeze_state_reply_t{}); break;
    case 1: run(xdr_view_frz_ok_to_set_spec_reply_t, data, size, view_frz_ok_to_set_spec_reply_t{}); break;
    case 2: run(xdr_view_frz_get_reload_info_reply_t, data, size, view_frz_get_reload_info_reply_t{}); break;
    case 3: run(xdr_view_frz_get_num_frozen_reply_t, data, size, view_frz_get_num_frozen_reply_t{}); break;
    case 4: run(xdr_view_frz_get_scopes_reply_t, data, size, view_frz_get_scopes_reply_t{}); break;
    case 5: run(xdr_view_frz_get_load_scopes_reply_t, data, size, view_frz_get_load_scopes_reply_t{}); break;
    case 6: run(xdr_view_frz_get_gen_reply_t, data, size, view_frz_get_gen_reply_t{}); break;
    case 7: {
      view_frz_readdir_reply_t r{};
      // The limit is the raw byte, 0 to 255, not reduced as a buffer size would be. No storage is
      // attached here; the other members keep their empty initial state.
      r.maximum = room;
      run(xdr_view_frz_readdir_reply_t, data, size, r);
      break;
    }
    case 8: run(xdr_view_ws_create_db_reply_t, data, size, view_ws_create_db_reply_t{}); break;
    case 9: run(xdr_view_ws_begin_load_session_reply_t, data, size, view_ws_begin_load_session_reply_t{}); break;
    case 10: run(xdr_view_ws_begin_load_session_v9plus_reply_t, data, size, view_ws_begin_load_session_v9plus_reply_t{}); break;
    case 11: run(xdr_view_ws_load_one_object_reply_t, data, size, view_ws_load_one_object_reply_t{}); break;
    case 12: run(xdr_view_ws_load_one_object_v9plus_reply_t, data, size, view_ws_load_one_object_v9plus_reply_t{}); break;
    case 13: run(xdr_view_ws_is_frozen_object_reply_t, data, size, view_ws_is_frozen_object_reply_t{}); break;
    case 14: run(xdr_view_ws_is_modified_wso_ext_reply_t, data, size, view_ws_is_modified_wso_ext_reply_t{}); break;
    case 15: run(xdr_view_ws_get_obj_scopes_reply_t, data, size, view_ws_get_obj_scopes_reply_t{}); break;
    case 16: run(xdr_view_ws_get_unvisited_wsos_reply_t, data, size, view_ws_get_unvisited_wsos_reply_t{}); break;
    case 17: run(xdr_view_ws_get_unvisited_wsos_v9plus_reply_t, data, size, view_ws_get_unvisited_wsos_v9plus_reply_t{}); break;
    case 18: run(xdr_view_bld_session_reply_t, data, size, view_bld_session_reply_t{}); break;
    case 19: run(xdr_view_bld_get_ref_time_reply_t, data, size, view_bld_get_ref_time_reply_t{}); break;
    case 20: {
      view_get_dos_reply_t r{};
      // As with the directory read, only the bound is set: a room of 0 tests a caller with no
      // capacity at all.
      r.capacity = room;
      run(xdr_view_get_dos_reply_t, data, size, r);
      break;
    }
    case 21: run(xdr_view_dos_found_reply_t, data, size, view_dos_found_reply_t{}); break;
    case 22: run(xdr_view_bld_session_free_req_t, data, size, view_bld_session_free_req_t{}); break;
    // Remainder 23 lands here. A new case needs the modulus raised as well, which changes the
    // filter that existing inputs reach.
    default: run(xdr_view_eacl_rolemap_reply_t, data, size, view_eacl_rolemap_reply_t{}); break;
  }
  return 0;
}
