// The compiled config spec file's writer: the text form of a config spec that the view side
// writes after every successful parse.  The whole file is put together in memory and written
// with one call, so that a full disk shows as a write failure and not only at the close.
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cfs_msgs.h"
#include "cfs_priv.h"
#include "nt/unixemu.h"
#include "tbs/tbs_product.h"

namespace {

// Turns a config spec's rules into lines of blank-separated numbers, ids and counted texts.
// cfs_save_compiled has a Writer build them through put_cfs, which writes a three-line header and
// then the rules in order, passing element rules to element and, for a -config selector, on to
// config_objs for extra lines. These methods append to one shared string, so the order of the
// calls is the file format. A refusal travels back up as a Put value, and the partial text is
// dropped before the file is opened.
constexpr const char kCfsSaveModule[] = "cfs_save";

// The two refusals are told apart because too_long is shown to the user with the text at fault,
// while bad_kind (an empty rule slot, an unknown rule or selector kind) is logged as an internal
// error.
enum class Put { ok, too_long, bad_kind };

class Writer {
 public:
  Put put_cfs(const cfs_t *cfs);
  const std::string &text() const { return out_; }
  const char *too_long() const { return long_text_; }

 private:
  void num(long long n) {
    // A 64-bit value needs at most 20 characters with its sign, plus the NUL, so the output is not
    // cut and k is the true length.
    char b[24];
    const int k = std::snprintf(b, sizeof b, "%lld", n);
    out_.append(b, static_cast<size_t>(k));
  }
  void blank() { out_ += ' '; }
  // A counted text: "<length>:<bytes>"; absent and empty both "0:".
  bool counted(const char *s) {
    const size_t n = s != nullptr ? std::strlen(s) : 0;
    if (n >= cm::kTextLimit) {
      long_text_ = s;
      return false;
    }
    num(static_cast<long long>(n));
    out_ += ':';
    // The count tells where the text ends, so blanks, colons and newlines in it need no escaping:
    // "my dir" becomes "6:my dir".
    out_.append(s != nullptr ? s : "", n);
    return true;
  }
  void oid(const tbs_oid_t &o) {
    char b[48];
    out_ += tbs_oid_to_str(&o, b);
  }
  Put element(const cfs_rule_t *r);
  Put config_objs(const cfs_rule_t *r);

