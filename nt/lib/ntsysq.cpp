// System queries: resource libraries, the event log, drives, volumes and root splitting, file
// attribute switches, graphical programs, shared folders, terminal sessions and domain
// controllers.
#include "nt/ntsysq.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/host_eventlog.h"
#include "host/host_file.h"
#include "host/host_locale.h"
#include "host/host_module.h"
#include "host/host_reg.h"
#include "host/host_thread.h"
#include "host/host_uilang.h"
#include "host/host_wnet.h"
#include "nt/ntregy.h"
#include "nt/ntsec.h"
#include "nt/ntutil.h"
#include "nt/ntutilx.h"

namespace {

// The file name is fixed text in the message; only the call, line and status vary. TRACE_FAILURE
// exists so that __LINE__ expands where the failure is noticed and not in here.
void ntsysq_trace(const char *call, int line, uint32_t status) {
  nt_debug_trace("NT_TRACE: Call to %s() at %s\\%d failed with status=0x%x\n", call,
                 "ntsysq.cpp", line, status);
}
#define TRACE_FAILURE(call, status) ntsysq_trace(call, __LINE__, status)

bool ntsysq_is_sep(char c) { return c == '/' || c == '\\'; }

// Copies `text` with its terminator into buf; false when it does not fit.
bool ntsysq_copy_text(const std::string &text, char *buf, size_t size) {
  // The terminator counts towards the size, so a 4-character text needs 5 bytes. When it does not
  // fit, buf is left untouched.
  if (text.size() + 1 > size) return false;
  std::memcpy(buf, text.c_str(), text.size() + 1);
  return true;
}

// The wide form of a multibyte path; false with the last error set when it has none.
bool wide_of(const char *path, std::u16string *out) {
  // A length of -1 makes the conversion count the terminator, so even an empty path gives n = 1
  // and 0 can only mean failure. The second call must produce the same n, and pop_back then drops
  // the terminator so that size() is the number of UTF-16 units in the path.
  int n = host_mb_to_wide(path, -1, nullptr, 0);
  if (n <= 0) return false;
  out->assign(size_t(n), u'\0');
  if (host_mb_to_wide(path, -1, out->data(), n) != n) return false;
  out->pop_back();
  return true;
}

// --- Resource libraries ---

constexpr uint16_t kSublangNeutral = 0x00;
constexpr uint16_t kSublangDefault = 0x01;
constexpr uint16_t kLangChinese = 0x04;

// A language id holds the primary language in its low 10 bits and the sublanguage in the 6 above.
// 0x0807 splits into primary 7 and sublanguage 2, and make_lang(7, 1) gives 0x0407.
uint16_t primary_of(uint16_t lang) { return lang & 0x3FF; }
uint16_t sublang_of(uint16_t lang) { return uint16_t(lang >> 10); }
uint16_t make_lang(uint16_t primary, uint16_t sub) { return uint16_t(sub << 10 | primary); }

// A locale text of `lang`, or empty when the system has none.
std::string locale_text(uint16_t lang, uint32_t what) {
  char buf[16];
  // On a 0 return buf was never initialised, so it must not be read; callers take the empty string
  // as "leave this part out".
  if (host_get_locale_info(lang, what, buf, sizeof buf) == 0) return {};
  return buf;
}

// The script part of a language tag: the traditional script for Chinese of Taiwan, Hong Kong
// and Macao, the simplified one for Chinese of the PRC and Singapore, none otherwise.
std::string script_of(uint16_t lang) {
  if (primary_of(lang) != kLangChinese) return {};
  switch (sublang_of(lang)) {
    case 1: case 3: case 5: return "Hant";
    case 2: case 4: return "Hans";
    default: return {};
  }
}

// The tags to try, in order, for `lang`; each only when its parts exist.
std::vector<std::string> resource_tags(uint16_t lang) {
  // Runs from the most specific tag to the least, since load_resource_dll takes the first file
  // that loads. For 0x0404 the order is zh_Hant_TW, zh_Hant, zh_TW, zh-TW, zh, CHT and last the
  // abbreviation of the neutral sublanguage. A language without a script, such as 0x0407, starts
  // at de_DE. Duplicates are not removed, so the last two tags may be the same.
  std::string l = locale_text(lang, HOST_LOCALE_SISO639LANGNAME);
  std::string c = locale_text(lang, HOST_LOCALE_SISO3166CTRYNAME);
  std::string s = script_of(lang);
  std::string a = locale_text(lang, HOST_LOCALE_SABBREVLANGNAME);
  std::string a0 =
      locale_text(make_lang(primary_of(lang), kSublangNeutral), HOST_LOCALE_SABBREVLANGNAME);
  std::vector<std::string> tags;
  if (!l.empty() && !s.empty() && !c.empty()) tags.push_back(l + "_" + s + "_" + c);
  if (!l.empty() && !s.empty()) tags.push_back(l + "_" + s);
  if (!l.empty() && !c.empty()) {
    tags.push_back(l + "_" + c);
    tags.push_back(l + "-" + c);
  }
  if (!l.empty()) tags.push_back(l);
  if (!a.empty()) tags.push_back(a);
  if (!a0.empty()) tags.push_back(a0);
  return tags;
}

// The folder ("C:\prog\bin\") and the file name without extension of `module`, the name as
// the file system spells it; false when the module's file name cannot be read.
bool module_parts(HMODULE module, std::string *folder, std::string *base) {
  char16_t path[1024];
  uint32_t n = host_get_module_file_name(module, path, 1024);
  // A return equal to the buffer size means the path was cut short, so it counts as a failure just
  // like 0.
  if (n == 0 || n >= 1024) return false;
  std::u16string wide(path, n);
  size_t sep = wide.find_last_of(u"\\/");
  if (sep == std::u16string::npos) return false;
  host_find_data_t found;
  // The directory lookup is what yields the name as stored on disk, whatever spelling the module
  // was loaded under. It returns only the last component, so the folder still has to come from the
  // module path.
  host_find_t find = host_find_first_file(wide.c_str(), &found);
  if (!find) return false;
  host_find_close(find);
  std::string name = host_utf8(found.name);
  // Only the last extension goes: "app.core.dll" becomes "app.core", and a name without a dot is
  // kept whole.
  size_t dot = name.rfind('.');
  *folder = host_utf8(wide.substr(0, sep + 1));
  *base = dot == std::string::npos ? name : name.substr(0, dot);
  return true;
}

// Tries one file per tag and returns the first that loads, or null when none does. With folder
// C:\prog\bin\, base "app" and tag de_DE the file is C:\prog\bin\resdll\app_de_DE.rsc, or
// app_de_DEd.rsc for debug. The returned handle is not kept here, so releasing it falls to the
// caller.
HMODULE load_resource_dll(HMODULE module, bool debug) {
  uint16_t lang = nt_get_ui_language();
  // Primary language 0 is the neutral language, for which there is no translation to look for.
  if (primary_of(lang) == 0) return nullptr;
  std::string folder, base;
  if (!module_parts(module, &folder, &base)) return nullptr;
  for (const std::string &tag : resource_tags(lang)) {
    std::string name = folder + "resdll\\" + base + "_" + tag + (debug ? "d" : "") + ".rsc";
    std::u16string wide = host_utf16(name);
    // These flags map the file for its resources only: no entry point runs and no imports are
    // resolved.
    if (HMODULE m = host_load_library_ex(
            wide.c_str(), HOST_LOAD_LIBRARY_AS_DATAFILE | HOST_LOAD_LIBRARY_AS_IMAGE_RESOURCE))
      return m;
  }
  return nullptr;
}

// True when "<name>.Resources\Clsid" exists under HKEY_CLASSES_ROOT with a default value.
bool has_resource_clsid(const std::string &name) {
  std::string path = name + ".Resources\\Clsid";
  HKEY key = nullptr;
  if (host_reg_open_key(HOST_HKEY_CLASSES_ROOT, path.c_str(), NT_KEY_QUERY_VALUE, &key) != 0)
    return false;
  uint32_t type = 0, size = 0;
  // A null value name asks for the key's default value, and the null data pointer asks only for
  // its size. Existence is all that matters, so the contents are never fetched.
  uint32_t e = host_reg_query_value(key, nullptr, &type, nullptr, &size);
  host_reg_close_key(key);
  return e == 0;
}

// Writes each candidate to `out` before testing it, so on 0 `out` holds the match, while on -1 it
// may hold a name that was tried and not found. A candidate too long for `out` ends the search at
// once, even if a shorter one would follow.
int find_vb_resource_app_name(const char *app, char *out, size_t out_size) {
  uint16_t lang = nt_get_ui_language();
  std::string abbrev = locale_text(lang, HOST_LOCALE_SABBREVLANGNAME);
  if (abbrev.empty()) return -1;
  std::vector<std::string> names = {std::string(app) + "_" + abbrev};
  uint16_t dflt = make_lang(primary_of(lang), kSublangDefault);
  // Falls back from a regional variant to the language's default sublanguage. For Swiss German,
  // 0x0807, the default is 0x0407, so the order is app_DES, app_DEU, app. When the language is
  // already the default, the extra entry would only repeat the first.
  if (lang != dflt) {
    std::string other = locale_text(dflt, HOST_LOCALE_SABBREVLANGNAME);
    if (!other.empty()) names.push_back(std::string(app) + "_" + other);
  }
  names.push_back(app);
  for (const std::string &name : names) {
    if (!ntsysq_copy_text(name, out, out_size)) return -1;
    if (has_resource_clsid(name)) return 0;
  }
  return -1;
}

// --- Event log ---

constexpr size_t kEventText = 1323;  // characters of an entry's text
constexpr uint16_t kNtsysqEventCategory = 8;
constexpr uint32_t kNtsysqEventId = 1024;

// The running executable's Windows path, or "Unknown".
std::string program_path() {
  char16_t path[1024];
  // A null module stands for the executable of the process. A path that fills the buffer was
  // truncated and is reported as "Unknown" instead of as a wrong path.
  uint32_t n = host_get_module_file_name(nullptr, path, 1024);
  if (n == 0 || n >= 1024) return "Unknown";
  return host_utf8(std::u16string_view(path, n));
}

// Drops a multibyte character that the cut at the end of `text` split.
void drop_split_character(char *text) {
  size_t len = std::strlen(text);
  size_t start = len;
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80) --start;
  // Reached with 0 when the text is empty or consists of nothing but continuation bytes; there is
  // no lead byte to judge then.
  if (start == 0) return;
  unsigned char lead = static_cast<unsigned char>(text[start - 1]);
  // The lead byte tells how many bytes the character should have. Text ending in 61 C3 has lead
  // C3, which needs 2 bytes but has 1, so the cut moves back to just after 61. With 61 C3 A9 both
  // bytes are present and nothing is dropped.
  size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len - (start - 1) < need) text[start - 1] = '\0';
}

