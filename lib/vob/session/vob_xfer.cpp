// Container transfer through the file copy service: the retry schedule over busy answers, the
// handle kept by the caller, temporary files for receiving, and a remote file's status.
#include "vob/session/vob_xfer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_time.h"
#include "ks/fileutl_tmp.h"
#include "map_priv.h"
#include "nt/ntregy.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"
#include "vob/session/map_modes.h"
#include "vob/session/tsop_msgs.h"

namespace {

constexpr const char kVobXferModule[] = "vob_xfer";
constexpr const char kVobXferSubsystem[] = "vob/tsop";
constexpr int kTsopTransferFailed = 17;
constexpr int kVobXferCommonAccess = 25;
constexpr int kVobXferCommonCreateFile = 93;
// Base pauses in milliseconds for the first ten retries of the plain and unshared forms; pause_ms
// shifts and scatters them.
constexpr uint32_t kPauses[] = {250, 500, 500, 1000, 1000, 1000, 1000, 2000, 2000, 2000};
constexpr uint32_t kNowaitPause = 500;

// The process's retry limit, read on the first transfer (not guarded: single-threaded).
int32_t g_limit = -1;

// Caches the answer in g_limit, where a negative number means not read yet. A failed read stores
// the default in the same place.
int32_t retry_limit() {
  if (g_limit < 0) {
    uint32_t value = 0;
    g_limit = ntregy_get_param(NTREGY_PARAM_QLFS_CLIENT_MAX_DATA_RETRANSMISSIONS, sizeof value,
                               &value, nullptr) == 0
                  ? int32_t(value)
                  : VOB_XFER_RETRIES_DEFAULT;
  }
  return g_limit;
}

enum class Form { plain, nowait, unshared };

// The pause before retry number `i`.
uint32_t pause_ms(Form form, int32_t i) {
  if (form == Form::nowait) return kNowaitPause;
  // The random part varies the wait around the table's value: retry 0 waits 250 - 240 + 0..499, so
  // 10 to 509 ms, and retry 7 waits 1760 to 2259 ms. The bound of 10 must match the length of
  // kPauses.
  if (i < 10) return kPauses[i] - 240 + uint32_t(rand() % 500);
  return 3510 + uint32_t(rand() % 1000);
}

// An all-zero record counts as no credentials, just like a null pointer.
bool has_credentials(const credutl_sid_credentials_t *c) {
  if (c == nullptr) return false;
  static const credutl_sid_credentials_t zero{};
  return memcmp(c, &zero, sizeof zero) != 0;
}

// Common path of the six send and receive calls. Sending reads local_in; receiving writes to the
// file named in local_buf. After a success the handle passes to the caller through *holder, or is
// freed here when there is no holder. Returns made before a handle is looked for leave *holder as
// it was.
tbs_status_t transfer(vobh_t v, bool send, Form form, const char *local_in, const char *remote,
                      size_t size, char *local_buf, const credutl_sid_credentials_t *creds,
                      qlfs_handle_t **holder) {
  // The limit counts retries, not attempts: with a limit of 3 the file is tried up to four times,
  // with three pauses between.
  const int32_t limit = form == Form::nowait ? VOB_XFER_RETRIES_NOWAIT : retry_limit();
  const char *local = send ? local_in : local_buf;
  if (v == nullptr || remote == nullptr || local == nullptr) return TBS_ST_EINVAL;
  if (!VOB_CHECK_HANDLE(v, kVobXferModule)) return TBS_ST_ERROR;
  tbs_fstat_db_t fstat{};
  bool made_tmp = false;
  if (send) {
    int error = 0;
    // Taken before a handle is sought, so an unreadable local file is reported without a transfer
    // being started. The same record goes along with each store attempt.
    if (tbs_get_fstat_db(local, 0, &fstat, &error) != 0) {
      imsg_print_shared(IMSG_KIND_ERROR, kVobXferSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kVobXferCommonAccess, local, strerror(error));
      return tbs_errno2status(error);
    }
  } else if (local_buf[0] == '\0') {
    // An empty name asks for a temporary file, whose name is written to local_buf within size
    // bytes.
    FILE *f = fileutl_tmpfile_ext_binary(nullptr, "vobxfer", nullptr, local_buf, size);
    if (f == nullptr) {
      // Saved first, because the calls that follow may change errno.
      const int error = errno;
      local_buf[0] = '\0';
      imsg_print_shared(IMSG_KIND_ERROR, kVobXferSubsystem, _tbs_cmsg_tbs_msg_table_adr(),
                        kVobXferCommonCreateFile, "TEMP<vobxfer>", strerror(error));
      return TBS_ST_ERROR;
    }
    // The retrieve works by name, so the stream is not needed; the empty file stays to hold the
    // name.
    fclose(f);
    made_tmp = true;
  }
  qlfs_handle_t *h = nullptr;
  tbs_status_t st = 0;
  if (holder != nullptr && *holder != nullptr) {
    // A handle kept from an earlier transfer is reused if the service still answers on it.
    // Otherwise it is freed and a new one is fetched below.
    if (qlfs_contact(*holder, 1) == 0) {
      h = *holder;
    } else {
      qlfs_free_handle(*holder);
      *holder = nullptr;
    }
  }
  if (h == nullptr) {
    st = map_get_qlfsh(v, form == Form::unshared ? 1 : 0, &h);
    // Credentials go on a newly fetched handle; one reused from the holder is not given them
    // again.
    if (st == 0 && form == Form::nowait && has_credentials(creds))
      st = qlfs_handle_set_credentials(h, creds);
  }
  // A failed handle lookup keeps the loop from starting. TBS_ST_SUCCESS_WITH_EXCEPTION is the busy
  // answer and leads to a pause and another try; other statuses, 0 included, end the loop.
  for (int32_t retry = 0; st == 0; ++retry) {
    st = send ? qlfs_store_file(h, local, remote, &fstat)
              : qlfs_retrieve_file(h, remote, local, &fstat);
    if (st != TBS_ST_SUCCESS_WITH_EXCEPTION) break;
    if (retry >= limit) {
      st = TBS_ST_TIMED_OUT;
      break;
    }
    host_sleep(pause_ms(form, retry));
    st = 0;
  }
  if (st == 0) {
    if (holder != nullptr)
      *holder = h;
    else
      qlfs_free_handle(h);
    return 0;
  }
  // This may be the caller's own handle from the holder, which is why *holder is cleared below:
  // the next transfer would otherwise contact a freed handle.
  qlfs_free_handle(h);
  // A missing file goes back without a message, so the caller can treat it as an ordinary answer.
  if (st != TBS_ST_NOT_FOUND)
    imsg_print(IMSG_KIND_ERROR, _tsop_vob_msg_table_adr(), kTsopTransferFailed, tbs_strerror(st));
  if (holder != nullptr) *holder = nullptr;
  if (made_tmp) {
    (void)unix_nt_unlink(local_buf);
    // With the name empty again, the same buffer can be passed once more and gets a new temporary
    // file.
    local_buf[0] = '\0';
  }
  return st;
}

}  // namespace

