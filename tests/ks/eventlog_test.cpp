// The file-based event log: the file's header and record layout, reading in both directions and
// by record number, small buffers, the end of the log, damaged files, writers in two processes
// and records cut to fit.  The host-data directory is C:\hd\var; each case works in child
// processes because that directory is found once per process.
#include "ks/eventlog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host_fixture.h"
#include "nt/ntregy.h"
#include "nt/nterrors.h"

namespace {

// Builds the value byte by byte, lowest byte first, so the answer does not depend on the machine's
// byte order or on alignment. Reading through unsigned char keeps bytes of 0x80 and above from
// turning negative. The bytes 10 02 00 00 give 0x210, or 528. There is no range check: the caller
// must know that at + 4 lies within s.
uint32_t get32(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t get16(const std::string &s, size_t at) {
  const auto *p = reinterpret_cast<const unsigned char *>(s.data() + at);
  return uint16_t(p[0] | p[1] << 8);
}

// One record of the file as the parent reads it back.
struct Rec {
  // string_offset and data_offset count from the start of the record, not of the file. trailing is
  // the second copy of the length, taken from the record's last four bytes, and should equal
  // length.
  uint32_t length, number, event_id, string_offset, data_length, data_offset;
  uint16_t type, count, category;
  std::vector<std::string> strings;
  std::string data;
  uint32_t trailing;
};

// The children make the event log calls, while the parent takes the raw file apart with its own
// parser. A mistake shared by the library's writer and reader therefore still shows up here.
class Eventlog : public qltest::HostTest {
 protected:
  // The computer name is fixed because the record stores it and the offsets checked later depend
  // on its length. The .keep file brings the log directory into being, without which opening the
  // log fails. The parameter is set before a child starts, so each child finds its directory from
  // it.
  void SetUp() override {
    HostTest::SetUp();
    host().set_setting("computer.name", "QLTESTPC");
    host().write_file("drive_c/hd/var/log/.keep", "");
    ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\hd", nullptr), 0);
    root_ = host().path();
  }
  std::string log_file() const { return root_ + "/drive_c/hd/var/log/event_log"; }
  std::string contents() const { return qltest::read_file(log_file()); }

  // Runs body in a child; what it prints to standard output is the answer.
  static std::string child(const std::function<void()> &body, std::string *err = nullptr) {
    // Output that does not go to a terminal is buffered, so it is flushed here, before the child
    // ends, to reach the parent.
    auto r = qltest::run_child([&] {
      body();
      fflush(stdout);
      return 0;
    });
    // These are EXPECT checks because ASSERT cannot be used in a function that returns a value. A
    // failed child is recorded and the caller still gets whatever was printed.
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    if (err) *err = r.err;
    return r.out;
  }

  // Reports one record per text, each with the 4 bytes of its index as data.
  static void report(const std::vector<std::string> &texts) {
    eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
    // The exit code carries the failure to the parent, where child() expects 0: 3 means the open
    // failed, 4 that a report did.
    if (!h) _exit(3);
    for (size_t i = 0; i < texts.size(); ++i) {
      const char *s[] = {texts[i].c_str()};
      // The report takes the four bytes at this variable's address, so the first record's data is
      // four zero bytes.
      uint32_t data = uint32_t(i);
      if (!eventlog_report(h, 4, 8, 1024, nullptr, 1, 4, s, &data)) _exit(4);
    }
    eventlog_close(h);
  }

  // Steps from record to record by the stored lengths, starting after the header. It stops quietly
  // at the first length that cannot be right, so for a damaged log the result holds just the
  // records before the damage.
  std::vector<Rec> records() const {
    const std::string f = contents();
    std::vector<Rec> out;
    for (size_t at = EVENTLOG_HEADER_SIZE; at + 4 <= f.size();) {
      Rec r{};
      r.length = get32(f, at);
      // 60 is the 56 fixed bytes plus the 4 of the trailing length. The lower limit keeps the
      // fixed fields below within the file and ensures that the loop moves on; the upper one stops
      // at a record that runs past the end.
      if (r.length < 60 || at + r.length > f.size()) break;
      r.number = get32(f, at + 8);
      r.event_id = get32(f, at + 20);
      r.type = get16(f, at + 24);
      r.count = get16(f, at + 26);
      r.category = get16(f, at + 28);
      r.string_offset = get32(f, at + 36);
      r.data_length = get32(f, at + 48);
      r.data_offset = get32(f, at + 52);
      // The strings lie one after another, each ended by a zero byte, so the next one starts at
      // the text's size plus 1.
      size_t s = at + r.string_offset;
      for (int i = 0; i < r.count; ++i) {
        std::string text(f.c_str() + s);
        s += text.size() + 1;
        r.strings.push_back(text);
      }
      r.data = f.substr(at + r.data_offset, r.data_length);
      r.trailing = get32(f, at + r.length - 4);
      out.push_back(r);
      at += r.length;
    }
    return out;
  }

  std::string root_;
};

// The record numbers of one read call, "n n n|result|last error|needed".
std::string read_numbers(eventlog_handle_t h, uint32_t flags, uint32_t number, uint32_t size) {
  // A size of 0 still gets one byte, so that the call receives a real pointer.
  std::vector<unsigned char> buf(size ? size : 1);
  uint32_t got = 0, needed = 0;
  // Cleared first, and fetched straight after the read, so that the error printed belongs to this
  // call.
  host_set_last_error(0);
  int r = eventlog_read(h, flags, number, buf.data(), size, &got, &needed);
  uint32_t error = host_get_last_error();
  std::string out;
  // Twelve bytes must remain because the record number occupies bytes 8 to 11.
  for (uint32_t at = 0; at + 12 <= got;) {
    uint32_t len, n;
    memcpy(&len, &buf[at], 4);
    memcpy(&n, &buf[at + 8], 4);
    out += std::to_string(n) + " ";
    // A zero length would keep the loop on the same record forever.
    if (len == 0) break;
    at += len;
  }
  // The error is printed as 0 on success, when the last error has no meaning. Three records read
  // give "1 2 3 |1|0|0"; the end of the log gives "|0|38|0".
  return out + "|" + std::to_string(r) + "|" + std::to_string(r ? 0 : error) + "|" +
         std::to_string(needed);
}

TEST_F(Eventlog, FirstReportWritesHeaderAndRecordOne) {
  child([] { report({"abc"}); });
  const std::string f = contents();
  ASSERT_GE(f.size(), 16u);
  EXPECT_EQ(get32(f, 0), 1u);
  EXPECT_EQ(get32(f, 4), 1u);
  EXPECT_EQ(get32(f, 8), 1u);
  EXPECT_EQ(get32(f, 12), 0u);
  const std::vector<Rec> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  const Rec &r = recs[0];
  EXPECT_EQ(r.number, 1u);
  EXPECT_EQ(r.length % 4, 0u);
  EXPECT_EQ(r.trailing, r.length);
  EXPECT_EQ(f.size(), 16u + r.length);
  EXPECT_EQ(r.type, 4);
  EXPECT_EQ(r.category, 8);
  EXPECT_EQ(r.event_id, 1024u);
  // The source and computer names follow the 56 fixed bytes, 8 and 9 bytes with their zeros. The
  // explicit 17 keeps the literal from ending at its first zero. The strings thus begin at 56 + 17
  // = 73.
  EXPECT_EQ(f.substr(16 + 56, 17), std::string("Quillon\0QLTESTPC\0", 17));
  EXPECT_EQ(r.string_offset, 56u + 8 + 9);
  ASSERT_EQ(r.strings, std::vector<std::string>{"abc"});
  // "abc" and its zero take 4 bytes, so the data begins at 77.
  EXPECT_EQ(r.data_offset, r.string_offset + 4);
  EXPECT_EQ(r.data, std::string(4, '\0'));
  // The padding and the trailing length fill the record exactly.
  EXPECT_EQ(r.length, (r.data_offset + 4 + 3) / 4 * 4 + 4);
}

TEST_F(Eventlog, ReadsInBothDirectionsAndByNumber) {
  child([] { report({"one", "two", "three"}); });
  struct Case {
    const char *name;
    uint32_t flags, number;
    const char *want;
  } const kCases[] = {
      {"forwards from the open", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0,
       "1 2 3 |1|0|0"},
      {"seek to the oldest", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 1, "1 2 3 |1|0|0"},
      {"seek to 0, backwards from the end", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 0,
       "3 2 1 |1|0|0"},
      {"seek to 0 is the last record", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 0,
       "3 |1|0|0"},
      {"seek to the middle", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 2, "2 3 |1|0|0"},
      {"seek to the middle backwards", EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 2,
       "2 1 |1|0|0"},
      {"seek past the newest", EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, 7,
       "|0|38|0"},
      {"backwards from the open", EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
       "|0|38|0"},
  };
  // Each case opens its own handle in its own child, so no position carries over. A fresh handle
  // stands before record 1, which is why reading backwards from it meets the end at once. Number 0
  // with a seek means the last record when going forwards and the end of the log when going
  // backwards.
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(child([&] {
                eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
                fputs(read_numbers(h, c.flags, c.number, 4096).c_str(), stdout);
                eventlog_close(h);
              }),
              c.want);
  }
  // A read goes on from where the last one stopped, and ends with ERROR_HANDLE_EOF.
  EXPECT_EQ(child([] {
              eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
              uint32_t count = 0, oldest = 0;
              eventlog_numrecords(h, &count);
              eventlog_oldestrecord(h, &oldest);
              printf("%u %u;", count, oldest);
              // This read runs back to the start of the log, so the next one, which does not seek,
              // has nothing left behind it. The third seeks to 2 and names no direction, which
              // reads forwards.
              printf("%s;", read_numbers(h, EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, 0, 4096)
                                .c_str());
              printf("%s;", read_numbers(h, EVENTLOG_BACKWARDS_READ, 0, 4096).c_str());
              printf("%s", read_numbers(h, EVENTLOG_SEEK_READ, 2, 4096).c_str());
              eventlog_close(h);
            }),
            "3 1;3 2 1 |1|0|0;|0|38|0;2 3 |1|0|0");
}

TEST_F(Eventlog, RecordLargerThanTheBufferLeavesTheStreamBeforeIt) {
  child([] { report({"one", "two"}); });
  // Both texts have three letters, so this is the length of either record.
  const uint32_t len = records().at(0).length;
  const std::string want = "|1|0|" + std::to_string(len) + ";1 |1|0|" +
                           std::to_string(len) + ";2 |1|0|0";
  EXPECT_EQ(child([&] {
              eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
              // One byte short, the call succeeds with no records and gives the length needed.
              // With len + 8 record 1 fits, the 8 spare bytes cannot hold record 2, and its length
              // is what is reported. The last call shows that record 2 was not lost.
              printf("%s;", read_numbers(h, EVENTLOG_FORWARDS_READ, 0, len - 1).c_str());
              printf("%s;", read_numbers(h, EVENTLOG_FORWARDS_READ, 0, len + 8).c_str());
              printf("%s", read_numbers(h, EVENTLOG_FORWARDS_READ, 0, 4096).c_str());
              eventlog_close(h);
            }),
            want);
}

// A log many times the buffer, records of many lengths: every call hands out the whole records
// that fit and the length of the one that does not, so the buffer's end cuts records at every
// place.  A record longer than the buffer and more (another writer's) is waited for with its
// length; a length reaching past the file, with more of the log behind it than a record can
// take, fails the read that meets it, after the records before it.
TEST_F(Eventlog, ForwardReadsCutTheLogAtTheBufferEnd) {
  std::vector<std::string> texts;
  // 61 is prime, so the first 61 lengths are all different and cover 0 to 60 in mixed order: 0, 7,
  // 14 and so on, with i = 9 giving 63 % 61 = 2.
  for (int i = 0; i < 90; ++i) texts.emplace_back(size_t(i * 7 % 61), char('a' + i % 26));
  child([&] { report(texts); });
  const std::string good = contents();
  // The answers of the calls as read_numbers gives them, up to the end of the log, a record
  // that no call can take, or the record `damaged`, whose length is past the file.
  auto expected = [](const std::vector<Rec> &recs, uint32_t size, size_t damaged) {
    std::string out;
    for (size_t next = 0;;) {
      std::string numbers;
      uint32_t used = 0;
      // Takes whole records for as long as the next one still fits, as a single call should.
      while (next < recs.size() && next != damaged && used + recs[next].length <= size) {
        numbers += std::to_string(recs[next].number) + " ";
        used += recs[next].length;
        ++next;
      }
      // Tested before the end of the log, because records() stops at the damage and recs.size()
      // then equals damaged. Records ahead of it in the same call are still listed, although the
      // call fails.
      if (next == damaged)
        return out + numbers + "|0|" + std::to_string(NT_ERROR_INVALID_DATA) + "|0;";
      // The end is reported only by a call that has nothing to hand out. The call that delivers
      // the last records succeeds with 0 needed.
      if (numbers.empty() && next == recs.size())
        return out + "|0|" + std::to_string(NT_ERROR_HANDLE_EOF) + "|0;";
      out += numbers + "|1|0|" + std::to_string(next < recs.size() ? recs[next].length : 0) + ";";
      // The next record is larger than the whole buffer, so repeating the call would give the same
      // answer forever.
      if (numbers.empty()) return out;
    }
  };
  auto read_all = [](uint32_t size) {
    eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
    std::string r;
    // The limit ends the child even if a read never moves on.
    for (int calls = 0; calls < 1000; ++calls) {
      const std::string one = read_numbers(h, EVENTLOG_FORWARDS_READ, 0, size);
      r += one + ";";
      // A leading bar means that no records came. The space in " |0|" ties the match to the result
      // field, so the error field of a success such as "1 |1|0|88" does not match.
      if (one[0] == '|' || one.find(" |0|") != std::string::npos) break;
    }
    printf("%s", r.c_str());
    eventlog_close(h);
  };
  std::vector<Rec> recs = records();
  ASSERT_EQ(recs.size(), texts.size());
  // SIZE_MAX is an index that no record reaches, so nothing counts as damaged.
  for (uint32_t size : {600u, 1000u, 4096u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(child([&] { read_all(size); }), expected(recs, size, SIZE_MAX));
  }
  // Record 40 (of 90) begins at `at`.
  size_t at = EVENTLOG_HEADER_SIZE;
  // The index counts from 0, so the record that starts here carries number 41.
  for (size_t i = 0; i < 40; ++i) at += recs[i].length;
  ASSERT_GT(good.size() - at, 4096u + 1000u);
  // A record of 20000 bytes, number 999, put in front of it: no strings, no data.
  std::string big(20000, '\0');
  auto put = [&big](size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) big[offset + size_t(i)] = char(v >> (8 * i));
  };
  // Only the length, the number, both offsets and the trailing length are set. The counts stay
  // zero, and both offsets point just past the 56 fixed bytes.
  put(0, 20000);
  put(8, 999);
  put(36, 56);
  put(52, 56);
  put(big.size() - 4, 20000);
  qltest::write_file(log_file(), good.substr(0, at) + big + good.substr(at));
  recs = records();
  ASSERT_EQ(recs.size(), texts.size() + 1);
  // With 8000 the reading stops in front of the big record and reports 20000 as needed; with 24000
  // the record fits and the reading goes on to the end.
  for (uint32_t size : {8000u, 24000u}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(child([&] { read_all(size); }), expected(recs, size, SIZE_MAX));
  }
  // Record 40 claiming 1 MiB instead.
  std::string bad = good;
  // This is the third byte of the length and was zero, so 0x10 adds 0x100000: a length of 100
  // would become 1048676.
  bad[at + 2] = 0x10;
  qltest::write_file(log_file(), bad);
  recs = records();
  for (uint32_t size : {600u, 1000u}) {
    SCOPED_TRACE(size);
    std::string err;
    EXPECT_EQ(child([&] { read_all(size); }, &err), expected(recs, size, 40));
    EXPECT_NE(err.find("Unable to read record length"), std::string::npos) << err;
  }
}

TEST_F(Eventlog, EmptyFileAndInvalidHandles) {
  qltest::write_file(log_file(), "");
  EXPECT_EQ(child([] {
              host_set_last_error(0);
              eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
              printf("%d %u ", h == EVENTLOG_INVALID_HANDLE, host_get_last_error());
              uint32_t n = 9, got = 9, needed = 9;
              char buf[64];
              // The failed open left an invalid handle, and each of the three calls must answer 0
              // for it. They do not depend on each other, so the order in which the arguments are
              // evaluated does not matter.
              printf("%d %d %d ", eventlog_numrecords(h, &n), eventlog_oldestrecord(h, &n),
                     eventlog_read(h, EVENTLOG_FORWARDS_READ, 0, buf, sizeof buf, &got, &needed));
              eventlog_close(h);
              // A writer gives the empty file its header; the log then reads as empty.
              eventlog_close(eventlog_open(nullptr, "Quillon"));
              h = eventlog_readopen(nullptr, "Quillon");
              eventlog_numrecords(h, &n);
              printf("%u %s", n, read_numbers(h, EVENTLOG_FORWARDS_READ, 0, 64).c_str());
              eventlog_close(h);
            }),
            std::to_string(1) + " " + std::to_string(NT_ERROR_INVALID_DATA) + " 0 0 0 0 |0|38|0");
  // The size is given because the literal contains zeros. With no records yet, the words at 4 and
  // 8 are both 0; after a first report both are 1.
  EXPECT_EQ(contents(), std::string("\1\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
}

TEST_F(Eventlog, DamagedLogGivesReadMessagesNeverAnOverrun) {
  child([] { report({"one", "two"}); });
  const std::string good = contents();
  const uint32_t len = get32(good, 16);
  // Changes one 32-bit word in a fresh copy of the good log, so each case has a single fault. The
  // first record starts at 16, right after the header.
  auto with32 = [&](size_t at, uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
    return s;
  };
  struct Case {
    const char *name;
    std::string file;
    uint32_t flags;
    const char *message;
  } const kCases[] = {
      {"length past the file", with32(16, 0x7FFFFFF0u), EVENTLOG_FORWARDS_READ,
       "Unable to read record length"},
      {"length below the fixed part", with32(16, 8), EVENTLOG_FORWARDS_READ,
       "Unable to read record length"},
      {"trailing length disagrees", with32(16 + len - 4, len + 4), EVENTLOG_FORWARDS_READ,
       "Unable to read record data"},
      {"data offset past the record", with32(16 + 52, 0xFFFFFFF0u), EVENTLOG_FORWARDS_READ,
       "Unable to read record data"},
      {"last trailing length too large", with32(good.size() - 4, 0x100000u),
       EVENTLOG_SEEK_READ | EVENTLOG_BACKWARDS_READ, "Unable to read record length"},
      {"file cut inside a record", good.substr(0, good.size() - 6), EVENTLOG_FORWARDS_READ,
       "Unable to read record length"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    qltest::write_file(log_file(), c.file);
    std::string err;
    const std::string out = child(
        [&] {
          eventlog_handle_t h = eventlog_readopen(nullptr, "Quillon");
          std::string r;
          for (int i = 0; i < 3; ++i) r = read_numbers(h, c.flags, 0, 4096);
          fputs(r.c_str(), stdout);
          eventlog_close(h);
        },
        &err);
    EXPECT_NE(out.find("|0|"), std::string::npos) << out;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // A header cut short is the header message and no handle.
  qltest::write_file(log_file(), good.substr(0, 10));
  std::string err;
  EXPECT_EQ(child([] { printf("%d", eventlog_readopen(nullptr, "Q") == EVENTLOG_INVALID_HANDLE); },
                  &err),
            "1");
  EXPECT_NE(err.find("Unable to read file header"), std::string::npos) << err;
}

TEST_F(Eventlog, TwoWriterProcessesNumberEveryRecordOnce) {
  child([] {
    // Creates the file and its header before the fork, so both writers open a log that already
    // exists.
    eventlog_close(eventlog_open(nullptr, "Quillon"));
    pid_t pids[2];
    for (pid_t &p : pids) {
      p = qltest::fork_child();
      if (p == 0) {
        // Both handles are opened before either writes: each holds a stale copy of the header.
        eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
        // A tenth of a second gives the other process time to open its handle too.
        usleep(100000);
        for (int i = 0; i < 100; ++i) {
          const char *s[] = {"w"};
          CHILD_CHECK(eventlog_report(h, 4, 8, 1024, nullptr, 1, 0, s, nullptr));
        }
        eventlog_close(h);
        // Leaves at once, so that the writer does not run on into the loop that forks and waits.
        _exit(0);
      }
    }
    for (pid_t p : pids) {
      int st = 0;
      qltest::wait_child(p, &st);
      // A failed writer becomes a failure of this process, which child() then reports.
      if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) _exit(2);
    }
  });
  const std::string f = contents();
  EXPECT_EQ(get32(f, 4), 200u);
  EXPECT_EQ(get32(f, 8), 1u);
  // A multiset keeps duplicates. A total of 200, with each number from 1 to 200 found once, rules
  // out both gaps and repeats.
  std::multiset<uint32_t> numbers;
  for (const Rec &r : records()) numbers.insert(r.number);
  ASSERT_EQ(numbers.size(), 200u);
  for (uint32_t n = 1; n <= 200; ++n) EXPECT_EQ(numbers.count(n), 1u) << n;
}

TEST_F(Eventlog, LongStringsAreCutToFitTheRecord) {
  // 5000 bytes of two-byte characters: the cut falls between characters.
  std::string wide;
  while (wide.size() < 5000) wide += "\xC3\xA9";
  const std::string first(100, 'a');
  child([&] {
    eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
    const char *s[] = {first.c_str(), wide.c_str()};
    printf("%d", eventlog_report(h, 1, 8, 1024, nullptr, 2, 0, s, nullptr));
    eventlog_close(h);
  });
  const std::vector<Rec> recs = records();
  ASSERT_EQ(recs.size(), 1u);
  const Rec &r = recs[0];
  EXPECT_LE(r.length, 4096u);
  // The cut may waste only a few bytes: up to one so as not to split a character, and the padding
  // to a multiple of 4.
  EXPECT_GT(r.length, 4096u - 8);
  EXPECT_EQ(r.trailing, r.length);
  ASSERT_EQ(r.strings.size(), 2u);
  EXPECT_EQ(r.strings[0], first);
  EXPECT_LT(r.strings[1].size(), wide.size());
  // Each character takes two bytes, so an odd size would mean that one was split.
  EXPECT_EQ(r.strings[1].size() % 2, 0u);
  EXPECT_EQ(wide.compare(0, r.strings[1].size(), r.strings[1]), 0);
}

TEST_F(Eventlog, NamesAndDataThatCannotFitFailTheReport) {
  // Too much even with no strings at all: 56 fixed bytes, 17 of names and 4060 of data make 4133,
  // above the 4096 limit. Only strings are shortened, so the report has to fail.
  std::vector<char> data(4060, 'd');
  EXPECT_EQ(child([&] {
              eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
              const char *s[] = {"x"};
              host_set_last_error(0);
              int r = eventlog_report(h, 1, 8, 1024, nullptr, 1, uint32_t(data.size()), s,
                                      data.data());
              printf("%d %u", r, host_get_last_error());
              eventlog_close(h);
            }),
            "0 " + std::to_string(NT_ERROR_INVALID_FUNCTION));
  // Just the header that the open wrote: the refused report leaves no partial record.
  EXPECT_EQ(contents().size(), 16u);
}

TEST_F(Eventlog, MissingLogDirectoryFailsTheOpenWithCreateFile) {
  // Replaces the directory chosen in SetUp. It has var but no log directory inside it, and the
  // child finds it because the change comes before the child starts.
  ASSERT_EQ(ntregy_set_param(NTREGY_PARAM_HOST_DATA, "C:\\other", nullptr), 0);
  host().write_file("drive_c/other/var/.keep", "");
  std::string err;
  EXPECT_EQ(child(
                [] {
                  host_set_last_error(0);
                  eventlog_handle_t h = eventlog_open(nullptr, "Quillon");
                  printf("%d %d", h == nullptr, host_get_last_error() != 0);
                },
                &err),
            "1 1");
  EXPECT_NE(err.find("Operation \"CreateFile\" failed: "), std::string::npos) << err;
}

}  // namespace
