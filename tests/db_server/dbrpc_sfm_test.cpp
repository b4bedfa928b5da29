// Project-model procedures (activities, baselines, components, streams, timelines, folders,
// projects, view associations) over hostA's database server, answered by script: records
// and lists handed over and freed, lists written in place, batches of pairs, absent fields
// and replies refused as communication failures.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "db_calls.h"
#include "db_hosts.h"
#include "db_words.h"

namespace {

using dbtest::bytes_of;
using dbtest::last_sent;
using dbtest::full_words;
using dbtest::text;

// Runs the project-model stubs against replies set up beforehand. A test opens /vobs/a, scripts
// the reply under its procedure number, calls the matching stub, then checks what the caller
// received or the words last sent. The handle number is part of those words, so the expected
// requests depend on how many times the test has opened the database.
class DbSfmTest : public dbtest::DbHosts {};

TEST_F(DbSfmTest, RecordsWithTextsFreed) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // This is the server's copy of the record. In order it holds the name, a dbid, the value 3 and
    // the second dbid 0x62, and the checks below read them back from the client's own copy.
    vob_sfm_activity_info_t act_rec = {text("headline"), 0x61, 3, 0x62};
    dbgen::Proc<375>::Back a{};
    a.info = &act_rec;
    db.script_result<375>(a);
    vob_sfm_activity_info_t act{};
    DB_CHECK_EQ(0, db_sfm_activity_get_info(h, 0x21, &act));
    DB_CHECK(std::string(act.name) == "headline" && act.value == 3 && act.dbid2 == 0x62);
    // The name came with the record, so the free routine must follow the last use of act.name.
    DB_CHECK_EQ(0, db_sfm_activity_free_info(h, &act));

    // Two different texts, so the check on text2 would fail if the stub exchanged them.
    vob_sfm_baseline_info_t base_rec = {0x71, 41, text("deps"), text("description")};
    dbgen::Proc<389>::Back b{};
    b.info = &base_rec;
    db.script_result<389>(b);
    vob_sfm_baseline_info_t base{};
    DB_CHECK_EQ(0, db_sfm_baseline_get_info(h, 0x81, &base));
    DB_CHECK(std::string(base.text2) == "description" && base.mtype == 41);
    DB_CHECK_EQ(0, db_sfm_baseline_free_info(h, &base));

    // Used twice: as the scripted reply here, and as the record written by db_sfm_stream_set_info
    // further down.
    vob_sfm_stream_info_t stream_rec = {text("element * LATEST"), 0x91, 0, 1};
    dbgen::Proc<395>::Back s{};
    s.info = &stream_rec;
    db.script_result<395>(s);
    vob_sfm_stream_info_t stream{};
    DB_CHECK_EQ(0, db_sfm_stream_get_info(h, 0x92, &stream));
    DB_CHECK(std::string(stream.name) == "element * LATEST" && stream.flag == 1);
    DB_CHECK_EQ(0, db_sfm_stream_free_info(h, &stream));

    // Writes: the record after the object.
    db.script_status(394, 0);
    DB_CHECK_EQ(0, db_sfm_stream_set_info(h, 0x92, &stream_rec));
    // After handle 1 and object 92 comes a 1 for the record being present. The name is 0x10 = 16
    // characters long and fills four words exactly, so no padding stands before 91, 0 and 1.
    DB_CHECK(last_sent(db, 394) ==
             full_words("0 1 92 1 10 656C656D 656E7420 2A204C41 54455354 91 0 1"));
    // A folder without a parent: 2, the caller's record as it was.
    db.script_status(355, 2);
    // The folder record is a single value. 0x55 is a marker that would change if the stub stored
    // anything on status 2.
    vob_sfm_folder_info_t parent = 0x55;
    DB_CHECK_EQ(2, db_sfm_folder_get_info(h, 64, &parent));
    DB_CHECK_EQ(0x55, parent);
    db_close_db(h);
    return 0;
  });
  // The body's return value arrives as the status, and what it printed on stderr becomes the
  // failure message.
  EXPECT_EQ(0, r.status) << r.err;
}

