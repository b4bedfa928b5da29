// Activity, user, role, process-variable, process-definition and checkpoint procedures over
// hostA's database server, answered by script: what each stub hands over and the free
// routine that takes it back (the child's leak check sees anything left), the arrays handed
// over whole, the one-variable walk and the replies refused as communication failures.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db_hosts.h"
#include "db_words.h"
#include "dbrpc_frame.h"

namespace {

using dbtest::bytes_of;
using dbtest::full_words;
using dbtest::text;

class DbActTest : public dbtest::DbHosts {};

// One scripted reply and the client call that consumes it. The script runs first, so the answer is
// in place before the stub sends its request; the call then works on the handle run_rounds opened
// and gives back the record it was handed.
struct Round {
  const char *name;
  std::function<void(testbed::Vobdb &)> script;
  std::function<int(db_db_h_t)> call;  // 0, or the line of the failed check
};

// Opens one handle and runs the rounds on it in order, so a round also shows that the one before
// left the handle usable. The first nonzero result ends the run and becomes the result of the
// whole function; later rounds are then not tried.
int run_rounds(testbed::Vobdb &db, const std::vector<Round> &rounds) {
  db_db_h_t h = nullptr;
  DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
  for (const Round &r : rounds) {
    r.script(db);
    const int line = r.call(h);
    if (line != 0) {
      fprintf(stderr, "round %s failed at line %d\n", r.name, line);
      return line;
    }
  }
  db_close_db(h);
  return 0;
}

TEST_F(DbActTest, RecordsHandedOverAndFreed) {
  const auto r = with_db([](testbed::Vobdb &db) {
    static tbs_byte_t abc[] = {'a', 'b', 'c'};
    // The reply holds its array behind an optional cell, so bytes_val takes the address of a
    // pointer, not the array itself. This variable is that pointer.
    static tbs_byte_t *abc_cell = abc;
    static vob_user_ident_t idents[] = {{5, text("login"), text("S-1-5-21")},
                                        {6, text("other"), text("S-1-5-22")}};
    static db_dbid_t related[] = {0x71, 0x72};
    std::vector<Round> rounds = {
        {"294 picture",
         [](testbed::Vobdb &d) {
           // The record itself is local to the lambda, but what it points at is static, so the
           // lengths, kinds and bytes outlive the script step. The other rounds are built the same
           // way.
           dbgen::Proc<294>::Back b{};
           static size_t length = 3;
           static vob_image_kind_t kind = 1;
           b.length = &length;
           b.kind = &kind;
           // The same 3 stands twice in the reply, in the length field and as the length of the
           // array; the two have to agree.
           b.bytes.bytes_len = 3;
           b.bytes.bytes_val = &abc_cell;
           d.script_result<294>(b);
         },
         [](db_db_h_t h) {
           vob_image_kind_t kind = 0;
           // The out-variables start null and zero, so the check below can only pass if the stub
           // stored all three.
           tbs_byte_t *bytes = nullptr;
           size_t length = 0;
           DB_CHECK_EQ(0, db_user_get_image(h, 0x41, &kind, &bytes, &length));
           DB_CHECK(bytes != nullptr && length == 3 && kind == 1 && memcmp(bytes, "abc", 3) == 0);
           // The free routine wants the kind as well as the bytes, so a caller has to keep both
           // from the get call.
           return db_user_free_image(h, kind, bytes);
         }},
        {"249 user with identities",
         [](testbed::Vobdb &d) {
           // The 2 is the number of entries in idents. The check reads the second entry's text,
           // which proves that the nested array came over with its strings and not only its first
           // element.
           static vob_user_info_t u = {text("Full Name"), text("u@x"), 2, idents};
           dbgen::Proc<249>::Back b{};
           b.info = &u;
           d.script_result<249>(b);
         },
         [](db_db_h_t h) {
           vob_user_info_t u{};
           DB_CHECK_EQ(0, db_user_get_info(h, 9, &u));
           DB_CHECK(u.ident_count == 2 && std::string(u.idents[1].ident) == "S-1-5-22");
           DB_CHECK(std::string(u.fullname) == "Full Name");
           return db_user_free_info(h, &u);
         }},
        {"318 activity, time and count",
         [](testbed::Vobdb &d) {
           // Zeroed first and then filled in part, so the texts not set here are null pointers and
           // the reply also covers absent strings.
           static vob_activity_info_t a{};
           a.name = text("act");
           a.related_count = 2;
           a.related = related;
           a.text1 = text("one");
           a.flags = 0x200000;
           static time_t t = 0x5F000000;
           static uint32_t count = 4;
           dbgen::Proc<318>::Back b{};
           b.info = &a;
           b.time = &t;
           b.count = &count;
           d.script_result<318>(b);
         },
         [](db_db_h_t h) {
           // Time and count come back through pointers of their own, outside the record;
           // db_activity_free_info therefore gets the record alone.
           vob_activity_info_t a{};
           time_t t = 0;
           uint32_t count = 0;
           DB_CHECK_EQ(0, db_activity_get_info(h, 0x21, 0x200000, &a, &t, &count));
           DB_CHECK(t == 0x5F000000 && count == 4 && a.flags == 0x200000);
           DB_CHECK(a.related_count == 2 && a.related[1] == 0x72 && std::string(a.text1) == "one");
           return db_activity_free_info(h, &a);
         }},
        {"245 activity type",
         [](testbed::Vobdb &d) {
           // The numbers 1, 2 and 3 differ so that a swapped field shows: proc_dbid must come back
           // as 3, the fourth member, and not as the 2 before it.
           static vob_actype_info_t t = {1, text("elem"), 2, 3, text("sel")};
           dbgen::Proc<245>::Back b{};
           b.info = &t;
           d.script_result<245>(b);
         },
         [](db_db_h_t h) {
           vob_actype_info_t t{};
           DB_CHECK_EQ(0, db_actype_get_info(h, 3, &t));
           DB_CHECK(std::string(t.ver_selector) == "sel" && t.proc_dbid == 3);
           return db_actype_free_info(h, &t);
         }},
        {"270 domain",
         [](testbed::Vobdb &d) {
           // This record type is itself a char pointer. The reply holds its address, the caller
           // passes the address of a null pointer to be filled, and the free routine takes that
           // address again.
           static vob_domain_info_t name = text("DOMAIN");
           dbgen::Proc<270>::Back b{};
           b.info = &name;
           d.script_result<270>(b);
         },
         [](db_db_h_t h) {
           vob_domain_info_t name = nullptr;
           DB_CHECK_EQ(0, db_domain_get_info(h, 5, &name));
           DB_CHECK(name != nullptr && std::string(name) == "DOMAIN");
           return db_domain_free_info(h, &name);
         }},
        {"296 checkpoint",
         [](testbed::Vobdb &d) {
           static vob_checkpoint_info_t c = {7, text("cp"), 2, text("body")};
           dbgen::Proc<296>::Back b{};
           b.info = &c;
           d.script_result<296>(b);
         },
         [](db_db_h_t h) {
           vob_checkpoint_info_t c{};
           DB_CHECK_EQ(0, db_checkpoint_get_info(h, 7, &c));
           DB_CHECK(std::string(c.name) == "cp" && std::string(c.text) == "body");
           return db_checkpoint_free_info(h, &c);
         }},
    };
    return run_rounds(db, rounds);
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbActTest, RoleListsHandedOver) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // Not mapped: every field absent, the caller's variables as they were.
    db.script_status(266, 2);
    // A recognisable address and a count no reply would give: both must still be there after
    // status 2, which shows that a failed call writes nothing through its out-pointers.
    db_dbid_t sentinel = 0x99;
    db_dbid_t *ids = &sentinel;
    int32_t count = -5;
    DB_CHECK_EQ(2, db_role_get_map(h, 0x21, 0x22, &ids, &count));
    DB_CHECK(ids == &sentinel && count == -5);
    // Reserved, handle 1, activity, role.
    DB_CHECK(dbtest::words_of(db.requests_of(266)[0].args) == full_words("0 1 21 22"));

    // One array, one cell and one count serve both the 266 and the 283 reply; each stub must hand
    // over memory of its own, which its own free routine takes back.
    static db_dbid_t listed[] = {0x31, 0x32, 0x33};
    static db_dbid_t *cell = listed;
    static int32_t three = 3;
    dbgen::Proc<266>::Back b{};
    b.count = &three;
    b.ids.ids_len = 3;
    b.ids.ids_val = &cell;
    db.script_result<266>(b);
    DB_CHECK_EQ(0, db_role_get_map(h, 0x21, 0x22, &ids, &count));
    // ids still pointed at the sentinel when the call began, so a different address shows that the
    // list was stored this time.
    DB_CHECK(count == 3 && ids != &sentinel && ids[2] == 0x33);
    // The count from the get call goes back with the list; keep the pair together.
    DB_CHECK_EQ(0, db_role_free_map(h, ids, count));

    dbgen::Proc<283>::Back u{};
    u.count = &three;
    u.users.users_len = 3;
    u.users.users_val = &cell;
    db.script_result<283>(u);
    db_dbid_t *users = nullptr;
    // The reply scripted for 283 is used twice: here, and again below with null out-pointers.
    DB_CHECK_EQ(0, db_role_get_users(h, 0x21, 0x22, &users, &count));
    DB_CHECK(count == 3 && users[0] == 0x31);
    DB_CHECK_EQ(0, db_role_free_users(h, users, count));
    // Out-pointers given as NULL: the list goes with the reply.
    DB_CHECK_EQ(0, db_role_get_users(h, 0x21, 0x22, nullptr, nullptr));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbActTest, BatchesOfTwoArrays) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // 268: first ids and roles, each into its own buffer.
    db.script_raw(268, bytes_of(full_words("1 2 0 1 5 10 2 31 32 2 41 42")));
    db_rcursor_h_t cursor = 0;
    // In the reply just scripted, "1 2" is the count present with value 2, then come status 0, the
    // cursor present with value 5, the maximum 0x10 = 16, two ids and two roles. The buffers have
    // 16 places because the caller passes 16 as the most it will take.
    db_dbid_t firsts[16] = {}, roles[16] = {};
    int32_t count = 0;
    DB_CHECK_EQ(0, db_role_next_map_entries(h, 0x21, &cursor, 16, firsts, roles, &count));
    // The cursor went in as 0 and comes out as 5. roles[2] is still 0, so the stub wrote two
    // entries and left the rest of the buffer alone.
    DB_CHECK(count == 2 && cursor == 5 && firsts[1] == 0x32 && roles[0] == 0x41 &&
             roles[1] == 0x42 && roles[2] == 0);
    // Reserved, handle 1, activity, the cursor present (0), maximum 16.
    DB_CHECK(dbtest::words_of(db.requests_of(268)[0].args) == full_words("0 1 21 1 0 10"));

    // 305: 16 bytes per uuid beside one dbid per entry.
    const tbs_uuid_t u1 = {1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    const tbs_uuid_t u2 = {0xA, 0xB, 0xC, 0xD, 0xE, {0xF, 1, 2, 3, 4, 5}};
    static tbs_uuid_t uuids[2];
    uuids[0] = u1;
    uuids[1] = u2;
    static db_dbid_t versions[] = {0x91, 0x92};
    static int32_t two = 2;
    // A cursor of 0 in the reply; the caller sends 3, so finding 0 afterwards shows that the
    // reply's value was stored.
    static db_rcursor_h_t none = 0;
    dbgen::Proc<305>::Back b{};
    b.count = &two;
    b.cursor = &none;
    // The reply repeats the maximum; 4 is what the first call below asks for, and the later call
    // with 1 is refused.
    b.maximum = 4;
    b.uuids.uuids_len = 2;
    b.uuids.uuids_val = uuids;
    b.versions.versions_len = 2;
    b.versions.versions_val = versions;
    db.script_result<305>(b);
    tbs_uuid_t got[4];
    // Fills the buffer with a byte the uuids do not contain, so a slot the stub did not touch can
    // be told from one it wrote.
    memset(got, 0xEE, sizeof got);
    db_dbid_t vers[4] = {};
    cursor = 3;
    DB_CHECK_EQ(0, db_process_next_procdef(h, &cursor, 4, got, vers, &count));
    DB_CHECK(count == 2 && cursor == 0 && vers[1] == 0x92);
    DB_CHECK(memcmp(&got[0], &u1, 16) == 0 && memcmp(&got[1], &u2, 16) == 0);
    const unsigned char *after = reinterpret_cast<const unsigned char *>(&got[2]);
    // The size check fixes the stride: got[2] starts at byte 32, right after the two uuids, and
    // its first byte must still be 0xEE.
    DB_CHECK(sizeof(tbs_uuid_t) == 16 && after[0] == 0xEE);

    // Refused, nothing copied: 305 above the maximum the caller sent, 268's roles short.
    memset(vers, 0, sizeof vers);
    // The reply scripted above answers again, now with two entries and a maximum of 4 against the
    // 1 asked for. The stub gives 13, and vers, cleared just before, must stay 0.
    DB_CHECK_EQ(13, db_process_next_procdef(h, &cursor, 1, got, vers, &count));
    DB_CHECK(vers[0] == 0);
    db_close_db(h);
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // The count says 2 and two ids follow, but the roles list has length 1. The ids alone would
    // fit, yet firsts must stay 0: the lengths are settled before either array is copied.
    db.script_raw(268, bytes_of(full_words("1 2 0 1 0 10 2 31 32 1 41")));
    memset(firsts, 0, sizeof firsts);
    DB_CHECK_EQ(13, db_role_next_map_entries(h, 0x21, &cursor, 16, firsts, roles, &count));
    DB_CHECK(firsts[0] == 0);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbActTest, ProcessVariablesOneAtATime) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // Each reply reads: status, optional cursor, then name, type, mtype and value, each optional.
    // In "0 1 7 1 1 76000000 1 1 1 0 1 1 78000000" the cursor is 7, the name has length 1 and is
    // "v", the type is 1, the mtype is 0 and the value is "x".
    struct Case {
      const char *name;
      const char *reply;
      db_rcursor_h_t cursor;  // stored after the call
      bool handed;            // the name and value handed over
    } cases[] = {
        {"no variables", "0 1 0 0 0 0 0", 0, false},
        {"cursor 7, v = x", "0 1 7 1 1 76000000 1 1 1 0 1 1 78000000", 7, true},
        // Texts with the end of the walk are released with the reply.
        {"cursor 0 with texts", "0 1 0 1 1 76000000 1 1 1 0 1 1 78000000", 0, false},
        {"cursor absent", "0 0 0 0 0 0", 0, false},
    };
    for (const Case &c : cases) {
      db.script_raw(301, bytes_of(full_words(c.reply)));
      // Starts at 5, which no case expects back, so the stub must store a cursor even when the
      // reply has none; an absent one is stored as 0.
      db_rcursor_h_t cursor = 5;
      char *name = nullptr, *value = nullptr;
      // The -1 marks a variable the stub has not written; neither scripted type nor mtype uses it.
      vob_procdef_pvar_type_t type = -1;
      vob_mtype_t mtype = -1;
      DB_CHECK_EQ(0, db_process_next_vars(h, 0x21, &cursor, &name, &type, &mtype, &value));
      // Written out instead of a DB_CHECK so that the failing case's name is printed before the
      // line is returned.
      if (cursor != c.cursor || (name != nullptr) != c.handed) {
        fprintf(stderr, "case %s\n", c.name);
        return __LINE__;
      }
      if (c.handed) {
        DB_CHECK(std::string(name) == "v" && std::string(value) == "x" && type == 1 &&
                 mtype == 0);
        // Name and value are given back together in one call.
        DB_CHECK_EQ(0, db_process_free_next_vars(h, name, value));
      } else {
        // With a cursor of 0 nothing is handed over, not even the type and mtype the third case's
        // reply carries, so there is nothing for the caller to free.
        DB_CHECK(value == nullptr && type == -1 && mtype == -1);
      }
    }
    // Reserved, handle 1, object, the caller's cursor present.
    DB_CHECK(dbtest::words_of(db.requests_of(301)[0].args) == full_words("0 1 21 1 5"));

    // 290: the value handed over, then taken back.
    db.script_raw(290, bytes_of(full_words("0 1 2 1 5 1 3 61626300")));
    // The 290 reply gives type 2, mtype 5 and a text of length 3, whose fourth byte is only the
    // zero that fills the word.
    vob_procdef_pvar_type_t type = 0;
    vob_mtype_t mtype = 0;
    char *value = nullptr;
    DB_CHECK_EQ(0, db_process_get_var(h, 0x21, "var", &type, &mtype, &value));
    DB_CHECK(type == 2 && mtype == 5 && std::string(value) == "abc");
    DB_CHECK_EQ(0, db_process_free_var(h, value));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbActTest, DefinitionsAndFoundListsFreed) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    // 309: the definition behind its two cells.
    static vob_procdef_subr_library_t libs[] = {{1, text("lib1")}, {2, text("lib2")}};
    // Zeroed, then given one number, one text and two libraries, enough to show that nested texts
    // survive the trip; libraries[1] is the one checked.
    static vob_procdef_rec_t def{};
    def.word1 = 4;
    def.text1 = text("definition");
    def.library_count = 2;
    def.libraries = libs;
    // The reply's definition field is a pointer to a pointer, so it needs this variable to point
    // at.
    static vob_procdef_rec_t *inner = &def;
    static db_dbid_t version = 0x91;
    dbgen::Proc<309>::Back b{};
    b.version = &version;
    b.definition = &inner;
    db.script_result<309>(b);
    const tbs_uuid_t uuid = {1, 2, 3, 4, 5, {6, 7, 8, 9, 10, 11}};
    db_dbid_t v = 0;
    vob_procdef_rec_t *got = nullptr;
    DB_CHECK_EQ(0, db_process_get_procdef(h, &uuid, &v, &got));
    DB_CHECK(v == 0x91 && got != nullptr && std::string(got->libraries[1].library) == "lib2");
    DB_CHECK_EQ(0, db_process_free_procdef(h, got));
    // The outer cell present, the inner absent: a null record.
    db.script_raw(309, bytes_of(full_words("0 1 91 1 0")));
    // Starts at a non-null address, so the null found afterwards must have been stored by the stub
    // and was not simply left over.
    got = &def;
    DB_CHECK_EQ(0, db_process_get_procdef(h, &uuid, &v, &got));
    DB_CHECK(got == nullptr);

