// Directory, checkout, file-status and container procedures over hostA's database server: the
// directory listing's names block decoded into the caller's buffer and its refusals, a
// listing loop over a scripted directory, the model's directory entries and links' texts
// written, listed, copied and undone by an abort, the checkout's texts into the caller's buffers, and
// the file status mapped between the local and the server host's identities.
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credmap/credmap_map.h"
#include "db_mapper.h"
#include "db_calls.h"
#include "db_words.h"
#include "testbed/vobdb/fixture.h"

namespace {

using dbtest::bytes_of;
using dbtest::open_a;
using dbtest::sent;
using dbtest::words_of;

// Drives the directory, checkout and file-status stubs through a handle on hostA's /vobs/a and
// checks both directions: the words or fields that were sent, and what arrives in the caller's
// variables. Replies come from raw words, from typed results, from a handler that computes them,
// or from the model itself. Raw words allow replies that contradict themselves, and the handler
// and the model serve listings that take several calls. Output variables are often preset to a
// marker such as 'z' or -1, so a value left alone can be told from one written. The file-status
// tests run under with_mapper, which also hands over the local credentials.
class DbNsdirTest : public dbtest::DbMapperHosts {};

// "a" and "bc" in a 16-byte buffer, maximum 32: positions 1 and 2, dbids 100 and 101, end.
const char kListing[] =
    "00000001 00000005 00000010 00000001 00000002 00000020 00000000 00000005 61006263 "
    "00000000 00000002 00000001 00000064 00000000 00000002 00000065 00000002 00000001 "
    "00000001";

// In the reply an entry is a position, a dbid and an offset into the names block. The stub turns
// the offset into a pointer into the caller's buffer: offset 0 gives "a" and offset 2 gives "bc".
TEST_F(DbNsdirTest, ListingIntoTheCallersNamesBuffer) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // The reply is scripted once and answers all three listing calls of this test.
    db.script_raw(23, bytes_of(kListing));
    char names[16];
    // The filling makes a write beyond the names visible: byte 5 must still be 'z' after the call.
    memset(names, 'z', sizeof names);
    tbs_dirent_t entries[32]{};
    uint32_t used = 0;
    int32_t number = 0, end = 0;
    DB_CHECK_EQ(0, db_nsdir_ver_next_entries(h, 10, 0, 0, names, sizeof names, &used, entries,
                                             32, &number, &end));
    // Directory version 10, no object filter, from position 0, 16 bytes, 32 entries.
    DB_CHECK(sent(db, 23) == "00000000 00000001 0000000A 00000000 00000000 00000010 00000020");
    // "a" and "bc" with their zero bytes take 2 + 3 = 5 bytes.
    DB_CHECK_EQ(5, used);
    DB_CHECK_EQ(2, number);
    DB_CHECK_EQ(1, end);
    // The block has a zero byte inside it, so it is compared by length and not as a string.
    DB_CHECK(memcmp(names, "a\0bc\0", 5) == 0);
    DB_CHECK_EQ('z', names[5]);
    DB_CHECK_EQ(1, entries[0].position);
    DB_CHECK_EQ(100, entries[0].dbid);
    // The pointers are compared, not the texts: the names must lie in the caller's own buffer,
    // which has to live as long as the entries are read.
    DB_CHECK(entries[0].name == names);
    DB_CHECK(entries[1].name == names + 2);
    DB_CHECK_EQ(101, entries[1].dbid);
    // Entries wanted without a names buffer: the names are not kept, none points anywhere.
    tbs_dirent_t plain[32]{};
    DB_CHECK_EQ(0, db_nsdir_ver_next_entries(h, 10, 0, 0, nullptr, 16, nullptr, plain, 32,
                                             &number, nullptr));
    DB_CHECK_EQ(2, number);
    DB_CHECK_EQ(2, plain[1].position);
    DB_CHECK(plain[0].name == nullptr && plain[1].name == nullptr);
    // Neither: only the counts.
    number = 0;
    DB_CHECK_EQ(0, db_nsdir_ver_next_entries(h, 10, 0, 0, nullptr, 16, &used, nullptr, 32,
                                             &number, &end));
    DB_CHECK_EQ(2, number);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Each reply breaks one bound, and the stub must answer 13 without handing over a count. The
// limits are the caller's 16 bytes and 32 entries as well as the agreement of the reply's own
// numbers.
TEST_F(DbNsdirTest, ListingRepliesOutsideTheirBoundsAreRefused) {
  // The count and the maximum in this reply are both 0x21, or 33, so it agrees with itself and is
  // wrong only against the 32 entries the caller asked for.
  std::string many = "00000001 00000002 00000010 00000001 00000021 00000021 00000000 00000002 "
                     "61000000 00000021";
  // An entry is three words: position 1, dbid 100, offset 0. Offset 0 names the "a" at the start
  // of the block, so the entries themselves are in order.
  for (int i = 0; i < 33; ++i) many += " 00000001 00000064 00000000";
  many += " 00000001 00000001";
  struct Case {
    const char *name;
    std::string reply;
  } cases[] = {
      {"offset 5 with 5 bytes used",
       "00000001 00000005 00000010 00000001 00000001 00000020 00000000 00000005 61006263 "
       "00000000 00000001 00000001 00000064 00000005 00000001 00000001"},
      {"a name without its zero byte in the block",
       "00000001 00000003 00000010 00000001 00000001 00000020 00000000 00000003 61626300 "
       "00000001 00000001 00000064 00000000 00000001 00000001"},
      {"a block of 17 for size 16",
       "00000001 00000011 00000011 00000001 00000000 00000020 00000000 00000011 61626364 "
       "65666768 696A6B6C 6D6E6F70 00000000 00000000 00000001 00000001"},
      {"33 entries for 32", many},
      {"bytes used unlike the block's",
       "00000001 00000004 00000010 00000001 00000002 00000020 00000000 00000005 61006263 "
       "00000000 00000002 00000001 00000064 00000000 00000002 00000065 00000002 00000001 "
       "00000001"},
  };
  // One child for all: each refusal marks the connection broken, so each case opens anew.
  const auto r = with_db([&](testbed::Vobdb &db) {
    for (const Case &c : cases) {
      // The bounds must hold even when the caller keeps neither names nor entries, so each reply
      // is also tried with null buffers.
      for (const bool buffers : {true, false}) {
        // The cases share one run, so the error text is where a failed check can be matched to its
        // case.
        fprintf(stderr, "case: %s%s\n", c.name, buffers ? "" : ", no buffers");
        db_db_h_t h = nullptr;
        DB_CHECK_EQ(0, open_a(&h));
        db.script_raw(23, bytes_of(c.reply));
        // One byte more than the 16 announced to the stub. The last byte is a guard that must
        // still be 'z'; the entries array has one spare element for the same reason.
        char names[17];
        memset(names, 'z', sizeof names);
        tbs_dirent_t entries[33]{};
        int32_t number = -1;
        DB_CHECK_EQ(13, db_nsdir_ver_next_entries(h, 10, 0, 0, buffers ? names : nullptr, 16,
                                                  nullptr, buffers ? entries : nullptr, 32,
                                                  &number, nullptr));
        // A refused reply leaves the caller's count as it was.
        DB_CHECK_EQ(-1, number);
        DB_CHECK_EQ('z', names[16]);
        db_close_db(h);
      }
    }
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// A directory version of `count` entries at positions 1, 2, ...: entry i names "nI" and
// object 7 when i is even, else 8.  Each batch holds what fits the maximum and the names size.
void serve_directory(testbed::Vobdb &db, uint32_t count) {
  // The handler is called after this function has returned, so it keeps `count` by value.
  db.handle<23>([count](const auto &over, auto &back, testbed::Arena &arena) {
    std::vector<std::string> names;
    std::vector<uint32_t> positions, dbids;
    size_t used = 0;
    // `start` is the last position the caller already has, so the search begins one behind it; 0
    // begins at position 1.
    uint32_t i = over.start + 1;
    for (; i <= count; ++i) {
      const uint32_t object = i % 2 == 0 ? 7 : 8;
      // Entries the filter drops are skipped before the room is checked, so they neither use up
      // space nor end a batch.
      if (over.object != 0 && over.object != object) continue;
      const std::string name = "n" + std::to_string(i);
      // The zero byte counts too. With 9 bytes, n1, n2 and n3 take 3 each and fill the buffer; n4
      // would need 12, so the batch stops and the caller goes on from position 3.
      if (positions.size() == dbtest::Bytes::size_type(over.maximum) ||
          used + name.size() + 1 > over.names_size)
        break;
      used += name.size() + 1;
      names.push_back(name);
      positions.push_back(i);
      dbids.push_back(object);
    }
    // `i` stands on the first entry that was not taken. Looking on from there for a match sets the
    // end mark correctly when only filtered entries remain, or when the batch was filled by the
    // very last entry.
    bool more = false;
    for (; i <= count && !more; ++i)
      more = over.object == 0 || over.object == (i % 2 == 0 ? 7u : 8u);
    // The entries point into the strings of `names`, so they are built only when that vector is
    // complete: growing it would move short strings and leave the pointers dangling.
    std::vector<tbs_dirent_t> entries;
    for (size_t k = 0; k < positions.size(); ++k)
      entries.push_back({positions[k], dbids[k], names[k].data()});
    testbed::put_dirents(back, arena, over.names_size, over.maximum, std::move(entries), more);
  });
}

// The caller's side of the listing: pass the last position received as the next start and stop at
// the end mark. For 20 entries with filter 7 in batches of 4, the calls start at 0, 8 and 16 and
// bring 4, 4 and 2 entries.
TEST_F(DbNsdirTest, ListingLoopGoesOnFromTheLastPosition) {
  struct Case {
    const char *name;
    uint32_t count;
    uint32_t object;
    int32_t maximum;
    size_t names_size;
    std::vector<uint32_t> starts;  // of the calls made
    size_t entries;                // received in all
  } cases[] = {
      {"empty: the first reply ends it", 0, 0, 32, 512, {0}, 0},
      {"names fill up before the maximum", 5, 0, 32, 9, {0, 3}, 5},
      {"object filter, batches of 4", 20, 7, 4, 1024, {0, 8, 16}, 10},
      {"exactly one batch", 4, 0, 4, 512, {0}, 4},
  };
  const auto r = with_db([&](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    for (const Case &c : cases) {
      fprintf(stderr, "case: %s\n", c.name);
      serve_directory(db, c.count);
      // The handle and the server are shared by the cases, so earlier requests are dropped before
      // this case's calls are counted.
      db.server().clear_requests();
      uint32_t start = 0;
      size_t received = 0;
      // The limit of 50 ends the test if the end mark is never given.
      for (int calls = 0; calls < 50; ++calls) {
        std::vector<char> names(c.names_size);
        std::vector<tbs_dirent_t> entries(size_t(c.maximum));
        int32_t number = 0, end = 0;
        DB_CHECK_EQ(0, db_nsdir_ver_next_entries(h, 10, c.object, start, names.data(),
                                                 names.size(), nullptr, entries.data(),
                                                 c.maximum, &number, &end));
        for (int32_t k = 0; k < number; ++k) {
          // The served names contain their position, so a name joined to the wrong entry shows
          // here.
          DB_CHECK(std::string(entries[size_t(k)].name) ==
                   "n" + std::to_string(entries[size_t(k)].position));
          if (c.object != 0) DB_CHECK_EQ(c.object, entries[size_t(k)].dbid);
        }
        received += size_t(number);
        // An empty batch has no last entry and keeps the old start.
        if (number > 0) start = entries[size_t(number - 1)].position;
        // The end mark is looked at after the entries are counted, since the last batch may carry
        // both.
        if (end != 0) break;
      }
      DB_CHECK_EQ(c.entries, received);
      const auto calls = db.requests_of(23);
      DB_CHECK_EQ(c.starts.size(), calls.size());
      size_t i = 0;
      db.each_request<23>([&](const auto &over) {
        // A wrong start pushes `i` to 1000, far above the number of calls, so the comparison after
        // the loop fails. The size is tested first to keep the index in range.
        if (i < c.starts.size() && over.start != c.starts[i]) i = 1000;
        ++i;
      });
      DB_CHECK_EQ(c.starts.size(), i);
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The model's name space through the stubs: entries cataloged, looked up, listed in batches
// behind a position key, removed, copied; the directories naming an object (56) from the
// entries and from a seeded row; the evil-twin lookup (449); a link's text; an abort gives
// every row back.
TEST_F(DbNsdirTest, ModelCatalogsListsCopiesAndUndoes) {
  // The steps build on each other: rows seeded directly, calls outside a transaction, a
  // transaction that is aborted, and one that is committed. The abort must give back exactly the
  // state that was digested after the seeding.
  const auto r = with_db([](testbed::Vobdb &db) {
    vobdb::Fixture::Root root;
    vobdb::Fixture::Element dir, file, other;
    db_dbid_t link = 0, seeded_dir = 0;
    uint64_t before = 0;
    {
      // The model is seeded under its lock, in a block that ends before the first call to the
      // server.
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      root = f.vob_root(2);
      dir = f.dir_element("d", 3);
      file = f.element("foo.c");
      other = f.element("bar.c");
      link = f.slink("abcdef");
      // foo.c is entered in version 0 only. The lookup in version 1 below therefore gives 2, and
      // the check for the same name in procedure 449 has an older entry to find.
      f.entry(dir.versions[0], "foo.c", file.element);
      seeded_dir = f.dir_version(dir.main);
      // This directory version gets a row naming bar.c as its child but no entry, so it can turn
      // up among the parents only through that row.
      f.parent_dir(other.element, seeded_dir);
      // Taken as the last step of the seeding, so that the digest covers all seeded rows.
      before = f.digest();
    }
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    db_dbid_t got = 0;
    DB_CHECK_EQ(0, db_nsdir_ver_lookup_entry(h, root.root.versions[1], "lost+found", &got));
    DB_CHECK_EQ(root.lost_found.element, got);
    DB_CHECK_EQ(2, db_nsdir_ver_lookup_entry(h, dir.versions[1], "foo.c", &got));
    DB_CHECK_EQ(8, db_nsdir_ver_lookup_entry(h, file.versions[0], "x", &got));  // no directory
    DB_CHECK_EQ(1, db_nsdir_ver_catalog_obj(h, dir.versions[1], "x", file.element));  // no write
    char text[16] = "";
    DB_CHECK_EQ(0, db_slink_get_text(h, link, sizeof text, text));
    DB_CHECK(std::string(text) == "abcdef");
    // Reading the text of an object that is no link gives 2, while setting one further down gives
    // 8.
    DB_CHECK_EQ(2, db_slink_get_text(h, file.element, sizeof text, text));

    // The writes below need this transaction; the catalog call before it was refused with 1.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    // 40 names in version 1, every third naming bar.c; "n0" again is refused, whatever it names.
    for (int i = 0; i < 40; ++i) {
      const std::string name = "n" + std::to_string(i);
      DB_CHECK_EQ(0, db_nsdir_ver_catalog_obj(h, dir.versions[1], name.c_str(),
                                              i % 3 == 0 ? other.element : file.element));
    }
    DB_CHECK_EQ(16, db_nsdir_ver_catalog_obj(h, dir.versions[1], "n0", other.element));
    // The object to be cataloged must exist: 9999 does not, which gives 8.
    DB_CHECK_EQ(8, db_nsdir_ver_catalog_obj(h, dir.versions[1], "y", 9999));
    DB_CHECK_EQ(0, db_nsdir_ver_uncatalog_obj(h, dir.versions[1], "n1"));
    // The entry is already gone, so the second removal finds nothing.
    DB_CHECK_EQ(2, db_nsdir_ver_uncatalog_obj(h, dir.versions[1], "n1"));
    // Listed 8 at a time (or as the 32-byte buffer allows) from key 0: the names in catalog
    // order, n1 left out; with the object filter only bar.c's.
    for (const uint32_t filter : {0u, uint32_t(other.element)}) {
      std::vector<std::string> listed;
      uint32_t start = 0;
      int32_t end = 0;
      // The loop goes on while the end mark is 0; the limit of 40 calls stops it should the mark
      // never come.
      for (int calls = 0; end == 0 && calls < 40; ++calls) {
        // The longest names, such as "n39", take 4 bytes with their zero byte, so eight of them
        // fill the 32 bytes exactly. The buffer is new for each call, and `listed` keeps copies of
        // the texts.
        char names[32];
        tbs_dirent_t entries[8]{};
        int32_t number = 0;
        DB_CHECK_EQ(0, db_nsdir_ver_next_entries(h, dir.versions[1], filter, start, names,
                                                 sizeof names, nullptr, entries, 8, &number,
                                                 &end));
        for (int32_t k = 0; k < number; ++k) {
          listed.push_back(entries[k].name);
          if (filter != 0) DB_CHECK_EQ(filter, entries[k].dbid);
        }
        if (number > 0) start = entries[number - 1].position;
      }
      DB_CHECK_EQ(1, end);
      // The expected list follows the cataloging rule. Without a filter it has 39 names, 40 less
      // the removed n1; with bar.c as filter it has the 14 names whose number divides by 3.
      std::vector<std::string> want;
      for (int i = 0; i < 40; ++i)
        if (i != 1 && (filter == 0 || i % 3 == 0)) want.push_back("n" + std::to_string(i));
      DB_CHECK(listed == want);
    }
    // A copy into version 2; then the directories naming bar.c: versions 1 and 2 from their
    // entries, the seeded one after them.
    DB_CHECK_EQ(0, db_nsdir_ver_copy(h, dir.versions[1], dir.versions[2]));
    DB_CHECK_EQ(0, db_nsdir_ver_lookup_entry(h, dir.versions[2], "n38", &got));
    // 38 does not divide by 3, so n38 names foo.c's element, in the copy as in version 1.
    DB_CHECK_EQ(file.element, got);
    std::vector<db_dbid_t> parents;
    db_rcursor_h_t cursor = 0;
    // A cursor of 0 both begins the walk and marks its end, so the test comes after the call.
    // Three parents in batches of two need more than one call.
    do {
      db_dbid_t batch[2];
      int32_t count = 0;
      DB_CHECK_EQ(0, db_obj_next_parent_nsdirs(h, other.element, 1, &cursor, 2, batch, &count));
      // Only the first `count` elements of the batch are filled.
      parents.insert(parents.end(), batch, batch + count);
    } while (cursor != 0);
    DB_CHECK(parents == (std::vector<db_dbid_t>{dir.versions[1], dir.versions[2], seeded_dir}));
    // 449: version 0 holds foo.c for the file element; the same name for another element in
    // version 1 finds it (case aside), for the same element finds nothing.
    db_dbid_t twin = 99, second = 99;
    DB_CHECK_EQ(0, db_ns_check_nsdir_ver_entry(h, dir.versions[1], other.element, "FOO.c", &twin,
                                               &second));
    DB_CHECK_EQ(dir.versions[0], twin);
    DB_CHECK_EQ(file.element, second);
    DB_CHECK_EQ(0, db_ns_check_nsdir_ver_entry(h, dir.versions[1], file.element, "foo.c", &twin,
                                               &second));
    // Finding nothing is not an error: the status is 0 and `twin` is set to 0, replacing the
    // version found by the call before.
    DB_CHECK_EQ(0, twin);
    DB_CHECK_EQ(0, db_slink_set_text(h, link, "xyz"));
    DB_CHECK_EQ(8, db_slink_set_text(h, file.element, "xyz"));
    DB_CHECK_EQ(0, db_slink_get_text(h, link, sizeof text, text));
    DB_CHECK(std::string(text) == "xyz");
    DB_CHECK_EQ(0, db_abort_trans(h));
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      // The equal digest covers the removed entries, the copy and the link's text together, since
      // all were changed within the transaction.
      DB_CHECK_EQ(before, f.digest());
      DB_CHECK(f.names(dir.versions[1]).empty());
    }
    // Committed, the entries stay.
    DB_CHECK_EQ(0, db_start_trans_get_info(h, 2, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr));
    DB_CHECK_EQ(0, db_nsdir_ver_catalog_obj(h, dir.versions[1], "kept", file.element));
    DB_CHECK_EQ(0, db_end_trans(h));
    {
      auto g = db.lock();
      vobdb::Fixture f(*db.model().vob("/vobs/a"));
      DB_CHECK(f.names(dir.versions[1]) == std::vector<std::string>{"kept"});
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// Nine optional fields present, then 256 and "hostB", 1024 and the pathname.
std::string ckout_reply(const std::string &host_words) {
  return "00000000 00000001 00000011 00000001 00000012 00000001 00000013 00000001 00000001 "
         "00000001 00000004 00000001 00000015 00000001 00000002 00000001 00000016 00000001 "
         "11223344 77885566 99AABBCC DDEEFF01 00000100 " +
         host_words + " 00000400 00000004 2F762F78";
}

// Texts go into buffers whose sizes are sent with the request. A text that does not fit gives 14
// and leaves its buffer alone, but the other fields of the same reply are still handed over.
TEST_F(DbNsdirTest, CheckoutTextsIntoTheCallersBuffers) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    // The host is given as its length, 5, and its letters filled up with zero bytes to whole
    // words.
    db.script_raw(330, bytes_of(ckout_reply("00000005 686F7374 42000000")));
    db_dbid_t version = 0, branch = 0, view = 0, base = 0, master = 0;
    tbs_boolean_t reserved = 0;
    // `flags` starts at 9 so that the 2 from the reply can be told from a value left alone.
    uint32_t ver_num = 0, flags = 9;
    tbs_uuid_t uuid{};
    char host[256] = "", pname[1024] = "";
    DB_CHECK_EQ(0, db_ckout_get_info(h, 9, &version, &branch, &view, &reserved, &ver_num, &base,
                                     &flags, &master, &uuid, 256, host, 1024, pname));
    // 256 and 1024, the buffer sizes, travel as 00000100 and 00000400 behind the object 9.
    DB_CHECK(sent(db, 330) == "00000000 00000001 00000009 00000100 00000400");
    DB_CHECK_EQ(0x11, version);
    DB_CHECK_EQ(0x12, branch);
    DB_CHECK_EQ(0x13, view);
    DB_CHECK_EQ(1, reserved);
    DB_CHECK_EQ(4, ver_num);
    DB_CHECK_EQ(0x15, base);
    DB_CHECK_EQ(2, flags);
    DB_CHECK_EQ(0x16, master);
    DB_CHECK_EQ(0x11223344u, uuid.time_low);
    DB_CHECK(std::string(host) == "hostB");
    DB_CHECK(std::string(pname) == "/v/x");
    // A host of 300 bytes for 256: 14, that buffer untouched, the rest handed over.
    std::string long_host = "0000012C";
    // 0x12C is 300, and 75 words of four letters h make up those 300 bytes.
    for (int i = 0; i < 75; ++i) long_host += " 68686868";
    db.script_raw(330, bytes_of(ckout_reply(long_host)));
    memset(host, 'z', sizeof host);
    pname[0] = '\0';
    version = 0;
    // Outputs passed as null are skipped, here all the fields between the version and the host.
    DB_CHECK_EQ(14, db_ckout_get_info(h, 9, &version, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, 256, host, 1024,
                                      pname));
    DB_CHECK_EQ('z', host[0]);
    DB_CHECK_EQ('z', host[255]);
    DB_CHECK_EQ(0x11, version);
    DB_CHECK(std::string(pname) == "/v/x");
    // 331 answering 2 with a view of 0: the present fields handed over, the others left.
    db.script_raw(331, bytes_of("00000002 00000000 00000000 00000000 00000001 00000000 "
                                "00000000 00000000 00000000 00000000 00000100 FFFFFFFF "
                                "00000400 FFFFFFFF"));
    // 77 and 5 are markers. The reply has no checkout, so 77 stays; it does have a view, whose
    // value 0 must replace the 5.
    db_dbid_t checkout = 77;
    view = 5;
    const tbs_uuid_t view_uuid = {1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    DB_CHECK_EQ(2, db_ckout_get_view_info(h, 3, &view_uuid, &checkout, nullptr, nullptr, &view,
                                          nullptr, nullptr, nullptr, nullptr, 256, host, 1024,
                                          pname));
    DB_CHECK_EQ(77, checkout);
    DB_CHECK_EQ(0, view);
    // The UUID's two 16-bit fields share one word with the later one in the upper half, so 2 and 3
    // travel as 00030002.
    DB_CHECK(sent(db, 331) == "00000000 00000001 00000003 00000001 00000001 00030002 04050607 "
                              "08090A0B 00000100 00000400");
    // 61: the pathname into the buffer, 14 when it does not fit.
    db.script_raw(61, bytes_of("00000000 00000400 00000002 61620000"));
    char path[1024] = "";
    DB_CHECK_EQ(0, db_container_get_pname(h, 4, 1024, path));
    DB_CHECK(std::string(path) == "ab");
    DB_CHECK(sent(db, 61) == "00000000 00000001 00000004 00000400");
    char small[2] = "z";
    // "ab" needs 3 bytes with its zero byte, one more than the buffer has. The status is 14 and
    // the old "z" stays.
    DB_CHECK_EQ(14, db_container_get_pname(h, 4, 2, small));
    DB_CHECK(std::string(small) == "z");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// A file status of the server host's view: owner UNIX:UID-5000, group UNIX:GID-6000.
tbs_fstat_db_t remote_fstat() {
  tbs_fstat_db_t st{};
  st.type = 1;
  st.mode = 0644;
  st.usid = dbtest::DbMapperHosts::sid_of("UNIX:UID-5000");
  st.gsid = dbtest::DbMapperHosts::sid_of("UNIX:GID-6000");
  st.size = 12;
  return st;
}

// A file status leaves with the server host's identities and comes back with the caller's own. The
// tests read the outgoing identities from the recorded requests and compare the incoming ones with
// `own`.
TEST_F(DbNsdirTest, FileStatusMappedBothWays) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &,
                                const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    db.script_status(333, 0);
    tbs_fstat_db_t st{};
    st.type = 1;
    st.usid = own.usid;
    st.gsid = own.gsid;
    // The copy shows that the caller's structure keeps its local identities: the mapped ones
    // appear only in the request.
    const tbs_fstat_db_t before = st;
    DB_CHECK_EQ(0, db_obj_set_fstat_db(h, 12, &st));
    DB_CHECK(memcmp(&st, &before, sizeof st) == 0);
    std::string owner, group;
    db.each_request<333>([&](const auto &over) {
      // If no file status was sent, the strings stay empty and the checks after the loop fail.
      if (over.fstat == nullptr) return;
      owner = text_of(over.fstat->usid);
      group = text_of(over.fstat->gsid);
    });
    DB_CHECK(owner == "UNIX:UID-5000");
    DB_CHECK(group == "UNIX:GID-6000");
    // 332 answering those remote identities: the caller sees its own.
    tbs_fstat_db_t remote = remote_fstat();
    dbgen::Proc<332>::Back b332{};
    // The scripted result refers to `remote` by pointer, so that variable must stay in place while
    // the calls are made. It serves procedure 480 as well.
    b332.fstat = &remote;
    db.script_result<332>(b332);
    tbs_fstat_db_t got{};
    DB_CHECK_EQ(0, db_obj_get_fstat_db(h, 12, &got));
    DB_CHECK(memcmp(&got.usid, &own.usid, sizeof own.usid) == 0);
    // The expected identities come from calling the mapping function directly on the same remote
    // status, so the stub is held to exactly that function's result.
    tbs_fstat_db_t want = remote_fstat();
    DB_CHECK_EQ(0, credmap_fstat_db_remote_to_local("hostA", &want));
    DB_CHECK(memcmp(&got.gsid, &want.gsid, sizeof want.gsid) == 0);
    DB_CHECK(memcmp(&got.usid, &want.usid, sizeof want.usid) == 0);
    // The size is no identity and passes through the mapping unchanged.
    DB_CHECK_EQ(12, got.size);
    // 480 through its wrapper: the credentials travel mapped, the file status comes back so.
    dbgen::Proc<480>::Back b480{};
    b480.fstat = &remote;
    db.script_result<480>(b480);
    // Cleared, because `got` still holds the mapped owner from procedure 332 and would pass the
    // next check without being written.
    memset(&got, 0, sizeof got);
    DB_CHECK_EQ(0, db_obj_get_fstat_db_cred(h, 12, 3, &own, 0x4000, &got));
    DB_CHECK(memcmp(&got.usid, &own.usid, sizeof own.usid) == 0);
    std::string user;
    uint32_t permissions = 0, element = 0;
    db.each_request<480>([&](const auto &over) {
      // The credentials must show the remote user too, which proves that they were mapped before
      // they were sent.
      if (over.credentials != nullptr) user = text_of(over.credentials->usid);
      permissions = over.permissions;
      element = over.element;
    });
    DB_CHECK(user == "UNIX:UID-5000");
    DB_CHECK_EQ(0x4000, permissions);
    DB_CHECK_EQ(3, element);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// The first file status is mapped only with the flag set and a status of 0. With status 8 it is
// still handed over, but with the server's identities.
TEST_F(DbNsdirTest, ViewInfoMapsItsFileStatusOnlyWhenAskedAndFound) {
  struct Case {
    const char *name;
    tbs_boolean_t flag;
    int32_t status;
    bool mapped;
  } cases[] = {
      {"flag 0", 0, 0, false},
      {"flag 1, status 0", 1, 0, true},
      {"flag 1, status 8", 1, 8, false},
  };
  const auto r = with_mapper([&](testbed::Vobdb &db, testbed::Credmap &,
                                 const credutl_sid_credentials_t &own, const std::string &) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    for (const Case &c : cases) {
      fprintf(stderr, "case: %s\n", c.name);
      // Both start with the same remote owner, so a difference between them after the call can
      // only come from the mapping.
      tbs_fstat_db_t remote = remote_fstat(), second = remote_fstat();
      tbs_boolean_t out = 1;
      dbgen::Proc<335>::Back back{};
      back.status = c.status;
      back.fstat = &remote;
      back.second_fstat = &second;
      back.checked_out = &out;
      db.script_result<335>(back);
      tbs_fstat_db_t got{}, got2{};
      tbs_boolean_t checked_out = 0;
      // The server's status is returned as it is, and `checked_out` is filled in whether or not
      // that status is 0.
      DB_CHECK_EQ(c.status, db_obj_get_view_info(h, 12, c.flag, 4, nullptr, nullptr, nullptr,
                                                 &got, &got2, &checked_out));
      DB_CHECK_EQ(1, checked_out);
      const bool local = memcmp(&got.usid, &own.usid, sizeof own.usid) == 0;
      DB_CHECK_EQ(c.mapped, local);
      // An unmapped status must show the remote owner itself, not merely something other than the
      // local one.
      if (!c.mapped) DB_CHECK(text_of(got.usid) == "UNIX:UID-5000");
      // The second file status is never mapped.
      DB_CHECK(text_of(got2.usid) == "UNIX:UID-5000");
    }
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

// When the identities cannot be mapped, the call gives 1 and stops before sending, so local
// identities do not reach the server unmapped.
TEST_F(DbNsdirTest, RefusedMappingSendsNoFileStatus) {
  const auto r = with_mapper([](testbed::Vobdb &db, testbed::Credmap &mapper,
                                const credutl_sid_credentials_t &own, const std::string &user) {
    // The mapper is told to answer 1063 for this user; the callers see 1, and the reason goes to
    // the error text checked at the end.
    mapper.set_user_status(user, 1063);
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, open_a(&h));
    tbs_fstat_db_t st{};
    st.usid = own.usid;
    st.gsid = own.gsid;
    DB_CHECK_EQ(1, db_obj_set_fstat_db(h, 12, &st));
    tbs_fstat_db_t got{};
    DB_CHECK_EQ(1, db_obj_get_fstat_db_cred(h, 12, 0, &own, 0x4000, &got));
    // Neither procedure was received, so both calls failed before their request went out.
    DB_CHECK_EQ(0, db.count(333));
    DB_CHECK_EQ(0, db.count(480));
    // Without a file status nothing is mapped and none travels.
    db.script_status(333, 0);
    // With the mapper still refusing this user, a null file status must succeed, which shows that
    // the mapping is skipped.
    DB_CHECK_EQ(0, db_obj_set_fstat_db(h, 12, nullptr));
    // 0000000C is the object 12, and the last word, 0, says that no file status follows.
    DB_CHECK(sent(db, 333) == "00000000 00000001 0000000C 00000000");
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_THAT(r.err, ::testing::HasSubstr(
                         "Unable to map the local credentials to the remote credentials: "));
}

}  // namespace
