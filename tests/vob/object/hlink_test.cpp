// Hyperlink reads against the database stand-ins of hostA and hostB over real RPC: the ends of
// one hyperlink and of batches, crossing to another VOB, the display texts and the id strings.
#include "vob/object/hlink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "db_server/db_procs.h"
#include "hlink_fixture.h"
#include "ks/imsg.h"
#include "ks/stg.h"
#include "vob/session/map_db.h"

namespace {
namespace hlink_test {

using hlinktest::Arrow;
using hlinktest::FarVob;
using objtest::Servers;
using vobtest::oid;

// Goes to stderr right before the call under test, so that outermost_starts can leave out the
// transactions of the set-up.
constexpr char kMark[] = "--- the batch ---\n";
constexpr vob_mtype_t kHlink = 10;
constexpr vob_mtype_t kHltype = 16;

// `value` labelled with the case it belongs to, so that a failed check names its case.
template <class T>
std::string in_case(const std::string &what, const T &value) {
  // Both sides of a comparison get the same label, so the strings differ exactly when the values
  // print differently.
  std::ostringstream out;
  out << what << ": " << value;
  return out.str();
}

// Outermost transaction starts in the level-4 session traces after the mark.
int outermost_starts(const std::string &err) {
  int n = 0;
  // The mark has to be in `err`: without it find gives npos and substr throws std::out_of_range.
  // The caller therefore asserts the status of the run first.
  std::istringstream in(err.substr(err.find(kMark)));
  // A line counts when it holds both the start marker and level 1, which leaves out the starts
  // nested inside an open transaction.
  for (std::string line; std::getline(in, line);)
    if (line.find(": beg int=") != std::string::npos && line.find("tr_lvl=1") != std::string::npos)
      ++n;
  return n;
}

// The tests run their body as a lambda whose result comes back as r.status and whose stderr comes
// back as r.err. Inside the lambda the checks are CHILD_CHECK; the gtest macros look at the
// outcome after it returns.
class Hlink : public hlinktest::HlinkTest {};

// Arrow `handle` from (A, from) to (to_vob, to) of hyperlink oid(hl) homed in A.
Arrow arrow_of(const Servers &s, int hl, const tbs_oid_t &from, const tbs_oid_t &to_vob,
               const tbs_oid_t &to) {
  // `type` keeps its default here; a test that reads the type back sets it on the returned arrow
  // before seeding it.
  Arrow a;
  a.hlink_vob = s.vob_oid;
  a.hlink = oid(hl);
  a.from_vob = s.vob_oid;
  a.from_obj = from;
  a.to_vob = to_vob;
  a.to_obj = to;
  return a;
}

TEST_F(Hlink, ABatchOfLocalEndsAsksFiftyAtATimeEachInItsOwnTransaction) {
  const auto r = with_vob([&](Servers &s) {
    std::vector<tbs_dbid_t> handles, ends;
    // Handle 5000 + i leads to the object with oid(100 + i), and `ends` keeps that object's dbid
    // at the same index. The results can thus be compared position by position.
    for (int i = 0; i < 120; ++i) {
      ends.push_back(object(s.db, s.vob, 5, oid(100 + i)));
      handles.push_back(5000 + i);
      arrow(s.db, s.vob, 5000 + i, arrow_of(s, 400 + i, oid(1), s.vob_oid, oid(100 + i)));
    }
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    std::vector<vobh_t> vobs(120);
    std::vector<tbs_dbid_t> objs(120);
    // Starts at a value the call must overwrite, so the check for 0 also shows that the output was
    // set.
    int unavailable = 7;
    // Subsystem and level are set before the mark is printed, so the transaction starts of the
    // read are traced from its first one.
    imsg_set_trace_subsys("vob/map");
    imsg_set_trace_verbosity(4);
    fputs(kMark, stderr);
    CHILD_CHECK_EQ(hlink_hlinkhs_get_objs(h, handles.data(), 120, HLINK_END_TO, 0, 0,
                                          vobs.data(), objs.data(), &unavailable),
                   0);
    // Tracing ends here because the second read below sends four requests, and its transaction
    // starts would otherwise add to the three counted at the end.
    imsg_set_trace_verbosity(0);
    CHILD_CHECK_EQ(unavailable, 0);
    for (int i = 0; i < 120; ++i) {
      CHILD_CHECK(vobs[size_t(i)] == h);
      CHILD_CHECK_EQ(objs[size_t(i)], ends[size_t(i)]);
    }
    // Collects the batch length of each request 342 in the order sent, so both the sizes and their
    // order are compared.
    std::vector<uint32_t> asked;
    s.db.each_request<342>([&](const auto &over) { asked.push_back(over.arrows.arrows_len); });
    CHILD_CHECK(asked == (std::vector<uint32_t>{50, 50, 20}));

    // A database that answers 30 of each batch: the next call starts at the 31st.
    {
      auto g = s.db.lock();
      s.db.hlinks().prefix = 30;
    }
    // Drops the three requests of the first read, leaving `calls` with those of the second read
    // alone.
    s.db.server().clear_requests();
    CHILD_CHECK_EQ(hlink_hlinkhs_get_objs(h, handles.data(), 120, HLINK_END_TO, 0, 0,
                                          vobs.data(), objs.data(), &unavailable),
                   0);
    std::vector<std::pair<uint32_t, db_dbid_t>> calls;
    s.db.each_request<342>([&](const auto &over) {
      calls.emplace_back(over.arrows.arrows_len, over.arrows.arrows_val[0]);
    });
    // With 30 answers a call, 120 handles go as 50 from 5000, 50 from 5030, 50 from 5060 and, with
    // 30 left, 30 from 5090. The unanswered 20 of a batch are asked again at the head of the next
    // one.
    CHILD_CHECK_EQ(calls.size(), 4u);
    CHILD_CHECK(calls[0] == std::make_pair(50u, db_dbid_t(5000)));
    CHILD_CHECK(calls[1] == std::make_pair(50u, db_dbid_t(5030)));
    CHILD_CHECK(calls[3] == std::make_pair(30u, db_dbid_t(5090)));
    // The last position is filled by the fourth call, so a loop that stopped early would leave a
    // wrong value here.
    CHILD_CHECK_EQ(objs[119], ends[119]);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(outermost_starts(r.err), 3);
}

// An arrow with null oids for its to end is an absent end, not an unreachable one: the reads
// return 0 with a null VOB, object 0 and `unavailable` 0. The single read, the batch read, the
// information read and the formatter all have to agree on this.
TEST_F(Hlink, ASingleEndedHyperlinkHasNoToEnd) {
  const auto r = with_vob([&](Servers &s) {
    const tbs_dbid_t type = object(s.db, s.vob, kHltype, oid(20), "Tested");
    const tbs_dbid_t hl = object(s.db, s.vob, kHlink, oid(21), "", type);
    const tbs_dbid_t from = object(s.db, s.vob, 5, oid(22));
    wk(s.db, s.vob, 11, object(s.db, s.vob, 15, oid(23), "HlinkFromText"));
    wk(s.db, s.vob, 12, object(s.db, s.vob, 15, oid(24), "HlinkToText"));
    Arrow a = arrow_of(s, 21, oid(22), TBS_OID_NULL, TBS_OID_NULL);
    a.type = type;
    // Passing `from` also enters the arrow in that object's list, as one that leaves it.
    arrow(s.db, s.vob, 7000, a, from);
    vobh_t h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(h != nullptr);

    // The outputs start as a real handle and nonzero numbers, so null and 0 afterwards must come
    // from the call.
    vobh_t end_vob = h;
    tbs_dbid_t end = 9;
    int unavailable = 9;
    CHILD_CHECK_EQ(hlink_hlinkh_get_one_obj(h, 7000, HLINK_END_TO, 0, 0, &end_vob, &end,
                                            &unavailable),
                   0);
    CHILD_CHECK(end_vob == nullptr);
    CHILD_CHECK_EQ(end, 0u);
    CHILD_CHECK_EQ(unavailable, 0);
    // The batch form with a count of one; the scalars serve as arrays of length one.
    const tbs_dbid_t one = 7000;
    CHILD_CHECK_EQ(hlink_hlinkhs_get_objs(h, &one, 1, HLINK_END_TO, 0, 0, &end_vob, &end,
                                          &unavailable),
                   0);
    CHILD_CHECK(end_vob == nullptr);
    CHILD_CHECK_EQ(end, 0u);
    CHILD_CHECK_EQ(unavailable, 0);

    hlink_hlinkh_info_t info;
    CHILD_CHECK_EQ(hlink_hlinkh_get_info(h, 7000, STG_AREA_HEAP, 0, &info), 0);
    CHILD_CHECK(info.hlink_vobh == h);
    CHILD_CHECK_EQ(info.hlink, hl);
    CHILD_CHECK_EQ(info.from_obj, from);
    CHILD_CHECK_EQ(info.from_type, type);
    CHILD_CHECK(info.to_vobh == nullptr);
    CHILD_CHECK_EQ(info.to_obj, 0u);
    CHILD_CHECK_EQ(info.to_unavailable, 0);
    // The expected text is the id string, two blanks, the from name and the arrow sign, with
    // nothing after it because the to end is absent.
    char *text = nullptr;
    CHILD_CHECK_EQ(hlink_fmt_info(&info, "x", nullptr, STG_AREA_HEAP, &text), 0);
    CHILD_CHECK_EQ(std::string(text), "Tested@" + std::to_string(hl) + "@\\a  x -> ");
    // `text` points past a header inside its allocation. The block starts HLINK_TEXT_HEADER_SIZE
    // bytes earlier, and that address is the one to free.
    stg_free(text - HLINK_TEXT_HEADER_SIZE);
    (void)hlink_free_hlink_info(&info);

    // A hyperlink whose home VOB cannot be reached: its id is not available, its ends are.
    Arrow homeless = a;
    // Only the home VOB changes, to an oid this test registers nowhere. The from end still names
    // hostA's VOB and must resolve as before.
    homeless.hlink_vob = oid(999);
    arrow(s.db, s.vob, 7002, homeless, from);
    // Returns 0 although the home VOB is missing: the loss is reported in hlink_unavailable, which
    // the formatter then turns into a placeholder for the id.
    CHILD_CHECK_EQ(hlink_hlinkh_get_info(h, 7002, STG_AREA_HEAP, 1, &info), 0);
    CHILD_CHECK_EQ(info.hlink_unavailable, 1);
    CHILD_CHECK(info.hlink_vobh == nullptr);
    CHILD_CHECK_EQ(info.from_obj, from);
    CHILD_CHECK_EQ(hlink_fmt_info(&info, "x", nullptr, STG_AREA_HEAP, &text), 0);
    CHILD_CHECK_EQ(std::string(text), "<hlink-id not available>  x -> ");
    stg_free(text - HLINK_TEXT_HEADER_SIZE);
    (void)hlink_free_hlink_info(&info);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The caller holds two nested write transactions on A while the end is read in B. Afterwards A
// must be back at the same area, intent and level, and B must have no transaction open.
TEST_F(Hlink, AFarEndIsReadInItsVobAndTheCallersTransactionComesBackAtItsLevel) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    CHILD_CHECK(start_far(far));
    // The arrow of A names the far object by an oid that B has since changed: B's arrow is
    // the one that counts for the end in B.
    arrow(s.db, s.vob, 7001, arrow_of(s, 30, oid(31), far.oid, oid(60)));
    // The same hyperlink oid(30) as in A, but with to end oid(61) where A's arrow says oid(60).
    // Only oid(61) is given to an object in B, so reaching `end_b` shows that B's arrow was used.
    Arrow b = arrow_of(s, 30, oid(31), far.oid, oid(61));
    arrow(far.db, far.vob, 8001, b);
    const tbs_dbid_t end_b = object(far.db, far.vob, 5, oid(61));
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);

    db_db_h_t outer = nullptr, inner = nullptr;
    // Two starts bring the level to 2, so a read that restored just one of them would show up as
    // level 1 below.
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &outer), 0);
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_WRITE, &inner), 0);
    vobh_t end_vob = nullptr;
    tbs_dbid_t end = 0;
    int unavailable = 9;
    CHILD_CHECK_EQ(hlink_hlinkh_get_one_obj(h, 7001, HLINK_END_TO, 0, 0, &end_vob, &end,
                                            &unavailable),
                   0);
    CHILD_CHECK(end_vob == far.h);
    CHILD_CHECK_EQ(end, end_b);
    CHILD_CHECK_EQ(unavailable, 0);
    int32_t area = 0, intent = 0, level = 0;
    CHILD_CHECK_EQ(map_get_curr_trans_info(h, &area, &intent, &level), 0);
    CHILD_CHECK_EQ(level, 2);
    CHILD_CHECK_EQ(intent, MAP_DB_INTENT_WRITE);
    CHILD_CHECK_EQ(area, MAP_DB_AREA_VOB);
    CHILD_CHECK_EQ(map_db_trans_in_progress(far.h), 0);
    CHILD_CHECK_EQ(far.db.count(146), 1u);
    // The transactions are ended innermost first.
    CHILD_CHECK_EQ(map_db_end_trans(h, &inner), 0);
    CHILD_CHECK_EQ(map_db_end_trans(h, &outer), 0);