    // Found lists whose entries hold texts, each taken back by its routine.
    static db_app_action_t actions[2] = {};
    actions[0].action.text1 = text("a1");
    actions[1].action.text3 = text("a3");
    actions[1].kind = 2;
    // The two actions carry their text in different members, text1 and text3, so freeing the list
    // has to look at more than one text per entry.
    static db_app_action_t *action_cell = actions;
    static uint32_t two = 2;
    dbgen::Proc<288>::Back a{};
    a.count = &two;
    a.actions.actions_len = 2;
    a.actions.actions_val = &action_cell;
    db.script_result<288>(a);
    const db_app_rule_t rule = {1, uuid, 2, 3};
    uint32_t count = 0;
    db_app_action_t *found = nullptr;
    DB_CHECK_EQ(0, db_process_find_app_actions(h, 1, &rule, 0x51, 1, &count, &found));
    DB_CHECK(count == 2 && std::string(found[1].action.text3) == "a3");
    DB_CHECK_EQ(0, db_process_free_app_actions(h, count, found));

    static vob_procdef_subr_library_t *lib_cell = libs;
    dbgen::Proc<307>::Back s{};
    s.count = &two;
    s.libraries.libraries_len = 2;
    s.libraries.libraries_val = &lib_cell;
    db.script_result<307>(s);
    vob_procdef_subr_library_t *found_libs = nullptr;
    DB_CHECK_EQ(0, db_process_find_subr_libs(h, &uuid, 1, &count, &found_libs));
    DB_CHECK(count == 2 && std::string(found_libs[0].library) == "lib1");
    DB_CHECK_EQ(0, db_process_free_subr_libs(h, count, found_libs));

