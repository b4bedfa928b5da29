// Type-manager operations that describe and compare data: the display options of compare and
// merge, compare, merge with its trivial cases that need no manager, and the description of a
// container read from the manager's record lines.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ks/fileutl.h"
#include "ks/pfm.h"
#include "map_priv.h"
#include "nt/unixemu.h"
#include "tsop_cont_info.h"
#include "tsop_priv.h"
#include "vob/session/map_db.h"
#include "vob/session/pool_maint.h"
#include "vob/session/tsop.h"

namespace {

constexpr const char kTsopNModule[] = "tsop_n";
constexpr const char kTextFileDelta[] = "text_file_delta";
constexpr size_t kCopyBlock = 65536;


// The words of the display options and of the caller's option text.
std::vector<std::string> option_words(bool extended, const char *options, int32_t type,
                                      int32_t kind, int32_t columns) {
  // The order is fixed: display type, display kind, columns, then the caller's words. Without
  // `extended`, and with a type that adds no word, the diff kind, 80 columns and the options "-a
  // b" give "-diff", "-columns", "80", "-a", "b".
  std::vector<std::string> out;
  // An extended operation gets neither "-window" nor "-columns", while "-tiny" and the kind words
  // are still passed on.
  if (type == TSOP_DISPLAY_TYPE_WINDOW && !extended) out.emplace_back("-window");
  if (type == TSOP_DISPLAY_TYPE_TINY) out.emplace_back("-tiny");
  switch (kind) {
    case TSOP_DISPLAY_KIND_SERIAL:
      out.emplace_back("-serial");
      break;
    case TSOP_DISPLAY_KIND_DIFF:
      out.emplace_back("-diff");
      break;
    case TSOP_DISPLAY_KIND_HSTACK:
      out.emplace_back("-hstack");
      break;
    case TSOP_DISPLAY_KIND_VSTACK:
      out.emplace_back("-vstack");
      break;
    default:
      break;
  }
  if (!extended && columns != 0) {
    out.emplace_back("-columns");
    out.push_back(std::to_string(columns));
  }
  // The caller's options travel as words of their own, never through a shell.
  for (const char *p = options != nullptr ? options : ""; *p != '\0';) {
    while (*p == ' ' || *p == '\t') ++p;
    // Quotes have no meaning here, so a value with a blank inside becomes two words.
    const char *b = p;
    while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
    // After trailing blanks p still equals b, and no empty word is added.
    if (p > b) out.emplace_back(b, size_t(p - b));
  }
  return out;
}

// Both tests are ranges between named constants, so a display value added outside them would be
// refused by compare and merge.
bool display_ok(int32_t type, int32_t kind) {
  return type >= TSOP_DISPLAY_TYPE_MIN && type <= TSOP_DISPLAY_TYPE_TINY &&
         kind >= TSOP_DISPLAY_KIND_MIN && kind <= TSOP_DISPLAY_KIND_VSTACK;
}

// The manager of compare and merge: the element type's, or the text manager without one.
tbs_status_t compare_mgr(vobh_t v, tbs_dbid_t eltype, const char *op, std::string *mgr) {
  // Element type 0 is settled before v is looked at, so this function accepts a null v and an open
  // transaction in that case. With a real type both are refused, because the manager's name has to
  // be looked up.
  if (eltype == 0) {
    *mgr = kTextFileDelta;
    return 0;
  }
  if (v == nullptr) return vob::tsop::invalid_args(kTsopNModule, op, __LINE__, TBS_ST_EINVAL);
  if (map_db_trans_in_progress(v)) return vob::tsop::refuse_in_trans(kTsopNModule, op, __LINE__);
  char name[vob::tsop::kMgrSize];
  int wc = 0;
  const tbs_status_t st = tsop_find_mgr_name(v, eltype, sizeof name, name, &wc);
  if (st == 0) *mgr = name;
  return st;
}

void add_names(int32_t count, const char *const *names, std::vector<std::string> *words) {
  for (int32_t i = 0; i < count; ++i) {
    words->emplace_back("-fname");
    // A null name still yields an empty word, which keeps the "-fname" and value pairs in step.
    words->emplace_back(names[i] != nullptr ? names[i] : "");
  }
}

// Copies `from` over `to` (created or truncated, mode 0666).
tbs_status_t copy_to_output(const char *from, const char *to) {
  const int fd = unix_nt_open(to, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) {
    const int error = errno;
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), vob::tsop::COMMON_CREATE_FILE, to,
               strerror(error));
    return TBS_ST_ERROR;
  }
  FILE *in = unix_nt_fopen(from, "rb");
  // Errors are gathered in one variable rather than returned at once, so that the output is closed
  // on every path before the message is printed.
  int error = in == nullptr ? errno : 0;
  if (in != nullptr) {
    std::vector<char> block(kCopyBlock);
    size_t n = 0;
    // Copying stops at the first error. A short write counts as one as well, with EIO used when
    // errno is 0.
    while (error == 0 && (n = fread(block.data(), 1, block.size(), in)) > 0)
      if (write(fd, block.data(), n) != ssize_t(n)) error = errno != 0 ? errno : EIO;
    // fread returns 0 both at the end and on failure, so the stream has to be asked which it was.
    if (error == 0 && ferror(in)) error = EIO;
    fclose(in);
  }
  // Closing can report a write that failed late, so its result counts; an error found earlier is
  // kept in preference.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    imsg_print(IMSG_KIND_ERROR, _tbs_cmsg_tbs_msg_table_adr(), vob::tsop::COMMON_REPLACE, to, from,
               strerror(error));
    return TBS_ST_ERROR;
  }
  return 0;
}

