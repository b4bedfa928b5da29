// Private to lib/view: what the definition-file, storage and tag modules share: the common
// catalogue's texts they print, the texts of their own, and small helpers.
#ifndef VIEW_CLNT_VIEW_DEF_PRIV_H
#define VIEW_CLNT_VIEW_DEF_PRIV_H

#include <cstddef>
#include <cstring>
#include <string>

#include "ks/credutl.h"
#include "ks/imsg.h"
#include "tbs/tbs_status.h"

namespace view::def {

// Indexes of the common catalogue (its id less one).
enum Common {
  C_OPEN_FILE = 18,       // "Unable to open file "%s": %s.\n"
  C_READ_FILE = 20,       // "Unable to read file "%s": %s.\n"
  C_WRITE_FILE = 21,      // "Unable to write file "%s": %s.\n"
  C_REMOVE = 23,          // "Unable to remove "%s": %s.\n"
  C_ACCESS = 25,          // "Unable to access "%s": %s.\n"
  C_CREATE_DIR = 26,      // "Unable to create directory "%s": %s.\n"
  C_BUF_SMALL = 45,       // "String buffer too small.\n"
  C_OP_FAILED = 46,       // "Operation "%s" failed: %s.\n"
  C_OP_FAILED_WITH = 47,  // "Operation "%s" failed ("%s"): %s.\n"
  C_RENAME = 49,          // "Unable to rename "%s" to "%s": %s.\n"
  C_PERMS = 50,           // "Unable to change permissions of "%s": %s.\n"
  C_CREATE_FILE = 94,     // "Unable to create file "%s": %s.\n"
};

// Prints a text of the common catalogue.
#define VIEW_CMSG(kind, index, ...) \
  imsg_print((kind), _tbs_cmsg_tbs_msg_table_adr(), (index), ##__VA_ARGS__)
// Prints a text of these modules as it stands.
#define VIEW_FMSG(kind, ...) imsg_print((kind), __VA_ARGS__)

// "<dir>\<leaf>" when it fits `limit` bytes with its terminator; false otherwise.
inline bool join(const char *dir, const char *leaf, std::string *out, size_t limit = 1024) {
  out->assign(dir);
  if (!out->empty() && out->back() != '\\' && out->back() != '/') out->push_back('\\');
  out->append(leaf);
  return out->size() < limit;
}

// A bounded copy with its terminator; false (nothing written) when it does not fit.
inline bool copy_out(const char *text, size_t size, char *out) {
  const size_t n = std::strlen(text);
  if (n >= size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

// SID credentials that leave an object's owner and group as they are.
inline credutl_sid_credentials_t unchanged_ids() {
  credutl_sid_credentials_t ids{};
  ids.usid = CREDUTL_SID_DONTCARE;
  ids.gsid = CREDUTL_SID_DONTCARE;
  return ids;
}

}  // namespace view::def

#endif