    static db_app_rule_t rules[2] = {{1, {}, 2, 3}, {4, {}, 5, 6}};
    static db_app_rule_t *rule_cell = rules;
    // Replies for 308 and 321 are both scripted here from the same two rules; the guide-rule call
    // and the rule call then each get and free a list of their own.
    dbgen::Proc<308>::Back g{};
    g.count = &two;
    g.rules.rules_len = 2;
    g.rules.rules_val = &rule_cell;
    db.script_result<308>(g);
    dbgen::Proc<321>::Back ar{};
    ar.count = &two;
    ar.rules.rules_len = 2;
    ar.rules.rules_val = &rule_cell;
    db.script_result<321>(ar);
    db_app_rule_t *found_rules = nullptr;
    DB_CHECK_EQ(0, db_process_find_app_guide_rules(h, 1, 2, 3, 0, &count, &found_rules));
    DB_CHECK(count == 2 && found_rules[1].kind == 6);
    DB_CHECK_EQ(0, db_process_free_app_guide_rules(h, count, found_rules));
    const db_dbid_t acts[] = {0x21, 0x22};
    const vob_procdef_orig_act_flags_t flags[] = {0, 1};
    // In the request checked below this selector is the run "1 1 1 5 4 6974656D": the number of
    // selectors, the array length, its two numbers, then the text's length 4 and "item" in one
    // word.
    vob_procdef_item_sel_t sel = {1, 5, text("item")};
    DB_CHECK_EQ(0, db_process_find_app_rules(h, 2, acts, flags, 3, 5, 0, 1, &sel, 0x51, 0,
                                             &count, &found_rules));
    DB_CHECK(count == 2 && found_rules[0].first == 1);
    DB_CHECK_EQ(0, db_process_free_app_rules(h, count, found_rules));
    // The selector travels with its text.
    DB_CHECK(dbtest::words_of(db.requests_of(321)[0].args) ==
             full_words("0 1 2 2 21 22 2 0 1 3 5 0 1 1 1 5 4 6974656D 51 0"));

