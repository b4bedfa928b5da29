// Crash dumps: the settings that turn them on and off, the crash of a program "tool" by a fault
// and by abort, and a dump on demand after which the program goes on.  The program is the
// test tool (tests/nt/ntminidump_tool.cpp), run as its own process.
#include "nt/ntminidump.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_dump.h"
#include "host/host_eventlog.h"
#include "host_fixture.h"
#include "nt/ntregy.h"

namespace {

// Assembles the value byte by byte, lowest first, so neither alignment nor the host's byte order
// matters: 01 02 00 00 reads as 513. Nothing checks the bounds, so a caller must know that at + 4
// bytes are there.
uint32_t get32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The streams of a dump file by type; empty when the header does not read.
std::vector<std::pair<uint32_t, std::string>> streams(const std::string &dump) {
  // The header takes 32 bytes, with the stream count at offset 24. Each stream is a type and a
  // size, 4 bytes each, then its payload: a 16-byte payload in the first stream puts the next one
  // at 32 + 8 + 16 = 56.
  std::vector<std::pair<uint32_t, std::string>> out;
  if (dump.size() < 32 || get32(dump, 0) != HOST_DUMP_MAGIC) return out;
  size_t at = 32;
  // The second condition ends the walk when a wrong count or size leads past the data. It also
  // keeps at + 8 within the string, without which substr would throw; a payload that is cut short
  // comes back shortened.
  for (uint32_t i = 0; i < get32(dump, 24) && at + 8 <= dump.size(); ++i) {
    const uint32_t type = get32(dump, at), size = get32(dump, at + 4);
    out.emplace_back(type, dump.substr(at + 8, size));
    at += 8 + size;
  }
  return out;
}

std::string stream_of(const std::string &dump, uint32_t type) {
  for (const auto &s : streams(dump))
    if (s.first == type) return s.second;
  return "<none>";
}

class NtMinidump : public qltest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // The tool's own faults must reach the crash filter, not the sanitizer's report.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    // The options go after those already set, as the last mention of a sanitizer flag counts. The
    // tool runs as a child process and takes them from the environment.
    set_env("ASAN_OPTIONS",
            (asan + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                    "handle_abort=0")
                .c_str());
  }
  // A home C:\<name> with the directories that dumps need.
  void make_home(const char *name, bool log = true, bool bin = true) {
    const std::string base = std::string("drive_c/") + name;
    host().write_file(base + "/.keep", "");
    if (log) host().write_file(base + "/var/log/.keep", "");
    if (bin) host().write_file(base + "/bin/.keep", "");
  }
  // The path is fixed to the home "qh", so this and dumps() fit only tests that called
  // make_home("qh").
  std::string log_dir() { return host().path() + "/drive_c/qh/var/log"; }

  // A directory that can't be opened gives an empty list. readdir promises no order, so a test may
  // index the result only after checking that there is just one name.
  std::vector<std::string> dumps() {
    std::vector<std::string> names;
    if (DIR *d = opendir(log_dir().c_str())) {
      while (dirent *e = readdir(d))
        if (std::string(e->d_name).find(".dmp") != std::string::npos) names.push_back(e->d_name);
      closedir(d);
    }
    return names;
  }

  static qltest::ChildResult tool(const char *mode) {
    return qltest::run_program({QL_MINIDUMP_TOOL, mode});
  }
};