// The text is never silently lost: if the source cannot be opened or the entry cannot be written,
// the error and the text both go to the debug trace.
void ntsysq_report(int type, const char *text) {
  host_event_source_t source = host_register_event_source(nullptr, "Quillon");
  if (!source) {
    nt_debug_trace("OpenEventLog(): %u", unsigned(host_get_last_error()));
    nt_debug_trace("%s", text);
    return;
  }
  nt_sid_t *sid = nullptr;
  nt_get_user_sid(&sid);
  const char *strings[1] = {text};
  if (!host_report_event(source, uint16_t(type), kNtsysqEventCategory, kNtsysqEventId, sid, 1, 0,
                         strings, nullptr)) {
    nt_debug_trace("ReportEvent(): %u", unsigned(host_get_last_error()));
    nt_debug_trace("%s", text);
  }
  host_deregister_event_source(source);
}

// --- Drives, volumes and roots ---

// The root of `path` and where the rest begins, by the splitting rules; false when the path
// has no root.  The active code page is UTF-8, which has no double-byte lead bytes to refuse.
bool split_root(const char *path, std::string *root, size_t *rest) {
  size_t len = std::strlen(path);
  if (len >= 2 && ntsysq_is_sep(path[0]) && ntsysq_is_sep(path[1])) {
    size_t server_end = 2;
    while (server_end < len && !ntsysq_is_sep(path[server_end])) ++server_end;
    // Neither an empty server name nor a server without a separator after it can form a root; an
    // empty share name is refused below for the same reason.
    if (server_end == 2 || server_end >= len) return false;
    size_t share_end = server_end + 1;
    while (share_end < len && !ntsysq_is_sep(path[share_end])) ++share_end;
    if (share_end == server_end + 1) return false;
    // The closing backslash is added even if the path ends at the share, so \\srv\share also gives
    // the root \\srv\share\. The rest offset is then the path's length, which callers see as an
    // empty tail.
    root->assign(path, share_end);
    *root += '\\';
    *rest = share_end < len ? share_end + 1 : len;
    return true;
  }
  if (len == 1 || (len > 0 && ntsysq_is_sep(path[0]))) {
    root->assign(1, '\\');
    *rest = 1;
    return true;
  }
  if (len >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      ntsysq_is_sep(path[2])) {
    root->assign(path, 3);
    *rest = 3;
    return true;
  }
  return false;
}