    // A far VOB that cannot talk this protocol: the end is unavailable, not a failure.
    far.db.script_status(146, 12);
    // Same handle as before, now with status 12 scripted for request 146 and no transaction of the
    // caller open.
    CHILD_CHECK_EQ(hlink_hlinkh_get_one_obj(h, 7001, HLINK_END_TO, 0, 1, &end_vob, &end,
                                            &unavailable),
                   0);
    CHILD_CHECK(end_vob == nullptr);
    CHILD_CHECK_EQ(unavailable, 1);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Four handles in one call cover three routes: two ends found by B's batch answer, a third found
// by a request of its own, and a fourth that is local to A.
TEST_F(Hlink, FarEndsAreAskedOncePerVobAndWhatStaysUnansweredOneByOne) {
  FarVob far;
  const auto r = with_vob([&](Servers &s) {
    CHILD_CHECK(start_far(far));
    std::vector<tbs_dbid_t> handles = {7101, 7102, 7103, 7104};
    std::vector<tbs_dbid_t> want;
    // Stops at three; handles[3] is kept for the local end, seeded further down.
    for (int i = 0; i < 3; ++i) {
      want.push_back(object(far.db, far.vob, 5, oid(70 + i)));
      arrow(s.db, s.vob, handles[size_t(i)], arrow_of(s, 500 + i, oid(1), far.oid, oid(70 + i)));
    }
    // B keeps arrows for the first two only; the third is found alone by A's arrow's oid.
    arrow(far.db, far.vob, 8101, arrow_of(s, 500, oid(1), far.oid, oid(70)));
    arrow(far.db, far.vob, 8102, arrow_of(s, 501, oid(1), far.oid, oid(71)));
    // The fourth end lies in hostA's VOB itself.
    want.push_back(object(s.db, s.vob, 5, oid(80)));
    arrow(s.db, s.vob, 7104, arrow_of(s, 504, oid(1), s.vob_oid, oid(80)));
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    std::vector<vobh_t> vobs(4);
    std::vector<tbs_dbid_t> objs(4);
    int unavailable = 9;
    CHILD_CHECK_EQ(hlink_hlinkhs_get_objs(h, handles.data(), 4, HLINK_END_TO, 0, 0, vobs.data(),
                                          objs.data(), &unavailable),
                   0);
    CHILD_CHECK_EQ(unavailable, 0);
    for (size_t i = 0; i < 4; ++i) {
      // Results keep the order of the handles, however the requests were grouped: positions 0 to 2
      // are in B, position 3 is in A.
      CHILD_CHECK(vobs[i] == (i < 3 ? far.h : h));
      CHILD_CHECK_EQ(objs[i], want[i]);
    }
    std::vector<uint32_t> asked;
    far.db.each_request<343>([&](const auto &over) { asked.push_back(over.hlinks.hlinks_len); });
    // One request names all three far hyperlinks, although B has arrows for two. The one left over
    // accounts for the single request 146.
    CHILD_CHECK(asked == std::vector<uint32_t>{3});
    CHILD_CHECK_EQ(far.db.count(146), 1u);
    // The four arrows of A fit in one batch, so a single request 342 reads them.
    CHILD_CHECK_EQ(s.db.count(342), 1u);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The display texts from records as the information read gives them.
TEST_F(Hlink, DisplayTexts) {
  struct Case {
    const char *what;
    // Chooses hlink_fmt_single_ended_info, where `flag` 1 shows the from end and 0 the to end;
    // hlink_fmt_info uses both names and ignores `flag`.
    bool single;
    int flag;
    const char *from_name, *to_name;
    tbs_dbid_t from_obj, to_obj;
    int from_unavailable, to_unavailable;
    const char *from_text, *to_text;
    const char *want;
  };
  // A nameless end shows as nothing only when its object is 0 and it is not marked unavailable. An
  // object number without a name, or the unavailable mark, gives "<object not available>". In the
  // last case the from text "t" stays out because the to end is shown.
  const Case cases[] = {
      {"no to end", false, 0, "x", nullptr, 5, 0, 0, 0, nullptr, nullptr,
       "<hlink-id not available>  x -> "},
      {"both texts", false, 0, "x", "y", 5, 7, 0, 0, "f", "t",
       "<hlink-id not available>  x \"f\" -> y \"t\""},
      {"unnamed ends", false, 0, nullptr, nullptr, 5, 0, 0, 1, nullptr, nullptr,
       "<hlink-id not available>  <object not available> -> <object not available>"},
      {"from end shown", true, 1, "x", nullptr, 5, 0, 0, 0, "t", nullptr, "<- x \"t\""},
      {"unreachable from end", true, 1, nullptr, nullptr, 0, 0, 1, 0, nullptr, nullptr,
       "<- <object not available>"},
      {"absent to end", true, 0, nullptr, nullptr, 5, 0, 0, 0, "t", nullptr, "-> "},
  };
  const auto r = child([&] {
    for (const Case &c : cases) {
      hlink_hlinkh_info_t info;
      memset(&info, 0, sizeof info);
      // Marks the id as missing, so the full form prints its placeholder and the record needs no
      // VOB handle.
      info.hlink_unavailable = 1;
      info.from_obj = c.from_obj;
      info.to_obj = c.to_obj;
      info.from_unavailable = c.from_unavailable;
      info.to_unavailable = c.to_unavailable;
      // The fields are plain char pointers, hence the casts. They point at string literals here,
      // so the record must not be given to hlink_free_hlink_info.
      info.from_text = const_cast<char *>(c.from_text);
      info.to_text = const_cast<char *>(c.to_text);
      char *text = nullptr;
      const tbs_status_t st =
          c.single ? hlink_fmt_single_ended_info(&info, c.flag, c.from_name, STG_AREA_HEAP, &text)
                   : hlink_fmt_info(&info, c.from_name, c.to_name, STG_AREA_HEAP, &text);
      CHILD_CHECK_EQ(in_case(c.what, st), in_case(c.what, 0));
      CHILD_CHECK_EQ(in_case(c.what, std::string(text)), in_case(c.what, c.want));
      // The words in front of the text are copied out of the header; the first is the capacity,
      // still 256 for these short texts.
      uint32_t header[4];
      memcpy(header, text - HLINK_TEXT_HEADER_SIZE, sizeof header);
      CHILD_CHECK_EQ(in_case(c.what, header[0]), in_case(c.what, 256u));
      CHILD_CHECK_EQ(in_case(c.what, header[1]), in_case(c.what, 1u));
      stg_free(text - HLINK_TEXT_HEADER_SIZE);
    }
    // A text past twice the room grows to exactly what it needs.
    hlink_hlinkh_info_t info;
    memset(&info, 0, sizeof info);
    // 600 characters are more than twice 256. The text needs 3 for "-> ", 600 for the name and 1
    // for the ending null, so the capacity must be 604.
    const std::string name(600, 'n');
    char *text = nullptr;
    CHILD_CHECK_EQ(hlink_fmt_single_ended_info(&info, 0, name.c_str(), STG_AREA_HEAP, &text), 0);
    CHILD_CHECK_EQ(std::string(text), "-> " + name);
    uint32_t capacity = 0;
    memcpy(&capacity, text - HLINK_TEXT_HEADER_SIZE, sizeof capacity);
    CHILD_CHECK_EQ(capacity, 604u);
    stg_free(text - HLINK_TEXT_HEADER_SIZE);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST_F(Hlink, IdStrings) {
  const auto r = with_vob([&](Servers &s) {
    level_vob(s, 7);  // a VOB the open check of the tag lookup lets through
    const tbs_dbid_t type = object(s.db, s.vob, kHltype, oid(40), "Tested");
    (void)object(s.db, s.vob, kHltype, oid(41), "Other");
    const tbs_dbid_t hl = object(s.db, s.vob, kHlink, oid(42), "", type);
    put_in_registry(s, vobtest::uuid(1), "\\a b");
    vobh_t h = register_a(s, 1, "\\a b");
    CHILD_CHECK(h != nullptr);
    const std::string n = std::to_string(hl);

    char id[64];
    CHILD_CHECK_EQ(hlink_get_idstr(h, hl, sizeof id, id), 0);
    CHILD_CHECK_EQ(std::string(id), "Tested@" + n + "@\\a b");
    // Eight bytes hold the seven characters of "Tested@" and the ending null. The call reports the
    // overflow but still leaves a terminated prefix.
    char small[8];
    CHILD_CHECK_EQ(hlink_get_idstr(h, hl, sizeof small, small), TBS_ST_ENAMETOOLONG);
    CHILD_CHECK_EQ(std::string(small), "Tested@");

    struct Case {
      std::string text;
      // With 0 a malformed text gives TBS_ST_ERROR, with 1 it gives TBS_ST_NOT_FOUND. A
      // well-formed text that names no hyperlink is TBS_ST_NOT_FOUND even with 0.
      int quiet;
      tbs_status_t want;
    };
    const std::string long_type(300, 't');
    // Blanks and a plus sign before the number, and blanks before the VOB part, are accepted. The
    // type name has to match the hyperlink's own type, and 99999999999 is beyond 32 bits.
    const Case cases[] = {
        {"Tested@" + n + "@\\a b", 0, 0},  // a VOB part with a blank is taken whole
        {"Tested@ +" + n + "@  \\a b", 0, 0},
        {"Tested@0@\\a b", 0, TBS_ST_NOT_FOUND},
        {"Other@" + n + "@\\a b", 0, TBS_ST_NOT_FOUND},
        {"Tested@" + std::to_string(type) + "@\\a b", 0, TBS_ST_NOT_FOUND},  // not a hyperlink
        {"Tested", 0, TBS_ST_ERROR},
        {"Tested", 1, TBS_ST_NOT_FOUND},
        {"@" + n + "@\\a b", 0, TBS_ST_ERROR},
        {long_type + "@" + n + "@\\a b", 0, TBS_ST_ERROR},
        {"Tested@99999999999@\\a b", 1, TBS_ST_NOT_FOUND},
        {"Tested@" + n, 0, TBS_ST_NOT_FOUND},  // the short form looks in "."
    };
    for (const Case &c : cases) {
      // Both outputs start with values that a failed lookup must reset to null and 0.
      vobh_t found = h;
      tbs_dbid_t got = 99;
      const tbs_status_t st = hlink_lookup_idstr(c.text.c_str(), c.quiet, &found, &got);
      CHILD_CHECK_EQ(in_case(c.text, st), in_case(c.text, c.want));
      CHILD_CHECK_EQ(in_case(c.text, found == (c.want == 0 ? h : nullptr)), in_case(c.text, true));
      CHILD_CHECK_EQ(in_case(c.text, got), in_case(c.text, c.want == 0 ? hl : 0u));
    }
    tbs_dbid_t got = 0;
    // Here the handle supplies the VOB, so the text that found nothing through "." above now finds
    // the hyperlink.
    CHILD_CHECK_EQ(hlink_lookup_short_idstr(h, ("Tested@" + n).c_str(), 0, &got), 0);
    CHILD_CHECK_EQ(got, hl);
    CHILD_CHECK_EQ(hlink_lookup_short_idstr(h, ("Other@" + n).c_str(), 0, &got),
                   TBS_ST_NOT_FOUND);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Printed for the malformed "Tested" case with `quiet` 0.
  EXPECT_NE(r.err.find("Invalid hyperlink identifier: \"Tested\"."), std::string::npos) << r.err;
}

}  // namespace hlink_test
}  // namespace