extern "C" {

tbs_status_t vob_xfer_sendfile(vobh_t v, const char *local, const char *remote,
                               qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_sendfile");
  return transfer(v, true, Form::plain, local, remote, 0, nullptr, nullptr, holder);
}

tbs_status_t vob_xfer_recvfile(vobh_t v, const char *remote, size_t size, char *local,
                               qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_recvfile");
  return transfer(v, false, Form::plain, nullptr, remote, size, local, nullptr, holder);
}

tbs_status_t vob_xfer_sendfile_nowait(vobh_t v, const char *local, const char *remote,
                                      const credutl_sid_credentials_t *credentials,
                                      qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_sendfile_nowait");
  return transfer(v, true, Form::nowait, local, remote, 0, nullptr, credentials, holder);
}

tbs_status_t vob_xfer_recvfile_nowait(vobh_t v, const char *remote, size_t size, char *local,
                                      const credutl_sid_credentials_t *credentials,
                                      qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_recvfile_nowait");
  return transfer(v, false, Form::nowait, nullptr, remote, size, local, credentials, holder);
}

tbs_status_t vob_xfer_sendfile_unshared(vobh_t v, const char *local, const char *remote,
                                        qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_sendfile_unshared");
  return transfer(v, true, Form::unshared, local, remote, 0, nullptr, nullptr, holder);
}

tbs_status_t vob_xfer_recvfile_unshared(vobh_t v, const char *remote, size_t size, char *local,
                                        qlfs_handle_t **holder) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_recvfile_unshared");
  return transfer(v, false, Form::unshared, nullptr, remote, size, local, nullptr, holder);
}

tbs_status_t vob_xfer_get_fstat(vobh_t v, const char *remote, int32_t flag,
                                tbs_fstat_db_t *fstat) {
  vob::trace_called(kVobXferSubsystem, "vob_xfer_get_fstat");
  if (v == nullptr || remote == nullptr || fstat == nullptr) return TBS_ST_EINVAL;
  if (!VOB_CHECK_HANDLE(v, kVobXferModule)) return TBS_ST_ERROR;
  int use = 0;
  tbs_status_t st = map_use_qlfs(v, &use);
  if (st != 0) return st;
  // A VOB that does not use the file copy service is answered as if the file were missing.
  if (!use) return TBS_ST_NOT_FOUND;
  qlfs_handle_t *h = nullptr;
  st = map_get_qlfsh(v, 0, &h);
  if (st != 0) return st;
  // Asked once: the retry schedule of transfer does not apply, and the status goes back as it
  // came.
  st = qlfs_get_fstat(h, remote, flag, fstat);
  qlfs_free_handle(h);
  return st;
}

}  // extern "C"