// The full path of `path` and its root, or false (traced when the volume cannot be reached).
bool full_root(const char *path, std::string *root) {
  char full[1024];
  // Making the path absolute first lets relative and drive-relative names through, which
  // split_root alone would refuse.
  if (nt_get_full_path(path, full, sizeof full) != 0) return false;
  size_t rest;
  return split_root(full, root, &rest);
}

// The volume information of the volume holding `path`; false when it cannot be asked.
bool ntsysq_volume_of(const char *path, std::string *fs_name, uint32_t *flags) {
  std::string root;
  if (!full_root(path, &root)) return false;
  std::u16string wide_root = host_utf16(root);
  char16_t name[64];
  // The call requires a root with a trailing backslash, which is the form split_root produces for
  // drives and shares. `flags` may be null, as when nt_get_fs_type needs only the name.
  if (!host_get_volume_information(wide_root.c_str(), name, 64, nullptr, flags)) {
    TRACE_FAILURE("GetVolumeInformation", host_get_last_error());
    return false;
  }
  *fs_name = host_utf8(name);
  return true;
}

// 0 stands for an unknown drive or a missing root, and nt_get_drive_type turns it into -1. The
// NT_DRIVE_ constants must therefore stay nonzero.
int drive_kind(uint32_t host_kind) {
  switch (host_kind) {
    case HOST_DRIVE_FIXED: return NT_DRIVE_FIXED;
    case HOST_DRIVE_REMOVABLE: return NT_DRIVE_REMOVABLE;
    case HOST_DRIVE_REMOTE: return NT_DRIVE_REMOTE;
    case HOST_DRIVE_CDROM: return NT_DRIVE_CDROM;
    case HOST_DRIVE_RAMDISK: return NT_DRIVE_RAMDISK;
    default: return 0;
  }
}

