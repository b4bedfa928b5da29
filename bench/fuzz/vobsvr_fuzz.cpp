// libFuzzer target of the vob server protocol's filters: the first byte picks a reply filter
// (what the client decodes) or a request filter (what the stand-in server decodes); the rest is
// decoded into a cleared record, encoded again when it decoded, and freed.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "vob/session/vobsvr_xdr.h"

namespace {

// These filters take no context argument, unlike the configuration-record ones, hence a separate
// template. F is fixed at compile time, so the compiler checks that each filter fits its record
// type, and all instances share the signature that kTargets holds.
template <class T, bool_t (*F)(XDR *, T *)>
void run(const uint8_t *data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  bytes.push_back(0);  // a valid address for an empty input
  XDR in;
  // Only size bytes are offered to the decoder; the zero added above lies outside the stream.
  xdrmem_create(&in, reinterpret_cast<char *>(bytes.data()), u_int(size), XDR_DECODE);
  auto value = std::make_unique<T>();
  // A null pointer tells XDR decoding to allocate, while leftover garbage would be taken for a
  // caller's buffer and written through. Zeros also make the later free harmless for members that
  // were never decoded.
  memset(static_cast<void *>(value.get()), 0, sizeof(T));
  if (F(&in, value.get())) {
    // Four times the input plus 256, so 20 bytes give 336. A record that needs more makes the
    // encode return false instead of writing past the buffer, and that result is ignored.
    std::vector<char> out(4 * size + 256);
    XDR enc;
    xdrmem_create(&enc, out.data(), u_int(out.size()), XDR_ENCODE);
    F(&enc, value.get());
  }
  XDR freeing{};
  freeing.x_op = XDR_FREE;
  // Also needed when decoding failed, since members before the bad field may already own memory.
  // The XDR has no buffer behind it, because the free operation looks only at x_op and the record.
  F(&freeing, value.get());
}

using Target = void (*)(const uint8_t *, size_t);

// Entries 0 to 13 are the replies and 14 to 36 the requests. Saved inputs refer to entries by
// position, so a reply added to its group shifts every request after it.
const Target kTargets[] = {
    // Replies.
    run<vobsvr_null_reply_t, xdr_vobsvr_null_reply_t>,
    run<vobsvr_contact_reply_t, xdr_vobsvr_contact_reply_t>,
    run<vobsvr_get_time_reply_t, xdr_vobsvr_get_time_reply_t>,
    run<vobsvr_create_container_reply_t, xdr_vobsvr_create_container_reply_t>,
    run<vobsvr_protect_container_list_reply_t, xdr_vobsvr_protect_container_list_reply_t>,
    run<vobsvr_check_container_protections_v8_reply_t,
        xdr_vobsvr_check_container_protections_v8_reply_t>,
    run<vobsvr_check_container_protections_reply_t,
        xdr_vobsvr_check_container_protections_reply_t>,
    run<vobsvr_get_vob_owner_reply_t, xdr_vobsvr_get_vob_owner_reply_t>,
    run<vobsvr_feature_check_reply_t, xdr_vobsvr_feature_check_reply_t>,
    run<vobsvr_make_container_permanent_reply_t, xdr_vobsvr_make_container_permanent_reply_t>,
    run<vobsvr_preserving_container_reply_t, xdr_vobsvr_preserving_container_reply_t>,
    run<vobsvr_protect_stg_as_client_reply_t, xdr_vobsvr_protect_stg_as_client_reply_t>,
    run<vobsvr_check_fs_acls_reply_t, xdr_vobsvr_check_fs_acls_reply_t>,
    run<vobsvr_create_do_container_reply_t, xdr_vobsvr_create_do_container_reply_t>,
    // Requests.
    run<vobsvr_null_req_t, xdr_vobsvr_null_req_t>,
    run<vobsvr_contact_req_t, xdr_vobsvr_contact_req_t>,
    run<vobsvr_create_container_req_t, xdr_vobsvr_create_container_req_t>,
    run<vobsvr_remove_container_rights_req_t, xdr_vobsvr_remove_container_rights_req_t>,
    run<vobsvr_remove_container_req_t, xdr_vobsvr_remove_container_req_t>,
    run<vobsvr_replace_container_req_t, xdr_vobsvr_replace_container_req_t>,
    run<vobsvr_rename_container_req_t, xdr_vobsvr_rename_container_req_t>,
    run<vobsvr_fsync_container_req_t, xdr_vobsvr_fsync_container_req_t>,
    run<vobsvr_symlink_req_t, xdr_vobsvr_symlink_req_t>,
    run<vobsvr_protect_container_v8_req_t, xdr_vobsvr_protect_container_v8_req_t>,
    run<vobsvr_protect_container_req_t, xdr_vobsvr_protect_container_req_t>,
    run<vobsvr_protect_container_list_req_t, xdr_vobsvr_protect_container_list_req_t>,
    run<vobsvr_check_container_protections_v8_req_t,
        xdr_vobsvr_check_container_protections_v8_req_t>,
    run<vobsvr_check_container_protections_req_t, xdr_vobsvr_check_container_protections_req_t>,
    run<vobsvr_feature_check_req_t, xdr_vobsvr_feature_check_req_t>,
    run<vobsvr_make_container_permanent_v8_req_t, xdr_vobsvr_make_container_permanent_v8_req_t>,
    run<vobsvr_make_container_permanent_req_t, xdr_vobsvr_make_container_permanent_req_t>,
    run<vobsvr_preserving_container_req_t, xdr_vobsvr_preserving_container_req_t>,
    run<vobsvr_setup_req_t, xdr_vobsvr_setup_req_t>,
    run<vobsvr_protect_stg_as_client_req_t, xdr_vobsvr_protect_stg_as_client_req_t>,
    run<vobsvr_check_fs_acls_req_t, xdr_vobsvr_check_fs_acls_req_t>,
    run<vobsvr_create_do_container_req_t, xdr_vobsvr_create_do_container_req_t>,
    run<vob_eacl_obj_t, xdr_vob_eacl_obj_t>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  constexpr size_t n = sizeof kTargets / sizeof kTargets[0];
  // With 37 entries, a byte of 50 gives 13, the last reply, and a byte of 100 gives 26, which is
  // among the requests. A one-byte input is valid and runs its filter on an empty stream.
  kTargets[data[0] % n](data + 1, size - 1);
  return 0;
}
