// Text-mode conversions of cleartext: the stored form's line ends written in a text mode, and a
// file in a text mode written back in the stored form while its lines are counted.  Both work
// block by block with one carried byte (strip_cr's CR that may start a CR LF pair).
#include "vob/version/ver_n.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl_name.h"
#include "ks/fileutl_tmp.h"
#include "nt/unixemu.h"

namespace {

constexpr size_t kBlock = 1 << 16;
constexpr size_t kVerNNameSize = 1024;

// The pathname `leaf` below `dir`, with one separator between them.
std::string ver_n_joined(const char *dir, const char *leaf) {
  std::string out = dir != nullptr ? dir : "";
  if (leaf == nullptr || *leaf == '\0') return out;
  if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
  out += leaf;
  return out;
}

size_t count_of(const char *p, size_t n, char c) {
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) count += p[i] == c ? 1 : 0;
  return count;
}

// Each occurrence of `from` in [in, in+n) written as the two bytes `a` `b`; the rest copied.
size_t ver_n_widen(const char *in, size_t n, char from, char a, char b, char *out) {
  char *o = out;
  const char *end = in + n;
  while (in < end) {
    const char *hit = static_cast<const char *>(memchr(in, from, size_t(end - in)));
    const char *stop = hit != nullptr ? hit : end;
    memcpy(o, in, size_t(stop - in));
    o += stop - in;
    if (hit == nullptr) break;
    *o++ = a;
    *o++ = b;
    in = hit + 1;
  }
  return size_t(o - out);
}

// Every `drop` left out.
size_t dropped(const char *in, size_t n, char drop, char *out) {
  char *o = out;
  const char *end = in + n;
  while (in < end) {
    const char *hit = static_cast<const char *>(memchr(in, drop, size_t(end - in)));
    const char *stop = hit != nullptr ? hit : end;
    memcpy(o, in, size_t(stop - in));
    o += stop - in;
    if (hit == nullptr) break;
    in = hit + 1;
  }
  return size_t(o - out);
}

size_t replaced(const char *in, size_t n, char from, char to, char *out) {
  for (size_t i = 0; i < n; ++i) out[i] = in[i] == from ? to : in[i];
  return n;
}

// CR LF written as LF; a CR before anything else kept.  *pending is a CR seen last in the
// previous block, not yet written.
size_t pairs_joined(const char *in, size_t n, bool *pending, char *out) {
  char *o = out;
  const char *end = in + n;
  if (*pending && in < end) {
    if (*in != '\n') *o++ = '\r';
    *pending = false;
  }
  while (in < end) {
    const char *hit = static_cast<const char *>(memchr(in, '\r', size_t(end - in)));
    const char *stop = hit != nullptr ? hit : end;
    memcpy(o, in, size_t(stop - in));
    o += stop - in;
    if (hit == nullptr) break;
    if (hit + 1 == end) {
      *pending = true;
      break;
    }
    if (hit[1] != '\n') *o++ = '\r';
    in = hit + 1;
  }
  return size_t(o - out);
}

enum class VerNRule { copy, lf_to_crlf, lf_to_cr, crlf_to_lf, drop_cr, cr_to_lf };

// One block converted into out (room for 2 n bytes).
size_t ver_n_convert(VerNRule rule, const char *in, size_t n, bool *pending, char *out) {
  switch (rule) {
    case VerNRule::lf_to_crlf:
      return ver_n_widen(in, n, '\n', '\r', '\n', out);
    case VerNRule::lf_to_cr:
      return replaced(in, n, '\n', '\r', out);
    case VerNRule::crlf_to_lf:
      return pairs_joined(in, n, pending, out);
    case VerNRule::drop_cr:
      return dropped(in, n, '\r', out);
    case VerNRule::cr_to_lf:
      return replaced(in, n, '\r', '\n', out);
    case VerNRule::copy:
      break;
  }
  memcpy(out, in, n);
  return n;
}

// Copies `in` to `out` (NULL: read only) by the rule, counting `counted` (0: nothing).
// 0, or 1055 for a read or write error.
tbs_status_t pump(FILE *in, FILE *out, VerNRule rule, char counted, uint64_t *count) {
  std::vector<char> block(kBlock);
  std::vector<char> converted(out != nullptr ? 2 * kBlock : 0);
  bool pending = false;
  uint64_t lines = 0;
  size_t n = 0;
  while ((n = fread(block.data(), 1, block.size(), in)) > 0) {
    if (counted != '\0') lines += count_of(block.data(), n, counted);
    if (out == nullptr) continue;
    const size_t m = ver_n_convert(rule, block.data(), n, &pending, converted.data());
    if (fwrite(converted.data(), 1, m, out) != m) return TBS_ST_EIO;
  }
  if (ferror(in)) return TBS_ST_EIO;
  if (pending && out != nullptr && fputc('\r', out) == EOF) return TBS_ST_EIO;
  if (count != nullptr) *count = lines;
  return 0;
}