  std::string out_;
  // Borrowed from the config spec, not copied: it is set when counted refuses a text and is valid
  // only while that config spec lives.
  const char *long_text_ = nullptr;
};

// Writes one line per object and a closing line. Rule 3 with two objects gives lines starting "3 0
// 1" and "3 0 2", then "3 0 0"; with no objects only the closing line appears.
Put Writer::config_objs(const cfs_rule_t *r) {
  int seq = 0;
  const auto one = [&](const cfs_config_obj_t *o) {
    num(r->rule_no);
    out_ += " 0 ";
    // Counting starts at 1, which keeps 0 free to mark the closing line.
    num(++seq);
    blank();
    if (!counted(o->pname)) return false;
    blank();
    oid(o->vob_oid);
    blank();
    oid(o->ver_oid);
    out_ += '\n';
    return true;
  };
  // A parsed config spec keeps its objects in list form; a loaded one in its table.
  if (r->config_ht != nullptr) {
    for (int b = 0; b < r->config_count; ++b)
      for (const cfs_config_obj_t *o = r->config_ht[b]; o != nullptr; o = o->next)
        if (!one(o)) return Put::too_long;
  } else {
    for (const cfs_config_obj_t *o = r->config_objs; o != nullptr; o = o->next)
      if (!one(o)) return Put::too_long;
  }
  num(r->rule_no);
  out_ += " 0 0\n";
  return Put::ok;
}

// Continues the line put_cfs has begun, so each field brings its own leading blank.
Put Writer::element(const cfs_rule_t *r) {
  // The last flag keeps an absent time text apart from an empty one, since counted writes both as
  // "0:".
  const int flags[] = {r->is_file,  r->is_directory, r->has_eltype, r->time_text != nullptr};
  for (int f : flags) {
    blank();
    num(f != 0);
  }
  blank();
  num(r->time);
  const int more[] = {r->nocheckout, r->own_mkbranch, r->sfm};
  for (int f : more) {
    blank();
    num(f != 0);
  }
  blank();
  if (!counted(r->eltype)) return Put::too_long;
  blank();
  if (!counted(r->branch)) return Put::too_long;
  blank();
  if (!counted(r->time_text)) return Put::too_long;
  blank();
  num(r->sel_kind);
  switch (r->sel_kind) {
    case CFS_SEL_VERSION:
    case CFS_SEL_CONFIG:
      blank();
      if (!counted(r->sel_value)) return Put::too_long;
      break;
    // An empty text is written whatever sel_value holds; the NONE and ERROR selectors have no such
    // field at all.
    case CFS_SEL_CHECKEDOUT: out_ += " 0:"; break;
    case CFS_SEL_NONE:
    case CFS_SEL_ERROR: break;
    default: return Put::bad_kind;
  }
  out_ += '\n';
  return r->sel_kind == CFS_SEL_CONFIG ? config_objs(r) : Put::ok;
}

Put Writer::put_cfs(const cfs_t *cfs) {
  char uuid[48];
  num(cm::kCompiledFormat);
  out_ += '\n';
  out_ += tbs_uuid_to_str(&cfs->view_uuid, uuid);
  out_ += '\n';
  num(cfs->rule_count);
  out_ += '\n';
  for (int i = 1; i <= cfs->rule_count; ++i) {
    const cfs_rule_t *r = cfs->rules[i];
    // The header has already announced rule_count rules, so a gap cannot be skipped.
    if (r == nullptr) return Put::bad_kind;
    num(i);
    blank();
    num(r->kind);
    blank();
    // The pattern, VOB and offset columns are present for all kinds; rules other than element
    // rules fill them with "0:", the null oid and 0.
    if (!counted(r->kind == CFS_RULE_ELEMENT ? r->pattern : nullptr)) return Put::too_long;
    blank();
    oid(r->kind == CFS_RULE_ELEMENT ? r->vob_oid : TBS_OID_NULL);
    blank();
    num(r->kind == CFS_RULE_ELEMENT ? r->rel_offset : 0);
    Put st = Put::ok;
    switch (r->kind) {
      case CFS_RULE_ELEMENT: st = element(r); break;
      case CFS_RULE_TIME:
        blank();
        if (!counted(r->time_text)) return Put::too_long;
        blank();
        num(r->time);
        out_ += '\n';
        break;
      case CFS_RULE_END_TIME:
        blank();
        if (!counted(r->time_text)) return Put::too_long;
        out_ += '\n';
        break;
      case CFS_RULE_MKBRANCH:
        blank();
        if (!counted(r->branch)) return Put::too_long;
        blank();
        num(r->override != 0);
        out_ += '\n';
        break;
      case CFS_RULE_END_MKBRANCH:
        blank();
        if (!counted(r->branch)) return Put::too_long;
        out_ += '\n';
        break;
      case CFS_RULE_SCOPE: {
        blank();
        num(r->nocopy != 0);
        void *value = nullptr;
        if (r->paths != nullptr)
          for (list_elem_t *e = list_next(r->paths, nullptr, &value); e != nullptr;
               e = list_next(r->paths, e, &value)) {
            blank();
            if (!counted(static_cast<const char *>(value))) return Put::too_long;
          }
        // The number of paths is not written, so an empty text closes the list: "/a" and "/b"
        // without nocopy give " 0 2:/a 2:/b 0:".
        out_ += " 0:\n";
        break;
      }
      case CFS_RULE_IDENTITY:
        blank();
        if (!counted(r->id_kind)) return Put::too_long;
        blank();
        if (!counted(r->id_text)) return Put::too_long;
        blank();
        if (!counted(r->id_version_text)) return Put::too_long;
        blank();
        num(r->id_version);
        out_ += '\n';
        break;
      case CFS_RULE_SFM:
      case CFS_RULE_END_SFM: out_ += '\n'; break;
      default: return Put::bad_kind;
    }
    if (st != Put::ok) return st;
  }
  return Put::ok;
}

void trouble() {
  imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_SAVE_TROUBLE);
}

// The caller's errno comes in as a value, because the printing done by trouble could change errno
// before it is used. A zero is shown as EIO.
void file_error(int index, const char *path, int e) {
  trouble();
  imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), index, path,
             imsg_strerror(e != 0 ? e : EIO));
}

}  // namespace

extern "C" tbs_status_t cfs_save_compiled(const cfs_t *cfs, const char *path) {
  cm::trace_called("cfs_save_compiled");
  if (cfs == nullptr || path == nullptr) {
    cm::log_unexpected(kCfsSaveModule, __LINE__);
    return TBS_ST_ERROR;
  }
  // The text first: a config spec that cannot be written leaves the file untouched.
  Writer w;
  switch (w.put_cfs(cfs)) {
    case Put::ok: break;
    case Put::too_long: {
      trouble();
      // Copies exactly kTextShown bytes, so that constant must not exceed kTextLimit, the shortest
      // length a refused text can have.
      const std::string shown(w.too_long(), cm::kTextShown);
      imsg_print(IMSG_KIND_ERROR, _cfs_cm_msg_table_adr(), CFS_MSG_STRING_TOO_LONG, shown.c_str(),
                 cm::kTextLimitShown);
      return TBS_ST_ERROR;
    }
    case Put::bad_kind:
      cm::log_unexpected(kCfsSaveModule, __LINE__);
      return TBS_ST_ERROR;
  }
  // Cleared so that a failure which sets no errno is not reported with a stale one.
  errno = 0;
  FILE *f = unix_nt_fopen(path, "w");
  if (f == nullptr) {
    file_error(cm::kCmsgOpenFile, path, errno);
    return TBS_ST_ERROR;
  }
  const std::string &text = w.text();
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fflush(f) != 0) {
    // Reported before the fclose, which could overwrite errno.
    file_error(cm::kCmsgWriteFile, path, errno);
    std::fclose(f);
    return TBS_ST_ERROR;
  }
  errno = 0;
  // The stream is gone even when fclose fails, so it must not be closed again on this path.
  if (std::fclose(f) != 0) {
    file_error(cm::kCmsgCloseFile, path, errno);
    return TBS_ST_ERROR;
  }
  return 0;
}
