// The current user's identity and the driver's view roots, kept per process.
#include "tbs/tbs_ident.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "credmap/credmap.h"
#include "dezo/dezo_ioctl.h"
#include "ks/pfm.h"
#include "ks/stg.h"
#include "nt/ntaccount.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "tbs/tbs_product.h"

namespace {

constexpr int kPlatformNt = 2;
constexpr size_t kDomainSidSize = 128;
constexpr size_t kUserSidSize = 256;
constexpr size_t kIdHelperSize = 64;
constexpr size_t kDriverRootSize = 256;

// `known` is set after `text` has been filled, so a failed lookup keeps nothing and the next call
// asks again. Once known, the text is not rewritten, which is why the getters can hand out a
// pointer into it.
struct Kept {
  bool known = false;
  std::string text;
};
Kept domain_id, user_id, view_roots[2];

bool nt_family() { return nt_win32_platform() == kPlatformNt; }

struct HandleFree {
  void operator()(credmap_handle_t *h) const { credmap_free_handle(h); }
};

// Off the NT family: the SID text of `login` (or of its domain) from the IdHelper host.
int ask_helper(const char *login, bool domain, size_t size, std::string *out) {
  char helper[kIdHelperSize] = {};
  if (ntregy_get_param(NTREGY_PARAM_ID_HELPER, sizeof helper, helper, nullptr) != 0)
    return TBS_IDENT_STATUS_FAILED;
  // The parameter may fill the array to its last byte; the host name still has to end in a NUL.
  helper[sizeof helper - 1] = '\0';
  credmap_handle_t *raw = nullptr;
  if (int status = credmap_get_handle(helper, &raw)) return status;
  // From here on the handle is freed on every return, a failed lookup included.
  std::unique_ptr<credmap_handle_t, HandleFree> h(raw);
  // The lookup gets `size` bytes to write in. The copy made through c_str() ends at the first NUL,
  // so the unused rest does not become part of *out.
  std::string buf(size, '\0');
  int status = domain ? credmap_lookup_domain_sid(h.get(), login, int(size), buf.data())
                      : credmap_lookup_user_sid(h.get(), login, int(size), buf.data());
  if (status != 0) return status;
  *out = buf.c_str();
  return 0;
}

const char *login_name() {
  const char *login = nt_getlogin();
  return login ? login : "";
}

// Closes a view root on every way out, a fault raised by the command included.
struct RootGuard {
  int type;
  dezo_view_root_t *root;
  ~RootGuard() {
    if (root) dezo_view_root_close_type(type, root);
  }
};

// With TBS_WS_NO_DEZO set the driver is not asked: the root is empty and the result is 0, so the
// caller keeps it like a real one.
int view_root_text(int kind, std::string *out) {
  if (tbs_dezo_ws_flags() & TBS_WS_NO_DEZO) {
    out->clear();
    return 0;
  }
  tbs_status_t status = 0;
  RootGuard g{kind, dezo_view_root_open_sil_type(kind, &status, 1)};
  if (!g.root) return status;
  char buf[kDriverRootSize];
  uint32_t win = 0, result = 0;
  // A command that went through but was interrupted (win 0, result EINTR) is sent again. The
  // buffer is cleared each time, so no bytes of the interrupted try remain.
  do {
    std::memset(buf, 0, sizeof buf);
    dezo_cmd(g.root, &win, &result, TBS_DEZO_CMD_VIEW_ROOT, 0, nullptr, buf, sizeof buf);
  } while (win == 0 && result == EINTR);
  if (win != 0 || result != 0) return TBS_IDENT_STATUS_DRIVER_FAILED;
  buf[sizeof buf - 1] = '\0';
  *out = buf;
  return 0;
}

}  // namespace

extern "C" {

// On the NT family a failed lookup gives TBS_UNKNOWN_DOMAIN, which is kept like a real SID; a
// failure of the helper host is returned and not kept.
int tbs_get_my_domain_id(const char **id) {
  if (!domain_id.known) {
    if (nt_family()) {
      char buf[kDomainSidSize];
      domain_id.text = nt_get_domain_sid_str(buf, sizeof buf) == 0 ? buf : TBS_UNKNOWN_DOMAIN;
    } else if (int status = ask_helper(login_name(), true, kDomainSidSize, &domain_id.text)) {
      return status;
    }
    domain_id.known = true;
  }
  *id = domain_id.text.c_str();
  return 0;
}

// Unlike the domain, a user has no stand-by text: failure is returned on both platforms.
int tbs_get_my_user_identity(const char **id) {
  if (!user_id.known) {
    if (nt_family()) {
      char buf[kUserSidSize];
      if (nt_get_sid_str(buf, sizeof buf) != 0) return TBS_IDENT_STATUS_FAILED;
      user_id.text = buf;
    } else if (int status = ask_helper(login_name(), false, kUserSidSize, &user_id.text)) {
      return status;
    }
    user_id.known = true;
  }
  *id = user_id.text.c_str();
  return 0;
}

// The caller owns the copy in *id, which is NULL after any failure. Nothing is kept, as each call
// may name another login.
int tbs_login_to_user_identity(const char *login, char **id) {
  *id = nullptr;
  std::string text;
  if (nt_family()) {
    char buf[kUserSidSize];
    if (nt_get_user_sid_str(login, buf, sizeof buf) != 0) return TBS_IDENT_STATUS_FAILED;
    text = buf;
  } else if (int status = ask_helper(login, false, kUserSidSize, &text)) {
    return status;
  }
  *id = stg_strdup(text.c_str());
  return *id ? 0 : TBS_IDENT_STATUS_FAILED;
}

// `buf` must hold TBS_VIEW_ROOT_SIZE bytes. With root "M:" and name "v1" it receives "M:\v1".
int tbs_view_root_type(int vrtype, char *buf, const char *name) {
  PFM_ASSERT((vrtype == DYVWROOT) || (vrtype == AUVWROOT));
  Kept &k = view_roots[vrtype];
  if (!k.known) {
    if (int status = view_root_text(vrtype, &k.text)) return status;
    k.known = true;
  }
  if (name && name[0]) {
    std::snprintf(buf, TBS_VIEW_ROOT_SIZE, "%s\\%s", k.text.c_str(), name);
    return 0;
  }
  // An empty root fails only here; with a name the call above returned "\name" and 0.
  if (k.text.empty()) return TBS_IDENT_STATUS_FAILED;
  std::snprintf(buf, TBS_VIEW_ROOT_SIZE, "%s", k.text.c_str());
  return 0;
}

int tbs_view_root(char *buf, const char *name) { return tbs_view_root_type(DYVWROOT, buf, name); }

}  // extern "C"