    // A list handed over can be given back even when no cell can be had for it.
    dbrpc::set_cell_alloc(+[](size_t) -> void * { return nullptr; });
    // The allocator set above returns null throughout this find and free, so both must succeed
    // without a new cell.
    db.script_result<307>(s);
    DB_CHECK_EQ(0, db_process_find_subr_libs(h, &uuid, 1, &count, &found_libs));
    DB_CHECK_EQ(0, db_process_free_subr_libs(h, count, found_libs));
    // Takes the failing allocator out before the handle is closed.
    dbrpc::set_cell_alloc(nullptr);
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

TEST_F(DbActTest, ReleaseInformationAndAsIsCalls) {
  const auto r = with_db([](testbed::Vobdb &db) {
    db_db_h_t h = nullptr;
    DB_CHECK_EQ(0, db_open_db("hostA", "/vobs/a", 1, 8, &h));
    db.script_raw(326, bytes_of(full_words("0 1 8 1 1 1 0")));
    vob_feature_level_t level = 0;
    // The 9 makes the third value's 0 visible: the reply has it present with value 0, which is not
    // the same as absent.
    uint32_t flags = 0, third = 9;
    DB_CHECK_EQ(0, db_get_release_info(h, &level, &flags, &third));
    DB_CHECK(level == 8 && flags == 1 && third == 0);
    // Nothing after the prefix.
    DB_CHECK(dbtest::words_of(db.requests_of(326)[0].args) == full_words("0 1"));
    // 261 goes to the server even for one activity; 259's time comes back as one int.
    db.script_raw(261, bytes_of(full_words("0 1 1")));
    tbs_boolean_t anc = 0;
    DB_CHECK_EQ(0, db_activity_is_anc_activity(h, 0x21, 0x21, &anc));
    DB_CHECK(anc == 1 && db.count(261) == 1);
    db.script_raw(259, bytes_of(full_words("0 1 5F000002")));
    time_t t = 0;
    DB_CHECK_EQ(0, db_activity_touch(h, 0x21, &t));
    DB_CHECK(t == 0x5F000002);
    db.script_status(275, 0);
    DB_CHECK_EQ(0, db_activity_set_dtsm(h, 0x21, 0x5F000003));
    DB_CHECK(dbtest::words_of(db.requests_of(275)[0].args) == full_words("0 1 21 5F000003"));
    // A procedure nobody scripted is unknown to the stand-in: 12.
    vob_wkobj_t wk = 0;
    // 12 comes back as the call's own status, and the handle can still be closed normally
    // afterwards.
    DB_CHECK_EQ(12, db_obj_get_wkobj_type(h, 4, &wk));
    db_close_db(h);
    return 0;
  });
  EXPECT_EQ(0, r.status) << r.err;
}

}  // namespace