// Picks the text that stands for file i in messages: the caller's name for it, or its path. The
// list of names may be shorter than the list of files, but i must be a valid index into files.
const char *shown(int32_t i, int32_t name_count, const char *const *names,
                  const char *const *files) {
  return i < name_count && names != nullptr && names[i] != nullptr ? names[i] : files[i];
}

// The trivial merge: *done set when it took the place of the manager.
tbs_status_t trivial_merge(const char *base, const char *output, bool copy_option,
                           int32_t file_count, const char *const *files, int32_t name_count,
                           const char *const *names, bool *done) {
  *done = false;
  const auto print = [](int index, auto... args) {
    imsg_print(IMSG_KIND_OUT, _tsop_vob_msg_table_adr(), index, args...);
  };
  int32_t chosen = 0;
  // The copy option takes files[0] without comparing anything. The base is not read on this path
  // and may be null.
  if (copy_option) {
    chosen = 0;
  } else {
    // `which` ends as the last differing file, and it is used only when exactly one differs.
    int32_t differing = 0, which = -1;
    for (int32_t i = 0; i < file_count; ++i) {
      int equal = 0;
      // A comparison that fails ends the merge with an error; it does not fall back to the
      // manager.
      if (fileutl_cmp(files[i], base, 0, &equal) != 0) return TBS_ST_ERROR;
      if (!equal) {
        ++differing;
        which = i;
      }
    }
    // Two or more changed files need a real merge: 0 with *done still false sends tsop_merge on to
    // the manager.
    if (differing >= 2) return 0;
    if (differing == 0) {
      print(vob::tsop::TSOP_MSG_FILES_IDENTICAL);
      chosen = 0;
    } else {
      chosen = which;
      // With two files, if files[1] differs then `which` is 1, the message names files[0] as equal
      // to the base, and files[1] is copied. The expression 1 - which gives the other file only
      // for a count of two, so other counts name the differing file instead.
      if (file_count == 2)
        print(vob::tsop::TSOP_MSG_TRIVIAL_SAME, shown(1 - which, name_count, names, files), base);
      else
        print(vob::tsop::TSOP_MSG_TRIVIAL_ONLY, shown(which, name_count, names, files), base);
    }
  }
  print(vob::tsop::TSOP_MSG_COPYING, shown(chosen, name_count, names, files));
  const tbs_status_t st = copy_to_output(files[chosen], output);
  // *done is set only after a successful copy; a failed one comes back as an error and the manager
  // is not tried.
  if (st == 0) *done = true;
  return st;
}

// Compares whole words with case, so "copyall" does not count as "copy".
bool has_word(const std::vector<std::string> &words, const char *word) {
  for (const std::string &w : words)
    if (w == word) return true;
  return false;
}

}  // namespace