VerNRule format_rule(tbs_text_mode_t mode) {
  switch (mode) {
    case TBS_TEXT_MODE_MSDOS:
      return VerNRule::lf_to_crlf;
    case TBS_TEXT_MODE_MAC:
      return VerNRule::lf_to_cr;
    case TBS_TEXT_MODE_STRIP_CR:
      return VerNRule::crlf_to_lf;
    default:
      return VerNRule::copy;
  }
}

VerNRule unformat_rule(tbs_text_mode_t mode) {
  switch (mode) {
    case TBS_TEXT_MODE_MSDOS:
      return VerNRule::drop_cr;
    case TBS_TEXT_MODE_MAC:
      return VerNRule::cr_to_lf;
    case TBS_TEXT_MODE_STRIP_CR:
      return VerNRule::lf_to_crlf;
    default:
      return VerNRule::copy;
  }
}

// What one line end is in the file read back: a CR in mac, an LF in the other known modes;
// other modes count nothing.
char counted_byte(tbs_text_mode_t mode) {
  switch (mode) {
    case TBS_TEXT_MODE_UNIX:
    case TBS_TEXT_MODE_MSDOS:
    case TBS_TEXT_MODE_STRIP_CR:
      return '\n';
    case TBS_TEXT_MODE_MAC:
      return '\r';
    default:
      return '\0';
  }
}

tbs_status_t format_failed(vob_cltxt_info_t *info, tbs_status_t st) {
  // The clean-up then discards the container the type manager prepared.
  if (info != nullptr) info->pname[1][0] = '\0';
  return st;
}

}  // namespace

extern "C" tbs_status_t ver_format_cltxt(const char *stg_pname, const char *src,
                                         const char *target, tbs_text_mode_t mode,
                                         vob_cltxt_info_t *info) {
  if (src == nullptr || ((target == nullptr || *target == '\0') && info == nullptr))
    return format_failed(info, TBS_ST_ERROR);
  const std::string from = fileutl_is_abspn(src) ? std::string(src) : ver_n_joined(stg_pname, src);
  const std::string to =
      target != nullptr && *target != '\0'
          ? std::string(target)
          : ver_n_joined(ver_n_joined(stg_pname, info->pname[0]).c_str(), info->pname2[0]);
  FILE *out = unix_nt_fopen(to.c_str(), "wb");
  if (out == nullptr) return format_failed(info, TBS_ST_NOT_FOUND);
  FILE *in = unix_nt_fopen(from.c_str(), "rb");
  if (in == nullptr) {
    fclose(out);
    return format_failed(info, TBS_ST_NOT_FOUND);
  }
  tbs_status_t st = pump(in, out, format_rule(mode), '\0', nullptr);
  fclose(in);
  if (fclose(out) != 0 && st == 0) st = TBS_ST_EIO;
  return st != 0 ? format_failed(info, st) : 0;
}

extern "C" tbs_status_t ver_unformat_cltxt(const char *pname, tbs_text_mode_t mode,
                                           uint64_t *line_count, char **tmp_pname) {
  if (tmp_pname != nullptr) *tmp_pname = nullptr;
  if (pname == nullptr || line_count == nullptr || tmp_pname == nullptr) return TBS_ST_ERROR;
  FILE *in = unix_nt_fopen(pname, "rb");
  if (in == nullptr) return TBS_ST_NOT_FOUND;
  if (mode == TBS_TEXT_MODE_UNIX) {
    const tbs_status_t st = pump(in, nullptr, VerNRule::copy, '\n', line_count);
    fclose(in);
    return st;
  }
  char *name = static_cast<char *>(malloc(kVerNNameSize));
  if (name == nullptr) {
    fclose(in);
    return TBS_ST_ERROR;
  }
  name[0] = '\0';
  FILE *out = fileutl_tmpfile_ext_binary(nullptr, nullptr, nullptr, name, kVerNNameSize);
  if (out == nullptr) {
    free(name);
    fclose(in);
    return TBS_ST_NOT_FOUND;
  }
  uint64_t lines = 0;
  tbs_status_t st = pump(in, out, unformat_rule(mode), counted_byte(mode), &lines);
  fclose(in);
  if (fclose(out) != 0 && st == 0) st = TBS_ST_EIO;
  if (st != 0) {
    (void)unix_nt_unlink(name);
    free(name);
    return st;
  }
  *line_count = lines;
  *tmp_pname = name;
  return 0;
}
