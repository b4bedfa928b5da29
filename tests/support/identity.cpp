/*
 * Keeps a test's users and groups in two maps and rewrites the host root's account files from them
 * after each addition, so the host layer's own lookups resolve the names. SID texts are never
 * computed here: they come from those lookups, and the token record is put together from them.
 * Accounts must therefore be added before a SID or a record is asked for. run_as builds the record
 * in the parent, installs it in a forked child and undoes it once the child has ended.
 */
#include "identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "host/host_sec.h"
#include "nt/ntsec.h"

namespace qltest {

namespace {

// The buffer is aligned because it is read as an nt_sid_t; a SID takes at most 68 bytes (8 and 15
// sub-authorities of 4), so 80 hold any. A failed lookup gives "".
std::string sid_of(const std::string &name) {
  alignas(nt_sid_t) unsigned char sid[80];
  uint32_t sid_size = sizeof sid;
  char domain[256];
  uint32_t domain_size = sizeof domain;
  uint32_t use = 0;
  if (!host_lookup_account_name(nullptr, name.c_str(), reinterpret_cast<nt_sid_t *>(sid),
                                &sid_size, domain, &domain_size, &use))
    return "";
  return host_sid_to_text(reinterpret_cast<const nt_sid_t *>(sid));
}

}  // namespace

void Identities::add_group(const std::string &name, uint32_t gid,
                           const std::vector<std::string> &members) {
  Group &g = groups_[name];
  g.gid = gid;
  for (const std::string &m : members) g.members.push_back(m);
  write_files();
}

void Identities::add_user(const std::string &name, uint32_t uid, const std::string &group,
                          uint32_t gid, const std::vector<std::string> &groups) {
  // A primary group that is already known keeps its gid, and `gid` is ignored. It is entered
  // before the scan below so that no new group is given its number.
  if (groups_.count(group) == 0) groups_[group].gid = gid;
  User &u = users_[name];
  u.uid = uid;
  u.group = group;
  u.groups = groups;
  uint32_t next = 0;
  // New groups are numbered upwards from the highest gid in use: with 100 and 500 taken, two
  // missing groups get 501 and 502.
  for (const auto &[n, g] : groups_) next = std::max(next, g.gid);
  for (const std::string &g : groups) {
    if (groups_.count(g) == 0) groups_[g].gid = ++next;
    groups_[g].members.push_back(name);
  }
  write_files();
}

void Identities::write_files() const {
  std::ostringstream passwd, group;
  for (const auto &[name, u] : users_) {
    // The gid is looked up at each write, so a group added again with another gid changes its
    // users' lines too.
    const auto g = groups_.find(u.group);
    passwd << name << ":x:" << u.uid << ':' << (g != groups_.end() ? g->second.gid : 0)
           << "::/nonexistent:/bin/false\n";
  }
  for (const auto &[name, g] : groups_) {
    group << name << ":x:" << g.gid << ':';
    for (size_t i = 0; i < g.members.size(); ++i) group << (i ? "," : "") << g.members[i];
    group << '\n';
  }
  root_.write_file("etc/passwd", passwd.str());
  root_.write_file("etc/group", group.str());
  host_reload_settings();
}

std::string Identities::user_sid(const std::string &name) const {
  // Only names added through this object are looked up; others give "" even if the host could
  // resolve them.
  return users_.count(name) ? sid_of(name) : "";
}

std::string Identities::group_sid(const std::string &name) const {
  return groups_.count(name) ? sid_of(name) : "";
}

std::string Identities::domain() const { return host_computer_name(); }

std::string Identities::token_record(const std::string &user, bool administrator) const {
  const auto u = users_.find(user);
  // run_as takes the empty record as the sign of an unknown user.
  if (u == users_.end()) return "";
  std::ostringstream out;
  out << "user " << user_sid(user) << '\n';
  out << "primary " << group_sid(u->second.group) << '\n';
  out << "group " << group_sid(u->second.group) << " 7\n";
  for (const std::string &g : u->second.groups) out << "group " << group_sid(g) << " 7\n";
  out << "group S-1-1-0 7\ngroup S-1-5-32-545 7\ngroup S-1-5-11 7\n";
  if (administrator) out << "group " << kAdministrators << " 15\n";
  out << "privilege SeChangeNotifyPrivilege 3\n";
  return out.str();
}

ChildResult run_as(const Identities &ids, const std::string &user,
                   const std::function<int()> &body, bool administrator) {
  const std::string record = ids.token_record(user, administrator);
  // The parent puts the record back, so that a child ended by a failed check leaves none.
  const std::string file = host_root() + "/security/token";
  // Whether the file existed is kept apart from its text, so that an absent record is removed
  // again and not left behind empty.
  const bool had = access(file.c_str(), F_OK) == 0;
  const std::string before = had ? read_file(file) : "";
  ChildResult r = run_child([&] {
    // Reported from within the child, so the caller sees an unknown user as exit status 1 with the
    // text in `err`, and `body` never runs.
    if (record.empty()) {
      std::fprintf(stderr, "run_as: no account \"%s\"\n", user.c_str());
      return 1;
    }
    mkdir((host_root() + "/security").c_str(), 0755);
    write_file(file, record);
    // The fork copies what the parent had cached of its own identity; the flush has to come after
    // the write and before the body.
    nt_flush_token_caches();
    return body();
  });
  if (had) write_file(file, before);
  else unlink(file.c_str());
  return r;
}

}  // namespace qltest