// --- File attributes ---

constexpr uint32_t kNoAttributes = HOST_INVALID_FILE_ATTRIBUTES;

// Also hands back the converted path, so that callers can set attributes on the same name without
// converting again. A path that cannot be converted and a file that cannot be queried give the
// same result.
uint32_t ntsysq_attributes_of(const char *path, std::u16string *wide) {
  if (!wide_of(path, wide)) return kNoAttributes;
  return host_get_file_attributes(wide->c_str());
}

// Sets `bit` in the file's attributes; nonzero on success.
int set_attribute(const char *path, uint32_t bit) {
  return host_no_throw(0, [&] {
    std::u16string wide;
    uint32_t attrs = ntsysq_attributes_of(path, &wide);
    if (attrs == kNoAttributes) return 0;
    // NORMAL is valid only on its own, so it has to go before another bit is added. The other
    // attributes are kept: a hidden file made read-only stays hidden.
    return host_set_file_attributes(wide.c_str(), (attrs & ~HOST_FILE_ATTRIBUTE_NORMAL) | bit)
               ? 1
               : 0;
  });
}

// --- Graphical programs ---

constexpr uint16_t kDosSignature = 0x5A4D;       // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;    // "PE\0\0"
constexpr uint32_t kNeSignature = 0x454E;        // "NE"
constexpr uint32_t kLeSignature = 0x454C;        // "LE"
constexpr size_t kDosHeader = 64;
constexpr size_t kPeOffsetAt = 60;
constexpr size_t kFileHeader = 20;
// This is the size of the 32-bit optional header. The 64-bit one is longer, but its subsystem
// field is at the same offset, 68, so reading the first 224 bytes serves both.
constexpr size_t kOptionalHeader = 224;
constexpr size_t kSubsystemAt = 68;
constexpr uint16_t kSubsystemGui = 2;

