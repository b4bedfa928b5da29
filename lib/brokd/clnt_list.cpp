// The broker's client-list file: one "-field=value;" line per client after the version line.
#include "brokd/clnt_list.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/sysutl.h"
#include "nt/unixemu.h"
#include "tbs/tbs_status.h"
#include "msg_ids.h"

namespace {

// Writes client entries as text lines and replaces the previous list in a single step. The
// exported clnt_list_write_file checks its arguments and turns an allocation failure into a
// status; the worker behind it writes a temporary file, forces it to disk, closes it and renames
// it, in that order. The small helpers write one part of a line each and leave out values that
// would break the format. Each failure after the temporary file has been opened removes it and
// returns a status made from errno.
enum ClntListMsg {
  MSG_FORCE_WRITE = 8,
  MSG_CLOSE = 9,
  MSG_HOSTINFO_FAILED = 23,
  MSG_NO_OS_NAME = 24,
  MSG_NO_PLATFORM = 25,
  MSG_ENTERING = 18,
  MSG_WROTE = 19,
  CLNT_LIST_MSG_COUNT = 26
};

// Indexes of the common catalogue.
enum ClntListCommonMsg { CMSG_UNABLE_TO_OPEN = 18, CLNT_LIST_CMSG_OPERATION_FAILED = 46 };

constexpr std::array<const char *, CLNT_LIST_MSG_COUNT> clnt_list_make_texts() {
  std::array<const char *, CLNT_LIST_MSG_COUNT> t{};
  // Numbers without a text get an empty string, so a lookup in the table does not meet a null
  // pointer.
  for (auto &s : t) s = "";
  t[MSG_FORCE_WRITE] = "Unable to force write client list file \"%s\": %s.\n";
  t[MSG_CLOSE] = "Unable to close client list file \"%s\": %s.\n";
  t[MSG_ENTERING] = "Entering function \"%s\"\n";
  t[MSG_WROTE] = "Wrote %d lines to file %s\n";
  t[MSG_HOSTINFO_FAILED] = "Unable to get host information for host \"%s\": %s.\n";
  t[MSG_NO_OS_NAME] = "No OS-Name info for server \"%s\".\n";
  t[MSG_NO_PLATFORM] = "Unable to get local host's platform information.\n";
  return t;
}

constexpr auto kClntListTexts = clnt_list_make_texts();
constexpr auto kClntListIds = brokd::msg_ids<CLNT_LIST_MSG_COUNT>();
constexpr char kClntListSubsystem[] = "clnt_list";

const imsg_msg_table_t kClntListTable = {
    "brokd_lib",         kClntListSubsystem,    71,
    CLNT_LIST_MSG_COUNT, kClntListTexts.data(), kClntListIds.data()};

const void *clnt_list_common() { return _tbs_cmsg_tbs_msg_table_adr(); }

// The fields of the host-information texts, in the order the line holds them.
struct ClntListField {
  const char *name;
  char *clnt_hostinfo_t::*text;
};
// One loop in clnt_list_write_entry walks this array, so a new text field needs just a row here.
constexpr ClntListField kFields[] = {{"-hostname", &clnt_hostinfo_t::host_name},
                             {"-product", &clnt_hostinfo_t::product_name},
                             {"-version", &clnt_hostinfo_t::product_version},
                             {"-osname", &clnt_hostinfo_t::os_name},
                             {"-osversion", &clnt_hostinfo_t::os_version},
                             {"-machine", &clnt_hostinfo_t::processor},
                             {"-registry_host", &clnt_hostinfo_t::registry_host},
                             {"-region", &clnt_hostinfo_t::default_region}};

// The installation options a line may carry; anything else in the options text is dropped.
constexpr const char *kKnownOptions[] = {"-no_servers"};

// A value that would end its field or its line early is not written.
bool writable(const char *value) { return std::strpbrk(value, ";\r\n") == nullptr; }

// A null or unwritable value drops the whole field, name included; an empty one is still written,
// as "-product=;".
void field(FILE *stream, const char *name, const char *value) {
  if (value != nullptr && writable(value)) std::fprintf(stream, "%s=%s;", name, value);
}

// Splits the text at white space and writes only known words, so "-foo -no_servers" comes out as
// "-no_servers". Unlike the fields, the options have no closing semicolon.
void options(FILE *stream, const char *text) {
  if (text == nullptr) return;
  bool first = true;
  const char *p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    const char *end = p;
    while (*end != '\0' && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
    // An empty word means that only blanks were left before the end of the text.
    if (end == p) break;
    const std::string_view word(p, static_cast<size_t>(end - p));
    for (const char *known : kKnownOptions) {
      if (word == known) {
        std::fprintf(stream, "%s%s", first ? "" : " ", known);
        first = false;
      }
    }
    p = end;
  }
}

// The numeric text of the entry's address; an IPv4-mapped address is written as IPv4.
void address(FILE *stream, const clnt_entry_t *entry) {
  // Works on a copy, because the entry is the caller's and the address may be rewritten below.
  sockaddr_in6 addr = entry->address;
  if (addr.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&addr.sin6_addr)) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = addr.sin6_port;
    // The last four of the sixteen address bytes hold the IPv4 address, already in network order.
    std::memcpy(&v4.sin_addr, &addr.sin6_addr.s6_addr[12], 4);
    // Cleared before the shorter IPv4 structure is laid over it, so no IPv6 bytes remain behind
    // it.
    addr = sockaddr_in6{};
    std::memcpy(&addr, &v4, sizeof v4);
  }
  char host[NI_MAXHOST] = "";
  char service[NI_MAXSERV] = "";
  if (sysutl_host_numeric(reinterpret_cast<const sockaddr *>(&addr), sizeof host, host,
                          sizeof service, service) != 0)
    imsg_print(IMSG_KIND_ERROR, clnt_list_common(), CLNT_LIST_CMSG_OPERATION_FAILED,
               "sysutl_host_numeric", "Unable to resolve numeric hostname and port");
  std::fprintf(stream, "%s=%s;", "-address", host);
}