extern "C" {

tbs_status_t tsop_build_options(int extended, const char *options, int32_t display_type,
                                int32_t display_kind, int32_t columns, int32_t room, char **words,
                                size_t size, char *buffer, int32_t *count) {
  vob::trace_called(vob::tsop::kSubsystem, "tsop_build_options");
  if (words == nullptr || buffer == nullptr || count == nullptr)
    return vob::tsop::invalid_args(kTsopNModule, "tsop_build_options", __LINE__, TBS_ST_EINVAL);
  const std::vector<std::string> made =
      option_words(extended != 0, options, display_type, display_kind, columns);
  // `room` counts words and `size` counts bytes with their ending zeros: "-diff", "-columns" and
  // "80" need 3 words and 6 + 9 + 3 = 18 bytes. *count is set only on success, though some words
  // may already be filled when the buffer runs out.
  if (int32_t(made.size()) > room) return vob::tsop::too_small(kTsopNModule, __LINE__);
  size_t used = 0;
  for (size_t i = 0; i < made.size(); ++i) {
    if (used + made[i].size() + 1 > size) return vob::tsop::too_small(kTsopNModule, __LINE__);
    memcpy(buffer + used, made[i].c_str(), made[i].size() + 1);
    // The words point into the caller's buffer, which must therefore live as long as they are
    // used.
    words[i] = buffer + used;
    used += made[i].size() + 1;
  }
  *count = int32_t(made.size());
  return 0;
}

tbs_status_t tsop_compare(vobh_t v, tbs_dbid_t eltype, int extended, const char *options,
                          int32_t display_type, int32_t display_kind, int32_t columns,
                          int32_t file_count, const char *const *files, int32_t name_count,
                          const char *const *names, int *identical) {
  static const char kName[] = "tsop_compare";
  if (!vob::tsop::enter(v, kTsopNModule, kName, eltype == 0)) return TBS_ST_ERROR;
  if (!display_ok(display_type, display_kind) || identical == nullptr || file_count < 0 ||
      (file_count > 0 && files == nullptr) || name_count < 0 ||
      (name_count > 0 && names == nullptr))
    return vob::tsop::invalid_args(kTsopNModule, kName, __LINE__, TBS_ST_EINVAL);
  const char *op = extended ? "xcompare" : "compare";
  std::string mgr;
  tbs_status_t st = compare_mgr(v, eltype, op, &mgr);
  if (st != 0) return st;
  std::vector<std::string> words =
      option_words(extended != 0, options, display_type, display_kind, columns);
  add_names(name_count, names, &words);
  for (int32_t i = 0; i < file_count; ++i) words.emplace_back(files[i] != nullptr ? files[i] : "");
  int exit_status = 0;
  st = vob::tsop::run(mgr.c_str(), op, words, -1, &exit_status);
  if (st != 0) return st;
  // Exit status 0 means identical and 1 means different, and both are successes. Other statuses
  // are reported as unexpected and leave *identical unset.
  if (exit_status == 0 || exit_status == 1) {
    *identical = exit_status == 0 ? 1 : 0;
    return 0;
  }
  return vob::tsop::unexpected_exit(exit_status, mgr.c_str());
}

tbs_status_t tsop_merge(vobh_t v, tbs_dbid_t eltype, int extended, const char *base,
                        const char *output, int32_t mode, const char *options,
                        int32_t display_type, int32_t display_kind, int32_t columns,
                        int32_t file_count, const char *const *files, int32_t name_count,
                        const char *const *names, int *needs_attention) {
  static const char kName[] = "tsop_merge";
  if (!vob::tsop::enter(v, kTsopNModule, kName, eltype == 0)) return TBS_ST_ERROR;
  if (!display_ok(display_type, display_kind) || mode < TSOP_MERGE_QUERY ||
      mode > TSOP_MERGE_QUERY_NONTRIVIAL || output == nullptr || needs_attention == nullptr ||
      file_count <= 0 || files == nullptr || name_count < 0 || (name_count > 0 && names == nullptr))
    return vob::tsop::invalid_args(kTsopNModule, kName, __LINE__, TBS_ST_EINVAL);
  // The steps below build strings from these pointers without another test, and a std::string
  // cannot be built from null.
  for (int32_t i = 0; i < file_count; ++i)
    if (files[i] == nullptr)
      return vob::tsop::invalid_args(kTsopNModule, kName, __LINE__, TBS_ST_EINVAL);
  const std::vector<std::string> caller = option_words(false, options, 0, 0, 0);
  const bool copy_option = has_word(caller, "copy") && !has_word(caller, "-directory");
  const bool has_base = base != nullptr && base[0] != '\0';
  // There are two ways into the shortcut. A plain merge needs a base, no options from the caller
  // and a mode other than query-all; the copy option enters whatever the mode or base. Other
  // caller options lead straight to the manager.
  if ((!extended && mode != TSOP_MERGE_QUERY_ALL && caller.empty() && has_base) || copy_option) {
    bool done = false;
    tbs_status_t st = 0;
    if (copy_option || has_base)
      st = trivial_merge(base, output, copy_option, file_count, files, name_count, names, &done);
    if (st != 0) return st;
    // Without `done`, at least two files differed from the base and the manager has to run.
    if (done) {
      *needs_attention = 0;
      return 0;
    }
  }
  const char *op = extended ? "xmerge" : "merge";
  std::string mgr;
  tbs_status_t st = compare_mgr(v, eltype, op, &mgr);
  if (st != 0) return st;
  // The manager receives the mode word, "-base" if there is one, "-out", the display and caller
  // options, the "-fname" pairs and last the files.
  std::vector<std::string> words;
  switch (mode) {
    case TSOP_MERGE_QUERY:
      words.emplace_back("-q");
      break;
    case TSOP_MERGE_QUERY_ALL:
      words.emplace_back("-qall");
      break;
    case TSOP_MERGE_ABORT:
      words.emplace_back("-abort");
      break;
    case TSOP_MERGE_QUERY_NONTRIVIAL:
      words.emplace_back("-qntrivial");
      break;
    default:
      break;
  }
  // An empty base counts as none, so the manager gets no "-base" word for it.
  if (has_base) words.insert(words.end(), {"-base", base});
  words.insert(words.end(), {"-out", output});
  for (std::string &w : option_words(extended != 0, options, display_type, display_kind, columns))
    words.push_back(std::move(w));
  add_names(name_count, names, &words);
  for (int32_t i = 0; i < file_count; ++i) words.emplace_back(files[i]);
  int exit_status = 0;
  st = vob::tsop::run(mgr.c_str(), op, words, -1, &exit_status);
  if (st != 0) return st;
  // Unlike in tsop_compare, status 1 is a failure here. Status 0 is a finished merge, and any
  // other value asks for attention.
  if (exit_status == 1) return vob::tsop::mgr_failed(mgr.c_str(), op);
  *needs_attention = exit_status != 0 ? 1 : 0;
  return 0;
}

tbs_status_t tsop_get_cont_info(vobh_t v, const char *mgr, tbs_dbid_t pool, const char *cont,
                                tsop_cont_info_t **info) {
  static const char kName[] = "tsop_get_cont_info";
  static const char kOp[] = "get_cont_info";
  if (!vob::tsop::enter(v, kTsopNModule, kName)) return TBS_ST_ERROR;
  if (mgr == nullptr || cont == nullptr || info == nullptr)
    return vob::tsop::invalid_args(kTsopNModule, kName, __LINE__, TBS_ST_ERROR);
  if (map_db_trans_in_progress(v)) return vob::tsop::refuse_in_trans(kTsopNModule, kName, __LINE__);
  // Declared outside the guarded body so that the handler and the check after it can free what the
  // body made.
  tsop_cont_info_t *made = nullptr;
  tbs_status_t st = 0;
  cl_rec_t rec{};
  vob::tsop::Work w(v, pool);
  ks::pfm_protect(
      rec, 0,
      [&] {
        vob::tsop::Where where;
        st = vob::tsop::where(v, pool, cont, false, kTsopNModule, &where);
        // This return leaves only the lambda; st carries the failure out to the check after
        // pfm_protect.
        if (st != 0) return;
        st = vob::tsop::cont_info_new(where.pname.c_str(), &made);
        if (st != 0) return;
        // A whole copy needs no manager run and no temporary file, since its one record comes from
        // the container's name.
        bool from_name = strcmp(mgr, vob::tsop::kWholeCopy) == 0;
        std::string out;
        if (!from_name) {
          st = w.tmp_file(kName, "tsop_get_cont_info.", &out);
          if (st != 0) return;
          if (imsg_trace_wanted(vob::tsop::kSubsystem, 3))
            imsg_print(IMSG_KIND_TRACE, "%s %s %s %s\n", -1, kOp, mgr, where.pname.c_str(),
                       out.c_str());
          int exit_status = 0;
          // The manager is given the container's path and the path of the temporary file, which
          // cont_info_read then parses as record lines.
          st = vob::tsop::run(mgr, kOp, {where.pname, out}, vob::tsop::TSOP_MSG_CONT_INFO_FAILED,
                              &exit_status);
          if (st != 0) return;
          // With status 101 the output file is not read, and the record is made from the name as
          // for a whole copy.
          if (exit_status == 101) {
            from_name = true;
          } else if (exit_status == 1) {
            st = vob::tsop::mgr_failed(mgr, kOp);
            return;
          } else if (exit_status != 0) {
            st = vob::tsop::unexpected_exit(exit_status, mgr);
            return;
          }
        }
        if (from_name) {
          // The name is taken apart as the caller passed it, not as the path found by where().
          st = vob::tsop::cont_info_from_name(v, pool, cont, made);
          return;
        }
        st = vob::tsop::cont_info_read(mgr, out.c_str(), made);
      },
      [&](int32_t) {
        // Frees a description left half built when the body does not end normally, then lets the
        // condition pass on.
        tsop_info_free(&made);
        return ks::pfm_then::pass;
      });
  // A failure after cont_info_new leaves a partly filled description to free; if none was made,
  // the call does nothing. The caller's *info is set only on success, and tsop_info_free then
  // releases it.
  if (st != 0) {
    tsop_info_free(&made);
    return st;
  }
  *info = made;
  return 0;
}

tbs_status_t tsop_info_free(tsop_cont_info_t **info) {
  if (info == nullptr || *info == nullptr) return 0;
  // The area handle is copied out first because the description itself lies in that area. Clearing
  // *info makes a second call through the same pointer harmless.
  stg_area_t area = (*info)->area;
  *info = nullptr;
  stg_delete_area(&area);
  return 0;
}

}  // extern "C"
