// The primary groups set for processes' tokens, kept in the host root by process id and start
// time so that every opener of the process's token sees them, and a process that reuses the id
// does not.
#include "host/host_pgroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_sec.h"
#include "host_io_priv.h"

namespace {

using nthost::FdCloser;

constexpr size_t kMaxRecord = 1 << 20;

std::string record_dir() {
  std::string dir = host_root() + "/security";
  mkdir(dir.c_str(), 0755);
  return dir;
}

// The start time of a process from /proc/<pid>/stat, field 22, counted after the last ")"
// since the command name may hold spaces and parentheses.  False when no process has the id.
bool start_time(pid_t pid, uint64_t *out) {
  std::string stat;
  if (!nthost::read_text("/proc/" + std::to_string(pid) + "/stat", &stat, 64 * 1024))
    return false;
  size_t at = stat.rfind(')');
  if (at == std::string::npos) return false;
  // Fields after ")": state is field 3, the start time field 22.
  int field = 2;
  size_t pos = at + 1;
  while (pos < stat.size() && field < 22) {
    while (pos < stat.size() && stat[pos] == ' ') pos++;
    if (++field == 22) break;
    while (pos < stat.size() && stat[pos] != ' ') pos++;
  }
  if (field != 22 || pos >= stat.size()) return false;
  char *end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(stat.c_str() + pos, &end, 10);
  if (errno != 0 || end == stat.c_str() + pos) return false;
  *out = v;
  return true;
}

struct HostSecPgroupLine {
  pid_t pid;
  uint64_t start;
  nt_sid_t sid;
};

std::vector<HostSecPgroupLine> host_sec_pgroup_parse(std::string_view text) {
  std::vector<HostSecPgroupLine> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string line(text.substr(0, nl));
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    unsigned long long pid = 0, start = 0;
    char sid_text[200];
    HostSecPgroupLine l{};
    if (sscanf(line.c_str(), "%llu %llu %199s", &pid, &start, sid_text) != 3 || pid == 0 ||
        pid > 0x7fffffffu || !host_sid_from_text(sid_text, &l.sid))
      continue;
    l.pid = pid_t(pid);
    l.start = start;
    out.push_back(l);
  }
  return out;
}

bool host_sec_pgroup_fail(uint32_t code) {
  host_set_last_error(code);
  return false;
}

}  // namespace

bool host_set_process_primary_group(pid_t pid, const nt_sid_t *sid) {
  return host_no_throw(false, [&] {
    if (pid == 0) pid = getpid();
    if (!host_sid_is_valid(sid)) return host_sec_pgroup_fail(NT_ERROR_INVALID_SID);
    host_token_t token = nullptr;
    if (!host_open_process_token(pid, NT_TOKEN_QUERY, &token)) return false;
    // The token must hold the group: the platform refuses any other primary group.
    uint32_t need = 0;
    host_get_token_information(token, NT_TOKEN_GROUPS_CLASS, nullptr, 0, &need);
    std::vector<uint64_t> buf(need / 8 + 1);
    bool held = false;
    if (host_get_token_information(token, NT_TOKEN_GROUPS_CLASS, buf.data(),
                                   uint32_t(buf.size() * 8), &need)) {
      auto *groups = reinterpret_cast<const nt_token_groups_t *>(buf.data());
      for (uint32_t i = 0; i < groups->group_count && !held; i++)
        held = host_sid_equal(groups->groups[i].sid, sid);
    }
    std::vector<uint64_t> user(need / 8 + 16);
    if (!held && host_get_token_information(token, NT_TOKEN_USER_CLASS, user.data(),
                                            uint32_t(user.size() * 8), &need))
      held = host_sid_equal(reinterpret_cast<const nt_token_user_t *>(user.data())->user.sid, sid);
    host_close_token(token);
    if (!held) return host_sec_pgroup_fail(HOST_ERROR_INVALID_PRIMARY_GROUP);
    uint64_t start = 0;
    if (!start_time(pid, &start)) return host_sec_pgroup_fail(NT_ERROR_INVALID_PARAMETER);

    std::string dir = record_dir();
    std::string file = dir + "/pgroups";
    FdCloser lock{nthost::take_lock(dir + "/pgroups.lock")};
    if (lock.fd < 0) return host_sec_pgroup_fail(host_errno_to_win32(errno));
    std::string text;
    nthost::read_text(file, &text, kMaxRecord);
    // The lines of ended processes go with every write, so the record stays as small as the
    // set of living processes that changed their group.
    std::string out;
    for (const HostSecPgroupLine &l : host_sec_pgroup_parse(text)) {
      uint64_t now = 0;
      if (l.pid == pid || !start_time(l.pid, &now) || now != l.start) continue;
      out += std::to_string(l.pid) + " " + std::to_string(l.start) + " " +
             host_sid_to_text(&l.sid) + "\n";
    }
    out += std::to_string(pid) + " " + std::to_string(start) + " " + host_sid_to_text(sid) + "\n";
    if (uint32_t e = nthost::replace_text(file, out, 0644)) return host_sec_pgroup_fail(e);
    return true;
  });
}

bool host_process_primary_group(pid_t pid, nt_sid_t *sid) {
  return host_no_throw(false, [&] {
    if (pid == 0) pid = getpid();
    std::string text;
    if (!nthost::read_text(host_root() + "/security/pgroups", &text, kMaxRecord)) return false;
    for (const HostSecPgroupLine &l : host_sec_pgroup_parse(text)) {
      if (l.pid != pid) continue;
      uint64_t now = 0;
      if (!start_time(pid, &now) || now != l.start) return false;
      *sid = l.sid;
      return true;
    }
    return false;
  });
}
