// Domains through the real client against the database stand-in: ids unique byte for byte on
// creation and update, the id read into an area or as the client's copy, the caller's domain
// with its memo, removal with its destroy event, received creations, and the traced kind
// check both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "tbs/tbs_ident.h"
#include "vob/access/domain.h"
#include "vob/access/role.h"
#include "vob/session/map_db.h"

namespace {
namespace domain_test {

using ::testing::HasSubstr;
using ::testing::Not;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kMtypeDomain = 34;
constexpr vob_mtype_t kMtypeUser = 32;

class Domain : public NamedWriteTest {
 protected:
  // The stored id of `domain`, as the stand-in holds it ("-" for none).
  static std::string stored_id(Servers &s, db_dbid_t domain) {
    auto g = s.db.lock();
    const auto it = s.vob->domain_ids.find(domain);
    return it == s.vob->domain_ids.end() ? "-" : it->second;
  }
};

// Ids are unique within the VOB, compared byte for byte: a second domain with a held id and
// an update to an id already held (its own included) are refused before anything is written;
// an id differing in case is another id.  The entries by level.
TEST_F(Domain, IdsUniqueOnCreateAndUpdate) {
  for (const vob_feature_level_t level : {1, 8}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = level;
      vobh_t h = open(s, how);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t home = 0, other = 0, again = 99;
      CHILD_CHECK_EQ(domain_create(h, "Home", "S-1-5-21-7", &ev, nullptr, &home), 0);
      CHILD_CHECK_EQ(stored_id(s, home), std::string("S-1-5-21-7"));
      const vobdb::Object *o = find(s, home);
      CHILD_CHECK(o != nullptr && o->mtype == kMtypeDomain && o->name == "Home");
      CHILD_CHECK(owned_by(*o, 5000, 6000));
      const uint64_t before = [&] {
        auto g = s.db.lock();
        return s.vob->digest();
      }();
      std::fprintf(stderr, "[dup create]\n");
      CHILD_CHECK_EQ(domain_create(h, "Again", "S-1-5-21-7", &ev, nullptr, &again),
                     TBS_ST_ERROR);
      CHILD_CHECK_EQ(again, 0);
      {
        auto g = s.db.lock();
        CHILD_CHECK_EQ(s.vob->digest(), before);
      }
      CHILD_CHECK_EQ(domain_create(h, "Other", "s-1-5-21-7", &ev, nullptr, &other), 0);
      std::fprintf(stderr, "[own id]\n");
      CHILD_CHECK_EQ(domain_update(h, other, "s-1-5-21-7", &ev, nullptr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(domain_update(h, other, "S-1-5-21-7", &ev, nullptr), TBS_ST_ERROR);
      CHILD_CHECK_EQ(stored_id(s, other), std::string("s-1-5-21-7"));
      CHILD_CHECK_EQ(domain_update(h, other, "S-1-5-21-8", &ev, nullptr), 0);
      CHILD_CHECK_EQ(stored_id(s, other), std::string("S-1-5-21-8"));
      const auto events = events_on(s, other);
      CHILD_CHECK(!events.empty());
      CHILD_CHECK_EQ(events.back().kind, 6);
      CHILD_CHECK_EQ(events.back().op, 67);
      CHILD_CHECK_EQ(events.back().comment, std::string("Changed properties of domain."));
      const int32_t made = level >= 2 ? 152 : 100;
      CHILD_CHECK(ops(s) == (std::vector<int32_t>{made, made, 101}));
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[dup create]\nnoname: Error: Domain \"Home\" already has "
                                 "domain id \"S-1-5-21-7\"."));
    EXPECT_THAT(r.err, HasSubstr("[own id]\nnoname: Error: Domain \"Other\" already has domain "
                                 "id \"s-1-5-21-7\"."));
  }
}

// The id into an area, and as the client's own copy that domain_free_info releases (the
// sanitizers see what is not).  A missing argument is refused.
TEST_F(Domain, IdReadIntoAreaOrAsClientCopy) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(domain_create(h, "Home", "S-1-5-21-7", &ev, nullptr, &d), 0);
    (void)event_info_free(nullptr, &ev);
    stg_area_t area = stg_create_area(256);
    vob_domain_info_t in_area = nullptr;
    CHILD_CHECK_EQ(domain_get_info(h, d, area, &in_area), 0);
    CHILD_CHECK(in_area != nullptr && std::string(in_area) == "S-1-5-21-7");
    stg_delete_area(&area);
    vob_domain_info_t copy = nullptr;
    CHILD_CHECK_EQ(domain_get_info(h, d, STG_AREA_HEAP, &copy), 0);
    CHILD_CHECK(copy != nullptr && std::string(copy) == "S-1-5-21-7");
    CHILD_CHECK_EQ(domain_free_info(h, &copy), 0);
    CHILD_CHECK_EQ(domain_get_info(h, d, STG_AREA_HEAP, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(domain_get_info(h, 0, STG_AREA_HEAP, &copy), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(domain_free_info(h, nullptr), TBS_ST_EINVAL);
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The caller's domain: not found, quietly or with both messages; found, and then remembered
// (no id is read again); refused inside a transaction.
TEST_F(Domain, CallersDomain) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    const char *mine = nullptr;
    CHILD_CHECK_EQ(tbs_get_my_domain_id(&mine), 0);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t decoy = 0, d = 77;
    // Another domain, whose id differs from the caller's only in case.
    std::string unlike = mine;
    for (char &c : unlike) c = char(std::islower(c) ? std::toupper(c) : std::tolower(c));
    if (unlike == mine) unlike += "-x";
    CHILD_CHECK_EQ(domain_create(h, "Decoy", unlike.c_str(), &ev, nullptr, &decoy), 0);
    std::fprintf(stderr, "[quiet]\n");
    CHILD_CHECK_EQ(domain_lookup_curr(h, 1, &d), TBS_ST_NOT_FOUND);
    std::fprintf(stderr, "[loud]\n");
    CHILD_CHECK_EQ(domain_lookup_curr(h, 0, &d), TBS_ST_ERROR);
    std::fprintf(stderr, "[found]\n");
    tbs_dbid_t home = 0;
    CHILD_CHECK_EQ(domain_create(h, "Home", mine, &ev, nullptr, &home), 0);
    CHILD_CHECK_EQ(domain_lookup_curr(h, 0, &d), 0);
    CHILD_CHECK_EQ(d, home);
    const size_t reads = s.db.count(270);
    d = 0;
    CHILD_CHECK_EQ(domain_lookup_curr(h, 0, &d), 0);
    CHILD_CHECK_EQ(d, home);
    CHILD_CHECK_EQ(s.db.count(270), reads);
    db_db_h_t dbh = nullptr;
    CHILD_CHECK_EQ(map_db_start_trans(h, MAP_DB_AREA_VOB, MAP_DB_INTENT_READ, &dbh), 0);
    CHILD_CHECK_EQ(domain_lookup_curr(h, 0, &d), TBS_ST_ERROR);
    CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
    // The lookup by id itself: exact bytes only.
    tbs_dbid_t by_id = 0;
    CHILD_CHECK_EQ(domain_lookup_id(h, unlike.c_str(), 1, &by_id), 0);
    CHILD_CHECK_EQ(by_id, decoy);
    CHILD_CHECK_EQ(domain_lookup_id(h, "", 1, &by_id), TBS_ST_EINVAL);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string quiet = r.err.substr(r.err.find("[quiet]"), r.err.find("[loud]") -
                                                                    r.err.find("[quiet]"));
  EXPECT_EQ(quiet, "[quiet]\n");
  EXPECT_THAT(r.err, HasSubstr("[loud]\nnoname: Error: Domain with id \""));
  EXPECT_THAT(r.err, HasSubstr("\" not found.\nnoname: Error: Unable to get domain object for "
                               "current domain.\n[found]"));
  EXPECT_THAT(event_log(), HasSubstr("Can't perform operation \"domain_lookup_curr\" while "
                                     "transaction in progress."));
}

// Removal: allowed while a user names the domain; the destroy event on the VOB object with
// the domain's selector; the removal entry.
TEST_F(Domain, DeletionWhileUsersNameIt) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = open(s, Vob{});
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(domain_create(h, "Home", "S-1-5-21-7", &ev, nullptr, &d), 0);
    vobdb::Object user;
    user.mtype = kMtypeUser;
    user.name = "pat";
    user.domain = d;
    const db_dbid_t u = [&] {
      auto g = s.db.lock();
      db_dbid_t id = 0;
      s.vob->create(user, &id, true);
      return id;
    }();
    const db_dbid_t vob = vob_object(s);
    CHILD_CHECK_EQ(domain_delete(h, d, &ev, nullptr), 0);
    CHILD_CHECK(find(s, d) == nullptr);
    CHILD_CHECK(find(s, u) != nullptr);
    const auto events = events_on(s, vob);
    CHILD_CHECK(!events.empty());
    CHILD_CHECK_EQ(events.back().kind, 2);
    CHILD_CHECK_EQ(events.back().op, 82);
    CHILD_CHECK(events.back().comment.rfind("Destroyed domain \"", 0) == 0);
    CHILD_CHECK(events.back().comment.find("Home") != std::string::npos);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{152, 125}));
    CHILD_CHECK_EQ(domain_delete(h, 0, &ev, nullptr), TBS_ST_EINVAL);
    (void)event_info_free(nullptr, &ev);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Received creations: the current kind below level 2, an id already held here (refused as a
// new creation is), an entry naming no replica (no master to give), and one applied with the
// entry's replica as master.
TEST_F(Domain, ReplayedCreations) {
  struct Case {
    const char *what;
    vob_feature_level_t level;
    bool held;
    bool no_replica;
    tbs_status_t status;
  };
  const Case cases[] = {
      {"current kind at level 1", 1, false, false, TBS_ST_FEATURE_LEVEL_TOO_LOW},
      {"id held here", 8, true, false, TBS_ST_ERROR},
      {"entry naming no replica", 8, false, true, TBS_ST_ERROR},
      {"applied", 8, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      Vob how;
      how.level = c.level;
      db_dbid_t b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = open(s, how, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      if (c.held) {
        vob_event_info_t ev = record_at(5000);
        tbs_dbid_t mine = 0;
        CHILD_CHECK_EQ(domain_create(h, "Here", "S-1-5-21-9", &ev, nullptr, &mine), 0);
        (void)event_info_free(nullptr, &ev);
      }
      const size_t domains = of_kind(s, kMtypeDomain).size();
      const size_t entries = ops(s).size();
      CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
      vob_oplog_data_t d{};
      d.op = 152;
      d.u.mkdomain.domain_oid = vobtest::oid(902);
      d.u.mkdomain.name_p = const_cast<char *>("There");
      d.u.mkdomain.domain_id_p = const_cast<char *>("S-1-5-21-9");
      objtest::Entry e = received(152, d, c.no_replica ? tbs_oid_t{} : b_oid);
      tbs_dbid_t made = 99;
      CHILD_CHECK_EQ(domain_create(h, nullptr, nullptr, nullptr, &e.ent, &made), c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.status != 0) {
        CHILD_CHECK_EQ(made, 0);
        CHILD_CHECK_EQ(of_kind(s, kMtypeDomain).size(), domains);
        CHILD_CHECK_EQ(ops(s).size(), entries);
        return 0;
      }
      const vobdb::Object *o = find(s, made);
      CHILD_CHECK(o != nullptr && o->name == "There" && o->master == b);
      CHILD_CHECK_EQ(stored_id(s, made), std::string("S-1-5-21-9"));
      CHILD_CHECK(ops(s) == std::vector<int32_t>{152});
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.level == 1) {
      EXPECT_THAT(r.err, HasSubstr("Operation \"v4 domain create\" not valid while VOB feature "
                                   "level is less than 2."));
    }
    if (c.held) {
      EXPECT_THAT(r.err, HasSubstr("Domain \"Here\" already has domain id \"S-1-5-21-9\"."));
    }
    if (c.no_replica) {
      EXPECT_THAT(event_log(), HasSubstr("Unexpected error."));
    }
  }
}

// Received changes: the id and the removal taken from the payloads, the events without
// generated comments, each entry logged as it came.
TEST_F(Domain, ReplayedUpdateAndRemoval) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = open(s, Vob{}, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t d = 0;
    CHILD_CHECK_EQ(domain_create(h, "Home", "S-1-5-21-7", &ev, nullptr, &d), 0);
    (void)event_info_free(nullptr, &ev);
    tbs_oid_t d_oid{};
    {
      auto g = s.db.lock();
      d_oid = s.vob->find(d)->oid;
    }
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t mod{};
    mod.op = 101;
    mod.u.moddomain.domain_oid = d_oid;
    mod.u.moddomain.domain_id_p = const_cast<char *>("S-1-5-21-8");
    objtest::Entry m = received(101, mod, b_oid);
    CHILD_CHECK_EQ(domain_update(h, 0, nullptr, nullptr, &m.ent), 0);
    CHILD_CHECK_EQ(stored_id(s, d), std::string("S-1-5-21-8"));
    CHILD_CHECK_EQ(events_on(s, d).back().op, 67);
    CHILD_CHECK(events_on(s, d).back().comment.empty());
    vob_oplog_data_t rm{};
    rm.op = 125;
    rm.u.rmdomain.domain_oid = d_oid;
    objtest::Entry e = received(125, rm, b_oid);
    CHILD_CHECK_EQ(domain_delete(h, 0, nullptr, &e.ent), 0);
    CHILD_CHECK(find(s, d) == nullptr);
    const auto on_vob = events_on(s, vob_object(s));
    CHILD_CHECK(!on_vob.empty() && on_vob.back().op == 82 && on_vob.back().comment.empty());
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{152, 101, 125}));
    CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The kind check of the reads runs only while "vob/domain" traces at level 1.
TEST_F(Domain, KindCheckOnlyWhileTraced) {
  // Untraced first: the event log keeps what the traced run logs.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced" : "untraced");
    const auto r = with_vob([&](Servers &s) {
      vobh_t h = open(s, Vob{});
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t role = 0;
      CHILD_CHECK_EQ(role_create(h, "NotADomain", &ev, nullptr, &role), 0);
      (void)event_info_free(nullptr, &ev);
      const size_t reads = s.db.count(270);
      namedwtest::tracing("vob/domain", traced);
      vob_domain_info_t id = nullptr;
      const tbs_status_t st = domain_get_info(h, role, STG_AREA_HEAP, &id);
      namedwtest::tracing("vob/domain", false);
      CHILD_CHECK(st != 0);
      CHILD_CHECK(id == nullptr);
      // Traced, the check refuses before the database is asked; untraced the read is sent.
      const bool refused_unsent = st == TBS_ST_ERROR && s.db.count(270) == reads;
      CHILD_CHECK_EQ(refused_unsent, traced);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    if (traced) {
      EXPECT_THAT(event_log(), HasSubstr("Operation \"domain_get_info\" not supported for "
                                         "object of type \"role\"."));
    } else {
      EXPECT_THAT(event_log(), Not(HasSubstr("domain_get_info\" not supported")));
    }
  }
}

}  // namespace domain_test
}  // namespace