// Closes the stream on paths that leave early, including an exception.
struct ClntListFileClose {
  void operator()(FILE *f) const { unix_nt_fclose(f); }
};
using File = std::unique_ptr<FILE, ClntListFileClose>;

// Must be called before anything else can change errno.
int errno_status() { return tbs_errno2status(errno); }

int clnt_list_own_write_file(const char *path, int count, const clnt_entry_t *entries);

}  // namespace

extern "C" {

const imsg_msg_table_t *_clnt_list_brokd_msg_table_adr(void) { return &kClntListTable; }

void clnt_list_write_header(FILE *stream) { std::fprintf(stream, "%s=%s;\n", "-dbversion", "1.0"); }

void clnt_list_write_entry(FILE *stream, const clnt_entry_t *entry) {
  address(stream, entry);
  for (const ClntListField &f : kFields) field(stream, f.name, entry->hostinfo.*f.text);
  // Zero stands for no recorded access, and the date field is then left out.
  if (entry->last_access != 0)
    field(stream, "-registry", date_fmt_token_date_time(entry->last_access));
  options(stream, entry->hostinfo.options);
  std::fputs("\n", stream);
}

int clnt_list_write_file(const char *path, int count, const clnt_entry_t *entries) {
  if (imsg_should_trace(kClntListSubsystem, 3))
    imsg_print(IMSG_KIND_TRACE, &kClntListTable, MSG_ENTERING, "clnt_list_write_file");
  // A count of 0 is refused, so an empty list cannot replace an existing file.
  if (path == nullptr || count <= 0 || entries == nullptr) return TBS_ST_EINVAL;
  // Building the temporary name may throw, and no exception may leave a function with C linkage
  // that C code calls.
  try {
    return clnt_list_own_write_file(path, count, entries);
  } catch (const std::bad_alloc &) {
    return TBS_ST_ENOMEM;
  }
}

}  // extern "C"

namespace {

int clnt_list_own_write_file(const char *path, int count, const clnt_entry_t *entries) {
  // The list is written beside the old one and renamed over it only once it is on disk, so a
  // failure on the way leaves the old list whole.
  const std::string tmp = std::string(path) + ".tmp";
  File stream(unix_nt_fopen(tmp.c_str(), "w"));
  if (!stream) {
    // Taken before the print, which may change errno.
    const int status = errno_status();
    imsg_print(IMSG_KIND_ERROR, clnt_list_common(), CMSG_UNABLE_TO_OPEN, tmp.c_str(),
               imsg_strerror(errno));
    return status;
  }
  clnt_list_write_header(stream.get());
  for (int i = 0; i < count; ++i) clnt_list_write_entry(stream.get(), &entries[i]);

  if (sysutl_fsync_fptr(stream.get()) != 0) {
    // Saved first, because closing and unlinking can overwrite errno.
    const int error = errno;
    // Closed before the unlink, since Windows normally refuses to delete a file that is still
    // open.
    stream.reset();
    unix_nt_unlink(tmp.c_str());
    imsg_print(IMSG_KIND_ERROR, &kClntListTable, MSG_FORCE_WRITE, path, imsg_strerror(error));
    return tbs_errno2status(error);
  }
  // The stream is released instead of reset so that the result of the close can be checked and the
  // destructor does not close it again. The rename needs the file closed, too.
  if (unix_nt_fclose(stream.release()) != 0) {
    const int error = errno;
    unix_nt_unlink(tmp.c_str());
    imsg_print(IMSG_KIND_ERROR, &kClntListTable, MSG_CLOSE, path, imsg_strerror(error));
    return tbs_errno2status(error);
  }
  if (fileutl_rename(tmp.c_str(), path) != 0) {
    const int error = errno;
    unix_nt_unlink(tmp.c_str());
    imsg_print(IMSG_KIND_ERROR, clnt_list_common(), CLNT_LIST_CMSG_OPERATION_FAILED,
               "fileutl_rename", imsg_strerror(error));
    return tbs_errno2status(error);
  }
  // The count is of entries; the version line is not included.
  if (imsg_should_trace(kClntListSubsystem, 4))
    imsg_print(IMSG_KIND_TRACE, &kClntListTable, MSG_WROTE, count, path);
  return 0;
}

}  // namespace