TEST_F(NtMinidump, SettingsTurnDumpsOnAndOff) {
  struct Case {
    const char *name;
    // A null host_data or product_home leaves that parameter unset for the row.
    const char *host_data;
    const char *product_home;
    int disable;  // -1: not set
    bool log, bin;
    const char *status;  // initialised, filter installed
  } const kCases[] = {
      {"HostData with both directories", "C:\\qh", nullptr, -1, true, true, "1 1\n"},
      {"DisableMiniDump 0", "C:\\qh", nullptr, 0, true, true, "1 1\n"},
      {"ProductHome without HostData", nullptr, "C:\\qh", -1, true, true, "1 1\n"},
      {"DisableMiniDump 1", "C:\\qh", nullptr, 1, true, true, "0 0\n"},
      {"no var\\log", "C:\\qh", nullptr, -1, false, true, "0 0\n"},
      {"no bin", "C:\\qh", nullptr, -1, true, false, "0 0\n"},
      {"no home at all", nullptr, nullptr, -1, true, true, "0 0\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::HostRoot fresh;  // a host of its own for each row
    const std::string base = fresh.path() + "/drive_c/qh";
    fresh.write_file("drive_c/qh/.keep", "");
    if (c.log) fresh.write_file("drive_c/qh/var/log/.keep", "");
    if (c.bin) fresh.write_file("drive_c/qh/bin/.keep", "");
    if (c.host_data) {
      ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, c.host_data, nullptr), 0);
    }
    if (c.product_home) {
      ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_PRODUCT_HOME, c.product_home, nullptr), 0);
    }
    if (c.disable >= 0) {
      const uint32_t v = uint32_t(c.disable);
      ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_DISABLE_MINI_DUMP, &v, nullptr), 0);
    }
    const auto r = tool("status");
    ASSERT_TRUE(r.exited) << r.err;
    const size_t nl = r.out.find('\n');
    // The tool prints its pid on the first line, so the status is what follows the first newline.
    EXPECT_EQ(r.out.substr(nl + 1), c.status);
    // A dump on demand is written exactly when dumps are on.
    int written = 0;
    // In the row without var\log, opendir fails and the count stays 0, which is what that row
    // expects.
    if (DIR *d = opendir((base + "/var/log").c_str())) {
      while (dirent *e = readdir(d)) written += std::string(e->d_name).find(".dmp") != std::string::npos;
      closedir(d);
    }
    EXPECT_EQ(written, c.status[0] == '1' ? 1 : 0);
  }
}

TEST_F(NtMinidump, HomeNeedsRoomForNineMoreCharacters) {
  struct Case {
    // The longest home that works has 1014 characters, as 1014 + 9 = 1023; one of 1015 must turn
    // dumps off.
    size_t length;
    const char *status;
  } const kCases[] = {{1023 - 9, "1 1\n"}, {1023 - 8, "0 0\n"}};
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.length);
    qltest::HostRoot fresh;
    // "C:\" and components of at most 200 characters, up to the length.
    std::string home = "C:", linux_dir = "drive_c";
    while (home.size() < c.length) {
      // The 1 taken off is for the backslash. For 1014, five rounds of 201 bring "C:" to 1007,
      // then n = min(200, 6) = 6 and the backslash end at exactly 1014.
      const size_t n = std::min<size_t>(200, c.length - home.size() - 1);
      home += "\\" + std::string(n, 'h');
      linux_dir += "/" + std::string(n, 'h');
    }
    ASSERT_EQ(home.size(), c.length);
    fresh.write_file(linux_dir + "/var/log/.keep", "");
    fresh.write_file(linux_dir + "/bin/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, home.c_str(), nullptr), 0);
    const auto r = tool("status");
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.status);
  }
}

