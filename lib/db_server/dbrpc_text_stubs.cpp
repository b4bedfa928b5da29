// Stubs whose call forms put a returned text's buffer size beside its buffer: the type's
// information (105) and the checkout's fields (330, 331).  A text goes into its buffer only
// when it fits with its terminator; otherwise 14, the buffer untouched, the other results
// handed over all the same (a cut host or pathname would name another one).
#include <string.h>

#include "db_server/db_procs.h"
#include "db_server/dbrpc.h"
#include "dbrpc_frame.h"

namespace {

// The record name gives the procedure's text and both filters: type_get_info_V3 becomes
// "db_type_get_info_V3", xdr_db_type_get_info_V3_over and xdr_db_type_get_info_V3_back. The last
// field stays null in these three calls. Each stub here fills an argument record, makes the call
// through its descriptor, copies the results out and then releases the reply; the copying must
// come first because the results point into the reply.
#define DB_CALL(num, stub, rec) \
  {num, stub, "db_" #rec, (xdrproc_t)xdr_db_##rec##_over, (xdrproc_t)xdr_db_##rec##_back, nullptr}

const dbrpc_call_t kCall105 = DB_CALL(105, "db_type_get_info", type_get_info_V3);
const dbrpc_call_t kCall330 = DB_CALL(330, "db_ckout_get_info", ckout_get_info_V3);
const dbrpc_call_t kCall331 = DB_CALL(331, "db_ckout_get_view_info", ckout_get_view_info_V3);

#undef DB_CALL

// An optional result into the caller's variable when both are there.
template <class T>
void hand_over(T *out, const T *value) {
  // A null out means the caller does not want the value; a null value means the reply has none,
  // and the caller's variable then keeps what it held.
  if (out != nullptr && value != nullptr) *out = *value;
}

}  // namespace

extern "C" {

// Returns the call's own status when that is not 0, with the caller's variables untouched;
// otherwise the status left by fitting the text.
int db_type_get_info(db_db_h_t handle, uint32_t type, vob_occurs_t *occurs, vob_mtype_t *mtype,
                     int32_t size, char *manager) {
  db_type_get_info_V3_over over;
  memset(&over, 0, sizeof over);
  db_type_get_info_V3_back back;
  // Zeroed so that a result the reply leaves out stays a null pointer, which hand_over skips.
  memset(&back, 0, sizeof back);
  over.handle = handle;
  over.type = type;
  over.size = size;
  int status = 0;
  CLIENT *clnt = dbrpc_client_of(handle);
  if (dbrpc_call(&kCall105, clnt, &over, &back, &status) != 0) return status;
  hand_over(occurs, back.occurs);
  hand_over(mtype, back.mtype);
  // The size sent in the request is checked again here against the text that came back, since the
  // copy goes into the caller's buffer.
  dbx_fit_text(manager, back.manager, size, &status);
  // The reply's memory is gone after this line, so a new result has to be copied above it.
  dbrpc_release(&kCall105, clnt, &back);
  return status;
}

// Both texts are fitted independently against their own sizes: a host that is too long does not
// keep the pathname from being delivered.
int db_ckout_get_info(db_db_h_t handle, uint32_t checkout, db_dbid_t *version,
                      db_dbid_t *branch, db_dbid_t *view, tbs_boolean_t *reserved,
                      uint32_t *ver_num, db_dbid_t *base, uint32_t *flags, db_dbid_t *master,
                      tbs_uuid_t *view_uuid, int32_t host_size, char *host, int32_t pname_size,
                      char *pname) {
  db_ckout_get_info_V3_over over;
  memset(&over, 0, sizeof over);
  db_ckout_get_info_V3_back back;
  memset(&back, 0, sizeof back);
  over.handle = handle;
  over.checkout = checkout;
  over.host_size = host_size;
  over.pname_size = pname_size;
  int status = 0;
  CLIENT *clnt = dbrpc_client_of(handle);
  if (dbrpc_call(&kCall330, clnt, &over, &back, &status) != 0) return status;
  hand_over(version, back.version);
  hand_over(branch, back.branch);
  hand_over(view, back.view);
  hand_over(reserved, back.reserved);
  hand_over(ver_num, back.ver_num);
  hand_over(base, back.base);
  hand_over(flags, back.flags);
  hand_over(master, back.master);
  hand_over(view_uuid, back.view_uuid);
  dbx_fit_text(host, back.host, host_size, &status);
  // Shares status with the host's fitting above, so one status speaks for both texts and does not
  // tell which of them was too long.
  dbx_fit_text(pname, back.pname, pname_size, &status);
  dbrpc_release(&kCall330, clnt, &back);
  return status;
}

// Finds the checkout by branch and view UUID, and therefore returns the checkout's identifier as a
// result where db_ckout_get_info takes it as an argument.
int db_ckout_get_view_info(db_db_h_t handle, uint32_t branch, const tbs_uuid_t *view_uuid,
                           db_dbid_t *checkout, db_dbid_t *version, db_dbid_t *branch_out,
                           db_dbid_t *view, tbs_boolean_t *reserved, uint32_t *ver_num,
                           db_dbid_t *base, uint32_t *flags, int32_t host_size, char *host,
                           int32_t pname_size, char *pname) {
  db_ckout_get_view_info_V3_over over;
  memset(&over, 0, sizeof over);
  db_ckout_get_view_info_V3_back back;
  memset(&back, 0, sizeof back);
  over.handle = handle;
  over.branch = branch;
  // The argument record's field is not const, though the UUID is only an argument of the call; the
  // cast avoids a copy.
  over.view_uuid = const_cast<tbs_uuid_t *>(view_uuid);
  over.host_size = host_size;
  over.pname_size = pname_size;
  int status = 0;
  CLIENT *clnt = dbrpc_client_of(handle);
  if (dbrpc_call(&kCall331, clnt, &over, &back, &status) != 0) return status;
  hand_over(checkout, back.checkout);
  hand_over(version, back.version);
  // The result is named branch_out because branch is already the argument.
  hand_over(branch_out, back.branch);
  hand_over(view, back.view);
  hand_over(reserved, back.reserved);
  hand_over(ver_num, back.ver_num);
  hand_over(base, back.base);
  hand_over(flags, back.flags);
  dbx_fit_text(host, back.host, host_size, &status);
  dbx_fit_text(pname, back.pname, pname_size, &status);
  dbrpc_release(&kCall331, clnt, &back);
  return status;
}

}  // extern "C"