// Assembles the value byte by byte, so it depends on neither the machine's byte order nor
// alignment: 50 45 00 00 gives 0x00004550.
uint32_t le32(const unsigned char *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Reads up to `size` bytes; false with the errno value of a failed read in *err.
bool read_some(int fd, void *buf, size_t size, size_t *got, int *err) {
  *got = 0;
  // Loops because read may deliver less than asked. End of file is not a failure: the result is
  // true with *got below size, so each caller has to check *got as well.
  while (*got < size) {
    ssize_t n = read(fd, static_cast<char *>(buf) + *got, size - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *err = errno;
      return false;
    }
    if (n == 0) break;
    *got += size_t(n);
  }
  return true;
}

// Returns 0 or an errno value, and writes *flag only once the format has been recognised;
// nt_is_gui_app clears it beforehand. A file that is no program at all is a valid "not graphical"
// answer and not an error.
int gui_app(const char *path, int *flag) {
  std::u16string wide;
  if (!wide_of(path, &wide)) return nt_win32error2errno(host_get_last_error());
  int fd = host_wopen(wide.c_str(), O_RDONLY, 0);
  if (fd < 0) return errno;
  // Closes the descriptor on every return below. `return errno` copies the value before the
  // destructor runs, so close cannot change the reported error.
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  unsigned char dos[kDosHeader];
  size_t got;
  int err = 0;
  if (!read_some(fd, dos, sizeof dos, &got, &err)) return err;
  if (got < sizeof dos || (dos[0] | dos[1] << 8) != kDosSignature) return 0;
  // The DOS header stores the offset of the newer header at byte 60. Seeking past the end of the
  // file succeeds, and the short read that follows then gives the "not graphical" answer.
  if (lseek(fd, off_t(le32(dos + kPeOffsetAt)), SEEK_SET) < 0) return errno;
  unsigned char sig[4];
  if (!read_some(fd, sig, sizeof sig, &got, &err)) return err;
  if (got < sizeof sig) return 0;
  uint32_t signature = le32(sig);
  if (signature == kPeSignature) {
    unsigned char file_header[kFileHeader];
    unsigned char optional[kOptionalHeader];
    if (!read_some(fd, file_header, sizeof file_header, &got, &err)) return err;
    // From the PE signature on, the file claims to be a Windows program, so missing header bytes
    // mean a damaged file and give EINVAL instead of 0.
    if (got < sizeof file_header) return EINVAL;
    if (!read_some(fd, optional, sizeof optional, &got, &err)) return err;
    if (got < sizeof optional) return EINVAL;
    uint16_t subsystem = uint16_t(optional[kSubsystemAt] | optional[kSubsystemAt + 1] << 8);
    *flag = subsystem == kSubsystemGui ? 1 : 0;
    return 0;
  }
  // The older formats only ran graphical programs.
  uint16_t low = uint16_t(signature & 0xFFFF);
  // These signatures are two bytes long, so only the low half of the four bytes read is compared.
  if (low == kNeSignature || low == kLeSignature) *flag = 1;
  return 0;
}

// --- Shared folders ---

constexpr char kSharesKey[] = "\\System\\CurrentControlSet\\Services\\LanmanServer\\Shares";
constexpr uint32_t kShareRead = 500;

// --- Terminal services ---

constexpr char kProductOptions[] = "System\\CurrentControlSet\\Control\\ProductOptions";
constexpr uint32_t kSuiteStep = 1024;
constexpr uint32_t kCitrixNetType = 0x7FFE;

// Whether the ProductSuite names "Terminal Server" exactly.
bool suite_names_terminal_server() {
  // ProductSuite is a list of zero-terminated strings ended by an empty one. The value is read
  // into a buffer that grows until it fits, and then the entries are walked.
  std::vector<char> buf;
  uint32_t room = kSuiteStep;
  int32_t e;
  uint32_t size;
  for (;;) {
    // Both must be reset on each round: the buffer to the new room, zero-filled, and `size`
    // because the call overwrites it. The room goes 1024, 2048, 3072 and so on while the value is
    // reported as too large; any other error ends the loop and counts as "no".
    buf.assign(room, '\0');
    size = room;
    e = ntregy_get_value(NT_HKEY_LOCAL_MACHINE, kProductOptions, "ProductSuite", buf.data(),
                         &size, nullptr);
    if (e != NT_ERROR_MORE_DATA) break;
    room += kSuiteStep;
  }
  if (e != 0) return false;
  for (size_t at = 0; at < size && at < buf.size() && buf[at];) {
    const char *entry = buf.data() + at;
    // The bounded length keeps the scan inside the buffer even if the last entry has no
    // terminator. For "Enterprise", "Terminal Server" the first entry has length 10, so the next
    // starts at 11.
    size_t len = strnlen(entry, buf.size() - at);
    if (std::string_view(entry, len) == "Terminal Server") return true;
    at += len + 1;
  }
  return false;
}

// Holds a name of up to 64 bytes and its terminator; nt_get_any_dc fails for a longer one.
constexpr size_t kDcBuffer = 65;

}  // namespace