TEST_F(NtMinidump, CrashWritesTheDumpAndTheEventAndStillEndsTheProgram) {
  struct Case {
    const char *mode;
    int signal;
  } const kCases[] = {{"crash", SIGSEGV}, {"abort", SIGABRT}};
  make_home("qh");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qh", nullptr), 0);
  // Both crashes share one home and one event log, so the dump and the record of each are told
  // apart by pid.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.mode);
    const auto r = tool(c.mode);
    // The program must die of the signal itself: a filter that wrote the dump and then exited
    // normally would fail here.
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, c.signal);
    const std::string pid = r.out.substr(0, r.out.find('\n'));
    const std::string dump = qltest::read_file(log_dir() + "/tool." + pid + ".dmp");
    // This has to stop the test, because get32 below reads the header without checking the size.
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(get32(dump, 0), HOST_DUMP_MAGIC);
    EXPECT_EQ(get32(dump, 8), NT_MINIDUMP_DEFAULT_TYPE);
    EXPECT_EQ(std::to_string(get32(dump, 12)), pid);
    EXPECT_EQ(get32(dump, 20), uint32_t(c.signal));
    // The stored comment includes its terminating NUL: 31 characters and 1 make 32. The explicit
    // length keeps std::string from stopping at the NUL.
    EXPECT_EQ(stream_of(dump, HOST_DUMP_STREAM_COMMENT),
              std::string("Unhandled exception was caught!\0", 32));
    const std::string exc = stream_of(dump, HOST_DUMP_STREAM_EXCEPTION);
    ASSERT_EQ(exc.size(), 16u);
    EXPECT_EQ(get32(exc, 0), uint32_t(c.signal));
    EXPECT_GT(stream_of(dump, HOST_DUMP_STREAM_CONTEXT).size(), 8u);

    const std::string want = "nt_gendump(\"C:\\qh\\var\\log\\tool." + pid +
                             ".dmp\"): Unhandled exception was caught!";
    int found = 0;
    for (const host_event_record &e : host_read_event_log("Quillon")) {
      // Records of other events, and of the other crash, are passed over, since the wanted text
      // holds this run's pid.
      if (e.strings.size() != 1 || e.strings[0].find(want) == std::string::npos) continue;
      ++found;
      EXPECT_EQ(e.type, HOST_EVENTLOG_ERROR_TYPE);
      EXPECT_EQ(std::to_string(e.pid), pid);
      EXPECT_NE(e.strings[0].find("tool (pid: " + pid + ", tid: "), std::string::npos)
          << e.strings[0];
    }
    // The tool calls nt_register_minidump twice before it crashes, and one crash must still leave
    // exactly one record.
    EXPECT_EQ(found, 1);
  }
}

TEST_F(NtMinidump, DumpOnDemandIsNamedByTickCountAndTheProgramGoesOn) {
  make_home("qh");
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\qh", nullptr), 0);
  const uint32_t type = 0x2;
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_MINI_DUMP_TYPE, &type, nullptr), 0);
  const auto r = tool("ondemand");
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  const std::string pid = r.out.substr(0, r.out.find('\n'));
  // The second line is printed after the dump call, so its presence shows that the call returned.
  EXPECT_EQ(r.out, pid + "\nwent on\n");
  const std::vector<std::string> names = dumps();
  ASSERT_EQ(names.size(), 1u);
  const std::string front = "tool." + pid + ".";
  // Cuts the middle out by length alone; the 4 is for ".dmp". For "tool.123.4567.dmp" that is 17 -
  // 9 - 4 = 4 characters from position 9, "4567".
  const std::string ticks = names[0].substr(front.size(), names[0].size() - front.size() - 4);
  // Putting the name together again proves the front and the ending, which the cut above took for
  // granted.
  EXPECT_EQ(names[0], front + ticks + ".dmp");
  EXPECT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.find_first_not_of("0123456789"), std::string::npos) << names[0];
  const std::string dump = qltest::read_file(log_dir() + "/" + names[0]);
  EXPECT_EQ(get32(dump, 8), type);
  EXPECT_EQ(get32(dump, 20), 0u);  // no signal
  EXPECT_EQ(stream_of(dump, HOST_DUMP_STREAM_COMMENT), std::string("c\0", 2));
  // Without a fault there is nothing to describe, so the stream must be absent, not merely empty.
  EXPECT_EQ(stream_of(dump, HOST_DUMP_STREAM_EXCEPTION), "<none>");
  const std::string path = "C:\\qh\\var\\log\\" + names[0];
  const std::string trace = qltest::read_file(host().path() + "/debug.log");
  EXPECT_NE(trace.find("nt_write_minidump(" + path + "): c\n"), std::string::npos) << trace;
  bool event = false;
  for (const host_event_record &e : host_read_event_log("Quillon"))
    event |= e.strings.size() == 1 &&
             e.strings[0].find("nt_gendump(\"" + path + "\"): c") != std::string::npos;
  EXPECT_TRUE(event);
}

}  // namespace