// Covers three outcomes for a list that is read (replaced, left alone, refused), then the same
// kinds of list being written.
TEST_F(DbSfmTest, ListsReadAndWrittenWhole) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // 381 with number 0 and no array: 0 and NULL.
    db.script_raw(381, bytes_of(full_words("0 1 0 0")));
    // The count and the pointer both start with values the reply does not contain, so a stub that
    // failed to store 0 and NULL would be noticed.
    uint32_t count = 9;
    vob_timeline_t stale{};
    vob_timeline_t *entries = &stale;
    DB_CHECK_EQ(0, db_sfm_activity_get_changeset(h, 0x21, &count, &entries));
    DB_CHECK(count == 0 && entries == nullptr);
    // Both absent (status 2): untouched.
    db.script_status(381, 2);
    entries = &stale;
    count = 9;
    // An empty list and an absent one differ: number 0 overwrites the caller's variables, while
    // absent fields leave them at 9 and the old pointer.
    DB_CHECK_EQ(2, db_sfm_activity_get_changeset(h, 0x21, &count, &entries));
    DB_CHECK(count == 9 && entries == &stale);

    // 407 then its free routine with the count and the entries.
    db.script_raw(407, bytes_of(full_words("0 1 2 1 2 5F000000 81 5F000001 82")));
    vob_baseline_t *baselines = nullptr;
    // The reply reads status 0, number present, 2, array present, length 2, then time and dbid for
    // each entry. The second entry is therefore time 5F000001 with dbid 82.
    DB_CHECK_EQ(0, db_sfm_component_get_baseline(h, 0x35, &count, &baselines));
    DB_CHECK(count == 2 && baselines[1].baseline_dbid == 0x82 && baselines[1].time == 0x5F000001);
    // The free routine needs the count that came with this array, so it has to run before the next
    // call stores a new number in count.
    DB_CHECK_EQ(0, db_sfm_component_free_baseline(h, count, baselines));
    db.script_raw(391, bytes_of(full_words("0 1 1 1 1 71 4")));
    vob_checkpoint_cset_list_t *cset = nullptr;
    DB_CHECK_EQ(0, db_sfm_baseline_get_changeset(h, 0x81, &count, &cset));
    DB_CHECK(count == 1 && cset[0].dbid == 0x71 && cset[0].value == 4);
    DB_CHECK_EQ(0, db_sfm_baseline_free_changeset(h, count, cset));

    // 431 number 3 with two entries: 13, nothing handed over.
    db.script_raw(431, bytes_of(full_words("0 1 3 1 2 5F000000 3 81 5F000001 3 82")));
    // The reply announces 3 entries but its array carries two of three words each. The stub must
    // notice the mismatch instead of letting the caller index a third entry.
    vob_timeline_t *timeline = &stale;
    count = 9;
    DB_CHECK_EQ(13, db_sfm_timeline_get_baseline(h, 0x40, &count, &timeline));
    DB_CHECK(count == 9 && timeline == &stale);
    // A reply cut short: 13, nothing handed over, nothing left of what was decoded.
    db.script_raw(407, bytes_of(full_words("0 1 2 1 2 5F000000 81 5F000001 82")));
    // The words are those of the good 407 reply above, so the cut record is the only cause of the
    // 13.
    db.fault(407, testbed::Fault::truncated_record);
    vob_baseline_t stale_baseline{};
    // baselines still holds the address freed above. Pointing it at a local gives the comparison
    // below a valid marker.
    baselines = &stale_baseline;
    DB_CHECK_EQ(13, db_sfm_component_get_baseline(h, 0x35, &count, &baselines));
    DB_CHECK(count == 9 && baselines == &stale_baseline);
    db_close_db(h);

    // Lists written in place: the number, then the counted entries; number 0 clears.  The
    // database opened again is handle 2 on the wire.
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    // The second word of the requests checked below is this handle, so they would not match if the
    // number differed.
    DB_CHECK_EQ(2, h->handle);
    const vob_timeline_t set[] = {{0x5F000000, 3, 0x81}};
    const vob_baseline_t comp[] = {{0x5F000002, 0x83}};
    db.script_status(430, 0);
    db.script_status(406, 0);
    db.script_status(380, 0);
    DB_CHECK_EQ(0, db_sfm_timeline_set_baseline(h, 0x40, 1, set));
    // Handle 2, object 40, number 1, array length 1, then the entry's three words in field order.
    // Unlike the replies above, no presence word stands before the array.
    DB_CHECK(last_sent(db, 430) == full_words("0 2 40 1 1 5F000000 3 81"));
    DB_CHECK_EQ(0, db_sfm_component_set_baseline(h, 0x35, 1, comp));
    DB_CHECK(last_sent(db, 406) == full_words("0 2 35 1 1 5F000002 83"));
    // With number 0 a null array is accepted, and the request ends in two zeros: the number and
    // the empty array's length.
    DB_CHECK_EQ(0, db_sfm_component_set_baseline(h, 0x35, 0, nullptr));
    DB_CHECK(last_sent(db, 406) == full_words("0 2 35 0 0"));
    DB_CHECK_EQ(0, db_sfm_activity_set_changeset(h, 0x21, 0, nullptr));
    DB_CHECK(last_sent(db, 380) == full_words("0 2 21 0 0"));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSfmTest, BatchesOfIdentifiersAndPairs) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // A folder without children: count 0, cursor 0.
    db.script_raw(361, bytes_of(full_words("1 0 0 1 0 10 0")));
    // Cursor 4 has two uses: it must appear in the request, and the 0 in the reply must replace
    // it.
    db_rcursor_h_t cursor = 4;
    db_dbid_t folders[16];
    int32_t count = 7;
    DB_CHECK_EQ(0, db_sfm_folder_get_child_folders(h, 0x36, &cursor, 16, folders, &count));
    DB_CHECK(count == 0 && cursor == 0);
    // Folder 36, cursor present with value 4, then the caller's maximum of 16 as hex 10.
    DB_CHECK(last_sent(db, 361) == full_words("0 1 36 1 4 10"));

    // Pairs: 8 bytes an entry, copied whole into the caller's buffer.
    db.script_raw(445, bytes_of(full_words("1 2 0 1 9 20 2 61 7 62 8")));
    vob_sfm_activity_modcount_t mods[32];
    // The fill shows where copying stops: two entries arrive, so mods[2] must still read EEEEEEEE.
    memset(mods, 0xEE, sizeof mods);
    cursor = 0;
    DB_CHECK_EQ(0, db_sfm_stream_get_child_activities_with_modcount(h, 0x39, &cursor, 32, mods,
                                                                    &count));
    // The stub copies pairs as a block, so the structure must stay at two 4-byte fields. A size
    // other than 8 would shift the later entries.
    DB_CHECK(sizeof mods[0] == 8 && count == 2 && cursor == 9);
    DB_CHECK(mods[0].activity_dbid == 0x61 && mods[0].modcount == 7 && mods[1].modcount == 8);
    DB_CHECK(mods[2].activity_dbid == 0xEEEEEEEEu);
    db.script_raw(452, bytes_of(full_words("1 1 0 1 0 20 1 A1 B1")));
    vob_sfm_view_assoc_t assocs[32];
    DB_CHECK_EQ(0, db_sfm_view_get_all_stream_assocs(h, &cursor, 32, assocs, &count));
    DB_CHECK(count == 1 && assocs[0].view_dbid == 0xA1 && assocs[0].stream_dbid == 0xB1);
    // The cursor 9 returned by the previous batch goes out here unchanged. No object id precedes
    // it, since this query covers the whole database.
    DB_CHECK(last_sent(db, 452) == full_words("0 1 1 9 20"));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbSfmTest, LegacyFoldersAndAnswers) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 2, 8, &h));
    db.script_status(448, 0);
    DB_CHECK_EQ(0, db_sfm_stream_set_legacy_info(h, 0x39, 0x11, 0x12, 0x13));
    DB_CHECK(last_sent(db, 448) == full_words("0 1 39 11 12 13"));
    // A null out for the stream folder: the other two delivered.
    db.script_raw(450, bytes_of(full_words("0 1 11 1 12 1 13")));
    db_dbid_t activity_folder = 0, timeline_folder = 0;
    // The reply carries 11, 12 and 13, each behind its own presence word. The stub has to step
    // over 12 without storing it and still put 13 in the last variable.
    DB_CHECK_EQ(0, db_sfm_stream_get_legacy_info(h, 0x39, &activity_folder, nullptr,
                                                 &timeline_folder));
    DB_CHECK(activity_folder == 0x11 && timeline_folder == 0x13);
    // Yes/no answers and single ids.
    db.script_raw(357, bytes_of(full_words("0 1 1")));
    tbs_boolean_t yes = 0;
    DB_CHECK_EQ(0, db_sfm_folder_is_ancestor(h, 0x36, 0x37, &yes));
    DB_CHECK(yes == 1 && last_sent(db, 357) == full_words("0 1 36 37"));
    db.script_raw(444, bytes_of(full_words("0 1 21")));
    db_dbid_t activity = 0;
    DB_CHECK_EQ(0, db_sfm_view_get_activity(h, 0x50, &activity));
    DB_CHECK_EQ(0x21, activity);
    db.script_raw(437, bytes_of(full_words("0 1 5")));
    uint32_t modcount = 0;
    DB_CHECK_EQ(0, db_sfm_activity_increment_cset_count(h, 0x21, &modcount));
    // One increment gives 5 because the number is taken from the reply; nothing is added to the
    // caller's 0.
    DB_CHECK_EQ(5, modcount);
    db.script_status(438, 0);
    const vob_sfm_project_info_t project = {0x36, 0, 1};
    DB_CHECK_EQ(0, db_sfm_project_template_set_info(h, 0x38, &project));
    // The project record travels behind a presence word, then as its three fields in order: 36, 0,
    // 1.
    DB_CHECK(last_sent(db, 438) == full_words("0 1 38 1 36 0 1"));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