// --- Resource libraries ---

uint16_t nt_get_ui_language(void) { return host_uilang_id(); }

HMODULE nt_load_resource_dll(HMODULE module, int debug) {
  // Building the names allocates memory, so exceptions are stopped here and become the failure
  // value; the other entry points below that allocate are wrapped in the same way.
  return host_no_throw<HMODULE>(nullptr, [&] { return load_resource_dll(module, debug != 0); });
}

int nt_find_vb_resource_app_name(const char *app, char *out, size_t out_size) {
  return host_no_throw(-1, [&] { return find_vb_resource_app_name(app, out, out_size); });
}

// --- Event log ---

void nt_log_event(int type, const char *fmt, ...) {
  // The entry is built in a fixed buffer on the stack, so only the path lookup can need memory; if
  // that fails, the path reads "Unknown" and the event is still logged.
  char text[kEventText + 1];
  text[0] = '\0';
  std::string path = host_no_throw_with([] { return std::string(); }, program_path);
  int n = std::snprintf(text, sizeof text, "%s (pid: %u, tid: %u) ",
                        path.empty() ? "Unknown" : path.c_str(), unsigned(getpid()),
                        unsigned(host_get_current_thread_id()));
  // The caller's message is added only if the whole prefix fitted. With a 40-byte prefix, 1284
  // bytes remain, which is 1283 of message and the terminator.
  if (n >= 0 && size_t(n) < sizeof text) {
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text + n, sizeof text - size_t(n), fmt, args);
    va_end(args);
  }
  text[kEventText] = '\0';
  // vsnprintf cuts at a byte count, which may fall inside a UTF-8 character.
  drop_split_character(text);
  ntsysq_report(type, text);
}

// --- Drives, volumes and roots ---

int nt_get_drive_type(const char *path, int *kind) {
  *kind = 0;
  return host_no_throw(-1, [&] {
    char full[1024];
    if (nt_get_full_path(path, full, sizeof full) != 0) return -1;
    // A drive letter is required, so a network path such as \\srv\share returns -1 with *kind at
    // 0.
    if (!std::isalpha(static_cast<unsigned char>(full[0])) || full[1] != ':') return -1;
    char16_t root[4] = {char16_t(full[0]), u':', u'\\', u'\0'};
    int k = drive_kind(host_get_drive_type(root));
    if (k == 0) return -1;
    *kind = k;
    return 0;
  });
}

int nt_get_fs_type(const char *path, int *kind) {
  *kind = NT_FS_OTHER;
  if (!path) return -1;
  // A file system that is not listed still returns 0, with NT_FS_OTHER; only the return value
  // tells this apart from a volume that could not be queried.
  return host_no_throw(-1, [&] {
    std::string fs;
    if (!ntsysq_volume_of(path, &fs, nullptr)) return -1;
    if (fs == "NTFS")
      *kind = NT_FS_NTFS;
    else if (fs == "FAT" || fs == "FAT32")
      *kind = NT_FS_FAT;
    else if (fs == "HPFS")
      *kind = NT_FS_HPFS;
    else if (fs == "CDFS")
      *kind = NT_FS_CDFS;
    return 0;
  });
}

int nt_fs_has_acl(const char *path, int *flag) {
  *flag = 0;
  return host_no_throw(-1, [&] {
    std::string fs;
    uint32_t flags = 0;
    // The answer is about the volume's ability to store access lists, not about whether this file
    // has one.
    if (!ntsysq_volume_of(path, &fs, &flags)) return -1;
    *flag = (flags & HOST_FILE_PERSISTENT_ACLS) ? 1 : 0;
    return 0;
  });
}

int nt_file_root_split(const char *path, char *root, size_t root_size, char *rest,
                       size_t rest_size) {
  return host_no_throw(-1, [&] {
    std::string r;
    size_t at;
    if (!split_root(path, &r, &at)) return -1;
    std::string tail(path + at);
    // The root is copied first, so after -1 it may already be filled while `rest` is not. On
    // success C:\a\b gives "C:\" and "a\b".
    if (!ntsysq_copy_text(r, root, root_size) || !ntsysq_copy_text(tail, rest, rest_size))
      return -1;
    return 0;
  });
}

// --- File attributes ---

int nt_set_file_readonly(const char *path) {
  return set_attribute(path, HOST_FILE_ATTRIBUTE_READONLY);
}

int nt_unset_file_readonly(const char *path) {
  return host_no_throw(0, [&] {
    std::u16string wide;
    uint32_t attrs = ntsysq_attributes_of(path, &wide);
    if (attrs == kNoAttributes) return 0;
    // A file that is already writable counts as success, without a write.
    if (!(attrs & HOST_FILE_ATTRIBUTE_READONLY)) return 1;
    // If read-only was the only attribute, nothing remains, and NORMAL is written as the value
    // that means "no other attributes". A file that is read-only and hidden is left with hidden
    // alone.
    uint32_t rest = attrs & ~(HOST_FILE_ATTRIBUTE_READONLY | HOST_FILE_ATTRIBUTE_NORMAL);
    return host_set_file_attributes(wide.c_str(), rest ? rest : HOST_FILE_ATTRIBUTE_NORMAL) ? 1
                                                                                           : 0;
  });
}

int nt_set_file_archive(const char *path) {
  return set_attribute(path, HOST_FILE_ATTRIBUTE_ARCHIVE);
}

int nt_set_file_hidden(const char *path) { return set_attribute(path, HOST_FILE_ATTRIBUTE_HIDDEN); }

int nt_get_file_readonly(const char *path) {
  // An exception gives 1, the same answer as for a file that cannot be queried: when in doubt, the
  // file is reported as not writable.
  return host_no_throw(1, [&] {
    std::u16string wide;
    uint32_t attrs = ntsysq_attributes_of(path, &wide);
    // A file that is not there cannot be written either.
    if (attrs == kNoAttributes) return 1;
    return (attrs & HOST_FILE_ATTRIBUTE_READONLY) ? 1 : 0;
  });
}

// --- Programs and shared folders ---

int nt_is_gui_app(const char *path, int *flag) {
  *flag = 0;
  return host_no_throw_with([] { return ENOMEM; }, [&] { return gui_app(path, flag); });
}

// Returns 0 with the folder in buf, an errno value if the registry read fails or buf is too small,
// or -1 if the share's value has no "Path=" entry.
int nt_get_local_sharename_path(const char *share, char *buf, size_t size) {
  char value[kShareRead + 1];
  std::memset(value, 0, sizeof value);
  // One byte less than the array is offered, so the last byte stays 0 and the string scans below
  // have an end.
  uint32_t got = kShareRead;
  int32_t e = ntregy_get_value(NT_HKEY_LOCAL_MACHINE, kSharesKey, share, value, &got, nullptr);
  if (e != 0) return nt_win32error2errno(uint32_t(e));
  for (size_t at = 0; at < got && value[at];) {
    const char *entry = value + at;
    size_t len = strnlen(entry, sizeof value - at);
    if (std::strncmp(entry, "Path=", 5) == 0) {
      // The size needed is the entry without its 5-character prefix, plus a terminator.
      // "Path=C:\pub" has length 11 and needs 7 bytes.
      if (len - 5 + 1 > size) return ENAMETOOLONG;
      std::memcpy(buf, entry + 5, len - 5);
      buf[len - 5] = '\0';
      return 0;
    }
    at += len + 1;
  }
  return -1;
}

// Returns memory from calloc that the caller must release with free, or null for null input, a
// failed allocation or a failed conversion.
char16_t *nt_sz_to_unicode(const char *text) {
  if (!text) return nullptr;
  size_t len = std::strlen(text);
  // Room for twice the length in bytes and 12 more, as the callers' buffers have always had.
  size_t bytes = 2 * len + 12;
  auto *out = static_cast<char16_t *>(std::calloc(1, bytes));
  if (!out) return nullptr;
  // Each UTF-8 byte yields at most one UTF-16 unit, so len + 6 units are enough: "abc" gets 18
  // bytes, or 9 units, and uses 4. Empty text skips the conversion, since the zeroed memory is
  // already an empty string.
  if (len > 0 && host_mb_to_wide(text, -1, out, int(bytes / 2)) == 0) {
    TRACE_FAILURE("MultiByteToWideChar", host_get_last_error());
    std::free(out);
    return nullptr;
  }
  return out;
}

// --- Sessions and domains ---

int nt_is_terminal_server(int *admin_mode) {
  if (nt_osinfo() & NT_OS_NT5_UP) return ntx_terminal_server_mode(admin_mode);
  if (admin_mode) *admin_mode = 0;
  // -1 means "not determined yet". Once found, the answer is kept for the life of the process, so
  // later registry changes go unnoticed.
  static int answer = -1;
  if (answer < 0) {
    // Memory that runs out leaves the question open for the next call.
    int found = host_no_throw_with([] { return -1; },
                                   [] { return suite_names_terminal_server() ? 1 : 0; });
    if (found < 0) return 0;
    answer = found;
  }
  return answer;
}

int nt_ob_has_global_prefix(void) {
  if (nt_osinfo() & NT_OS_NT5_UP) return 1;
  return nt_is_terminal_server(nullptr);
}

int nt_is_citrix_metaframe(void) {
  static int answer = -1;
  if (answer < 0) {
    // Inside, 0 is a real answer and is remembered, including when the network query fails. Only
    // an exception gives -1, which makes this call return 0 and lets the next one try again.
    int found = host_no_throw_with([] { return -1; }, [] {
      if (!nt_is_terminal_server(nullptr)) return 0;
      uint32_t type = 0;
      uint32_t e = host_wnet_get_network_type("Client Network", &type);
      if (e != 0) {
        // A bad provider just means that this network client is not installed, which is an
        // ordinary "no" and not worth a trace.
        if (e != HOST_ERROR_BAD_PROVIDER) TRACE_FAILURE("WNetGetNetworkInformation", e);
        return 0;
      }
      return type == kCitrixNetType ? 1 : 0;
    });
    if (found < 0) return 0;
    answer = found;
  }
  return answer;
}

// On success *name points to a static buffer: the caller must not free it and should copy it
// before the next call overwrites it. A return of 1 with *name null means there is no controller
// to name, so callers must check both.
int nt_get_any_dc(const char *domain, char **name) {
  static char buffer[kDcBuffer];
  *name = nullptr;
  return host_no_throw(0, [&] {
    std::u16string wide;
    if (domain && !wide_of(domain, &wide)) return 0;
    char16_t *dc = nullptr;
    if (ntx_get_any_dc_w(domain ? wide.c_str() : nullptr, &dc) != 0) return 0;
    if (!dc) return 1;  // a local domain: no controller
    std::string text = host_utf8(dc);
    std::free(dc);
    if (!ntsysq_copy_text(text, buffer, sizeof buffer)) return 0;
    *name = buffer;
    return 1;
  });
}

int nt_get_pdc_name(char *buf, int max) {
  return host_no_throw(0, [&] {
    char16_t wide[1024];
    if (!ntx_get_dc_name(wide, 1024)) return 0;
    // Checked before the conversion to size_t, where a negative `max` would turn into a huge size
    // and defeat the length check.
    if (max <= 0) return 0;
    return ntsysq_copy_text(host_utf8(wide), buf, size_t(max)) ? 1 : 0;
  });
}

#undef TRACE_FAILURE
