// The sessions of operations on any object, chosen by its meta-type: elements, versions and
// branches with their element and branch types, type objects with the types their trigger
// types name, the texts of protection and mastership, the rolemap builder, the attachment of
// trigger types and the creation, redefinition and renaming of types.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_check.h"
#include "trig_fixture.h"
#include "vob/session/map_cache_vob.h"

namespace {
namespace trig_obj_test {

using namespace vob::trig;
using ::testing::HasSubstr;
using trigtest::TrType;
using trigtest::TrigTest;
using vobtest::Servers;

// An empty value takes a variable out of the environment: both read as "".
std::string ev(const char *name) {
  const char *v = getenv(name);
  return v != nullptr ? v : "";
}

// The names of the session's candidates still enabled, in order.
std::vector<std::string> firing(const trig_session_t *s) {
  std::vector<std::string> out;
  // A candidate that was filtered out stays in the array with kind 0, so trtype_count alone does
  // not say how many fire. Names and infos share one index. A null session gives an empty list, so
  // callers may pass whatever the build returned.
  for (int32_t i = 0; s != nullptr && i < s->trtype_count; ++i)
    if (s->trtype_infos[i].kind != 0) out.push_back(s->trtype_names[i]);
  return out;
}

// Most tests here never fire anything: they build a session, read its enabled candidates and the
// environment, and end it. The environment is shared by all builds of a test, so the order of the
// calls is part of what is checked.
class ObjSessions : public TrigTest {
 protected:
  // Returns the description by value without creating anything, so a test can still change fields
  // such as all or actions before handing it to trtype().
  static TrType watching(const std::string &name, std::vector<int> ops, int32_t obj_kind,
                         std::vector<std::pair<int32_t, db_dbid_t>> restrictions = {}) {
    TrType tt;
    tt.name = name;
    tt.ops = std::move(ops);
    tt.obj_kind = obj_kind;
    // A harmless action that succeeds. Tests that need a refusal replace it with exec(1).
    tt.actions = {{1, "\"/bin/true\""}};
    tt.restrictions = std::move(restrictions);
    return tt;
  }
};

// Objects that are neither elements, versions, branches, types nor project-model objects get
// no session; an object whose meta-type cannot be read is 1001.
TEST_F(ObjSessions, DispatchWithoutSession) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t slink = 0, hlink = 0, pool = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      slink = f.slink("target");
      // object() takes the bare meta-type number. The same 10 and 12 appear as restriction keys of
      // the type trigger type below.
      hlink = f.object(10);
      pool = f.object(12);
    }
    // An all-element trigger type and a type trigger type, both watching chevent.
    TrType all = watching("all", {44}, 2);
    // With all set the type applies to every element without being attached to one, so the null
    // sessions below cannot be put down to having no trigger type that watches the operation.
    all.all = 1;
    trtype(s, all, 0);
    // This one names the meta-types of the objects under test with 0, meaning every object of that
    // key. Even so they get no session, because the object's meta-type is decided on before any
    // restriction counts.
    trtype(s, watching("types", {44}, 1, {{1, 0}, {7, 0}, {10, 0}, {12, 0}}), 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    tbs_dbid_t vob_obj = 0;
    CHILD_CHECK_EQ(map_get_wk_obj(o.h, 1, &vob_obj), 0);
    objtest::Record rec;
    struct Case {
      const char *what;
      tbs_dbid_t obj;
      tbs_status_t want;
    };
    const Case cases[] = {
        {"symbolic link", slink, 0}, {"hyperlink", hlink, 0}, {"pool", pool, 0},
        {"VOB object", vob_obj, 0},  {"no such object", 0xFFFF, TBS_ST_ERROR},
    };
    for (const Case &c : cases) {
      // A pointer value that is never dereferenced. Starting from non-null proves that the call
      // itself clears the result, on success as well as on error.
      trig_session_t *session = reinterpret_cast<trig_session_t *>(1);
      CHILD_CHECK_EQ(trig_chevent(o.h, c.obj, "", &rec.info, &session), c.want);
      CHILD_CHECK(session == nullptr);
    }
    // The element itself does have one: the dispatch is what refused the others.
    trig_session_t *session = nullptr;
    // The pointer is a fresh one, and the operation is the same as in the table. Only the object
    // differs.
    CHILD_CHECK_EQ(trig_chevent(o.h, t.element, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Elements, versions and branches: the element's trigger types, kept by element and branch
// type, with the variables of the object's kind.
TEST_F(ObjSessions, ElementObjects) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s, "text_file", 3);
    db_dbid_t other = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      other = f.type(13, "binary");
    }
    // All three types watch the same operation on the same element and differ in one point each:
    // "mine" names the element's type, "elsewhere" names another, and "typekind" is a type trigger
    // type with no business on an element. Only the first may stay enabled.
    const db_dbid_t mine = trtype(s, watching("mine", {8}, 2, {{13, t.eltype}}), t.element);
    const db_dbid_t elsewhere =
        trtype(s, watching("elsewhere", {8}, 2, {{13, other}}), t.element);
    const db_dbid_t type_kind = trtype(s, watching("typekind", {8}, 1), t.element);
    (void)mine;
    (void)elsewhere;
    (void)type_kind;
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    struct Case {
      const char *what;
      tbs_dbid_t obj;
      const char *mtype, *id_str, *brtype;
    };
    // The order matters. The version comes first and sets ID_STR and BRTYPE, so the element after
    // it can read "" only if its own build clears them. The branch then has to set them again,
    // with "\main" in place of "\main\1".
    const Case cases[] = {
        {"version", t.versions[1], "version", "\\main\\1", "main"},
        {"element", t.element, "file element", "", ""},
        {"branch", t.main, "branch", "\\main", "main"},
    };
    for (const Case &c : cases) {
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_lock(o.h, c.obj, "", &rec.info, &session), 0);
      CHILD_CHECK(session != nullptr);
      // The other two candidates may still be in the session, but disabled. firing() leaves them
      // out.
      CHILD_CHECK(firing(session) == std::vector<std::string>{"mine"});
      CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "lock");
      CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), c.mtype);
      CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "text_file");
      CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), c.id_str);
      // Without a branch the variable is not set by this build: the update clears it.
      CHILD_CHECK_EQ(ev("QUILLON_BRTYPE"), c.brtype);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    // Restricted only to another element type: no session.
    {
      auto g = s.db.lock();
      // Changed in place while the client is connected, so the next build must read the
      // restriction afresh. With "mine" now naming "binary" no candidate is left, and the result
      // is a null session rather than one whose candidates are all disabled. The block ends the
      // lock before the client call.
      s.vob->types.trtypes[mine].restrictions = {{13, other}};
    }
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_lock(o.h, t.versions[1], "", &rec.info, &session), 0);
    CHILD_CHECK(session == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Protection texts: each slot given or empty; a text that does not fit is refused before any
// variable is touched.
TEST_F(ObjSessions, ProtectTexts) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    trtype(s, watching("p", {30}, 2), t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // Leftovers that the build must overwrite. Without them an owner slot that was simply skipped
    // would also read as "".
    setenv("QUILLON_CHOWN", "stale", 1);
    setenv("QUILLON_CHMOD", "stale", 1);
    // The owner is null and the mode is an empty string: both must come out as an empty variable,
    // while the group in between is kept.
    CHILD_CHECK_EQ(trig_protect(o.h, t.element, nullptr, "staff", "", "", &rec.info, &session),
                   0);
    CHILD_CHECK(session != nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_CHOWN"), "");
    CHILD_CHECK_EQ(ev("QUILLON_CHGRP"), "staff");
    CHILD_CHECK_EQ(ev("QUILLON_CHMOD"), "");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The two sides of the limit: 255 characters go through whole and 256 are refused.
    const std::string fits(255, 'o'), too_long(256, 'o');
    CHILD_CHECK_EQ(trig_protect(o.h, t.element, fits.c_str(), "g", "0644", "", &rec.info,
                                &session),
                   0);
    CHILD_CHECK_EQ(ev("QUILLON_CHOWN"), fits);
    CHILD_CHECK_EQ(ev("QUILLON_CHMOD"), "0644");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // Set after the previous session was ended, since ending it would clear the variable. If the
    // refused call had begun to set its variables, this text would be gone.
    setenv("QUILLON_OP_KIND", "untouched", 1);
    CHILD_CHECK_EQ(trig_protect(o.h, t.element, too_long.c_str(), "g", "0644", "", &rec.info,
                                &session),
                   TBS_ST_ENAMETOOLONG);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "untouched");
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("String buffer too small."));
}

// Mastership: where the replicas of FREPLICA and TREPLICA come from.
TEST_F(ObjSessions, MastershipReplicas) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      const db_dbid_t a = f.replica("A");
      const db_dbid_t c = f.replica("C");
      f.replica("B");
      // The branch is mastered by A and its branch type by C, while B masters neither. With three
      // different replicas, each expected name can have come from one source only.
      s.vob->modify(t.main, [&](vobdb::Object &b) { b.master = a; }, true);
      s.vob->modify(t.brtype, [&](vobdb::Object &b) { b.master = c; }, true);
    }
    // One trigger type watches both the change and the request of mastership, so the calls below
    // differ only in how the replicas are filled in.
    trtype(s, watching("m", {49, 111}, 2), t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    struct Case {
      const char *what;
      int instances;
      const char *from, *to;
    };
    // With instances clear, the branch moves from its present master A to the named B. With
    // instances set, the named B becomes the source and the target is C, the master of the branch
    // type. The replica argument therefore changes sides with the flag.
    const Case cases[] = {
        {"branch, instances clear", 0, "A", "B"},
        {"branch, instances set", 1, "B", "C"},
    };
    for (const Case &c : cases) {
      trig_session_t *session = nullptr;
      CHILD_CHECK_EQ(trig_chmaster(o.h, t.main, "B", c.instances, "", &rec.info, &session), 0);
      CHILD_CHECK(session != nullptr);
      CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "chmaster");
      CHILD_CHECK_EQ(ev("QUILLON_FREPLICA"), c.from);
      CHILD_CHECK_EQ(ev("QUILLON_TREPLICA"), c.to);
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    trig_session_t *session = nullptr;
    // The first name is the target and the second the source, both given by the caller: "B", "A"
    // gives TREPLICA B and FREPLICA A. No master is looked up to fill them.
    CHILD_CHECK_EQ(trig_reqmaster(o.h, t.main, "B", "A", "", &rec.info, &session), 0);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "reqmaster");
    CHILD_CHECK_EQ(ev("QUILLON_FREPLICA"), "A");
    CHILD_CHECK_EQ(ev("QUILLON_TREPLICA"), "B");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // A replica name is required.
    CHILD_CHECK_EQ(trig_chmaster(o.h, t.main, nullptr, 0, "", &rec.info, &session),
                   TBS_ST_EINVAL);
    CHILD_CHECK_EQ(trig_reqmaster(o.h, t.main, "B", nullptr, "", &rec.info, &session),
                   TBS_ST_EINVAL);
    CHILD_CHECK(session == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(event_log(), HasSubstr("Invalid input arguments to \"trig_chmaster\""));
}

// Type objects: only type trigger types that name the type or every type of its meta-type.
TEST_F(ObjSessions, TypeObjects) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t lbtype = 0, other = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      lbtype = f.type(20, "L");
      other = f.type(20, "OTHER");
    }
    // All five trigger types watch the same three operations, so what separates them is the
    // restriction or the kind: the type itself, every label type, another label type, a branch
    // type, and an element trigger type.
    trtype(s, watching("names_L", {35, 7, 8}, 1, {{20, lbtype}}), 0);
    trtype(s, watching("all_labels", {35, 7, 8}, 1, {{20, 0}}), 0);
    trtype(s, watching("other_label", {35, 7, 8}, 1, {{20, other}}), 0);
    trtype(s, watching("a_brtype", {35, 7, 8}, 1, {{14, t.brtype}}), 0);
    TrType elem = watching("element_kind", {35, 7, 8}, 2, {{20, 0}});
    // An element trigger type for all elements that even names every label type. It must still be
    // kept out, because its kind is the wrong one for a type object.
    elem.all = 1;
    trtype(s, elem, 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    // The order is that in which the types were created, and firing() is compared as a list, so a
    // change in candidate order fails as well.
    const std::vector<std::string> both = {"names_L", "all_labels"};
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_modtype(o.h, lbtype, "", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == both);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "modtype");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "label type");
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "L");
    // A modification has no new name. The rename below sets this variable, so the two calls
    // together show that it belongs to the rename only.
    CHILD_CHECK_EQ(ev("QUILLON_NEW_TYPE"), "");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // Building the session renames nothing. The triggers see the type as it stands, LBTYPE "L",
    // and the intended name beside it in NEW_TYPE.
    CHILD_CHECK_EQ(trig_rntype(o.h, lbtype, "", "L2", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == both);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "rntype");
    CHILD_CHECK_EQ(ev("QUILLON_NEW_TYPE"), "L2");
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "L");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // Locking a label type goes through the dispatch to the same filter.
    CHILD_CHECK_EQ(trig_lock(o.h, lbtype, "", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == both);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A forced removal of a trigger type by its owner: an action's refusal does not stop it.
TEST_F(ObjSessions, ForcedRemovalOfTriggerType) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    // The trigger type to be removed. Its own operation plays no part here: it is only the object
    // of the removal, while "refusing" is what reacts to it.
    TrType target = watching("target", {10}, 2);
    const db_dbid_t y = trtype(s, target, 0);
    // The pair {17, 0} stands for every trigger type, so the removal of "target" is covered
    // without naming it.
    TrType refusing = watching("refusing", {6}, 1, {{17, 0}});
    // exec(1) makes the action fail, where exec(0) elsewhere lets the operation go on.
    refusing.actions = {{1, exec(1)}};
    trtype(s, refusing, 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // Without force the refusal stands.
    CHILD_CHECK_EQ(trig_rmtype(o.h, y, 0, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr && session->continue_on_error == 0);
    CHILD_CHECK_EQ(ev("QUILLON_TRTYPE"), "target");
    // The action's failure becomes the result of the firing. The session still exists after it and
    // must be ended by the caller.
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), TBS_ST_ERROR);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The same removal with force set. The action fails again, but continue_on_error is now 1 and
    // the firing reports 0. The flag is fixed when the session is built, so force has to be known
    // at that point.
    CHILD_CHECK_EQ(trig_rmtype(o.h, y, 1, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr && session->continue_on_error == 1);
    CHILD_CHECK_EQ(trig_fire_pre_triggers(o.h, &session), 0);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A forced removal of a trigger type asked by someone who is neither the VOB's owner nor
// privileged is refused before a session exists; unforced, the same caller gets one.
TEST_F(ObjSessions, ForcedRemovalByOtherUserRefused) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    const db_dbid_t y = trtype(s, watching("target", {10}, 2), 0);
    trtype(s, watching("watcher", {6}, 1, {{17, 0}}), 0);
    // The connection is put together by hand instead of through open(), because the server must be
    // one for which the caller is not the owner. The mapper and server are kept in o, which lives
    // until the end of the body.
    Open o;
    o.mapper = mapper_on_a();
    o.server = owned_server(false);
    CHILD_CHECK(o.mapper != nullptr && o.server != nullptr);
    o.h = register_a(s, 1, vobtest::kMount);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // Stays as it is only if the refusal comes before any variable of the removal is set.
    setenv("QUILLON_TRTYPE", "untouched", 1);
    CHILD_CHECK_EQ(trig_rmtype(o.h, y, 1, "", &rec.info, &session), TBS_ST_EPERM);
    CHILD_CHECK(session == nullptr);
    CHILD_CHECK_EQ(ev("QUILLON_TRTYPE"), "untouched");
    // Same caller, same trigger type and same watcher as above. Only the force flag differs, so it
    // is force that needs the ownership and not the removal session as such.
    CHILD_CHECK_EQ(trig_rmtype(o.h, y, 0, "", &rec.info, &session), 0);
    CHILD_CHECK(session != nullptr && session->continue_on_error == 0);
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Type creation consults the VOB object's trigger types that name the whole kind.
TEST_F(ObjSessions, TypeCreation) {
  const auto r = with_vob([&](Servers &s) {
    tree(s);
    // A type that is about to be created has no dbid yet, so only a restriction with 0 can cover
    // it. For label types that leaves "all_labels": "no_key_20" has another key, and "one_label"
    // names the single dbid 77.
    trtype(s, watching("all_labels", {5}, 1, {{20, 0}}), 0);
    trtype(s, watching("no_key_20", {5}, 1, {{13, 0}}), 0);
    trtype(s, watching("one_label", {5}, 1, {{20, 77}}), 0);
    // Policies are watched through an operation number of their own, 123 instead of 5. A trigger
    // type that lists only 5 does not see them, even with the key {43, 0}.
    trtype(s, watching("policies", {123}, 1, {{43, 0}}), 0);
    trtype(s, watching("activity_types", {5}, 1, {{27, 0}}), 0);
    trtype(s, watching("branch_types", {5}, 1, {{14, 0}}), 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // The name variable follows from the meta-type: a label type fills LBTYPE, a policy POLICY and
    // a branch type BRTYPE, each with the name of the type to be created.
    CHILD_CHECK_EQ(trig_mktype(o.h, "NEW", 20, "", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == std::vector<std::string>{"all_labels"});
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "mktype");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "label type");
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "NEW");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // An activity type has no name variable (LBTYPE of the build before is cleared): the
    // message, and the session all the same.
    CHILD_CHECK_EQ(trig_mktype(o.h, "review", 27, "", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == std::vector<std::string>{"activity_types"});
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "activity type");
    CHILD_CHECK_EQ(ev("QUILLON_LBTYPE"), "");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The same entry point as for label types, but the triggers see "mkpolicy" as the operation.
    CHILD_CHECK_EQ(trig_mktype(o.h, "P", 43, "", &rec.info, &session), 0);
    CHILD_CHECK(firing(session) == std::vector<std::string>{"policies"});
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "mkpolicy");
    CHILD_CHECK_EQ(ev("QUILLON_POLICY"), "P");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // The extra 12 is the operation on whose behalf the type is created. The triggers see it by
    // name, as "mkbranch" in POP_KIND.
    CHILD_CHECK_EQ(trig_mktype_with_pop(o.h, "dev", 14, "", &rec.info, 12, &session), 0);
    CHILD_CHECK(firing(session) == std::vector<std::string>{"branch_types"});
    CHILD_CHECK_EQ(ev("QUILLON_BRTYPE"), "dev");
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "mkbranch");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    // An ordinary creation straight after the one with a parent operation: POP_KIND must not carry
    // over.
    CHILD_CHECK_EQ(trig_mktype(o.h, "dev2", 14, "", &rec.info, &session), 0);
    CHILD_CHECK_EQ(ev("QUILLON_POP_KIND"), "");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The message comes from the activity type. The call had returned 0 with a session, so the log
  // is the only trace of it.
  EXPECT_THAT(event_log(), HasSubstr("Unknown mtype \"27\""));
}

// Attaching a trigger type: its name, ATTACH by list, the element-type filter.
TEST_F(ObjSessions, Attachment) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t other = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      other = f.type(13, "binary");
    }
    // The trigger type that gets attached to the element. It must exist for its name to be read
    // into TRTYPE, but is itself on no object, so "watcher" is the only candidate.
    const db_dbid_t g = trtype(s, watching("attached", {10}, 2), 0);
    // Watches both attaching and removing, and is restricted to the element's own type. That
    // restriction is turned round at the end of the test.
    const db_dbid_t watcher =
        trtype(s, watching("watcher", {22, 26}, 2, {{13, t.eltype}}), t.element);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    // A session is built for either value. The argument only shows up in ATTACH, as "0" or "1",
    // and does not decide whether the triggers run.
    for (int attach : {0, 1}) {
      CHILD_CHECK_EQ(trig_mktrigger(o.h, t.element, attach, g, "", &rec.info, &session), 0);
      CHILD_CHECK(session != nullptr);
      CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "mktrigger");
      CHILD_CHECK_EQ(ev("QUILLON_TRTYPE"), "attached");
      CHILD_CHECK_EQ(ev("QUILLON_ELTYPE"), "text_file");
      CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "trigger type");
      CHILD_CHECK_EQ(ev("QUILLON_ATTACH"), attach ? "1" : "0");
      CHILD_CHECK_EQ(trig_end_session(&session), 0);
    }
    CHILD_CHECK_EQ(trig_rmtrigger(o.h, t.element, 1, g, "", &rec.info, &session), 0);
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "rmtrigger");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    {
      auto lk = s.db.lock();
      // Now the watcher names "binary" while the element is a "text_file". The call that follows
      // repeats the one made with attach 1 above, so its null session can only come from the
      // element-type filter.
      s.vob->types.trtypes[watcher].restrictions = {{13, other}};
    }
    CHILD_CHECK_EQ(trig_mktrigger(o.h, t.element, 1, g, "", &rec.info, &session), 0);
    CHILD_CHECK(session == nullptr);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// Rolemaps: every element trigger type on an element; on a policy only the type trigger types
// that name it or every policy.
TEST_F(ObjSessions, Rolemaps) {
  const auto r = with_vob([&](Servers &s) {
    const trigtest::Tree t = tree(s);
    db_dbid_t other = 0, policy = 0, policy2 = 0, rolemap = 0;
    {
      auto g = s.db.lock();
      vobdb::Fixture f(*s.vob);
      other = f.type(13, "binary");
      policy = f.type(43, "P");
      policy2 = f.type(43, "P2");
      // Names of protected objects are read under their ACLs: the default role map grants.
      rolemap = f.default_grant(0x2000, {43, 44}, "RM");
    }
    // Names "binary" although the element is a "text_file". It is nevertheless expected to be
    // enabled: setting a rolemap does not filter by element type, unlike locking or attaching.
    trtype(s, watching("restricted", {127}, 2, {{13, other}}), t.element);
    trtype(s, watching("plain", {127}, 2), t.element);
    trtype(s, watching("names_P", {127}, 1, {{43, policy}}), 0);
    trtype(s, watching("all_policies", {127}, 1, {{43, 0}}), 0);
    trtype(s, watching("names_P2", {127}, 1, {{43, policy2}}), 0);
    // A type trigger type without restrictions does not stand for every policy. That has to be
    // said with {43, 0}, as "all_policies" does.
    trtype(s, watching("unrestricted", {127}, 1), 0);
    Open o = open(s);
    CHILD_CHECK(o.h != nullptr);
    objtest::Record rec;
    trig_session_t *session = nullptr;
    CHILD_CHECK_EQ(trig_setrolemap(o.h, t.element, rolemap, "", &rec.info, &session), 0);
    CHILD_CHECK((firing(session) == std::vector<std::string>{"restricted", "plain"}));
    CHILD_CHECK_EQ(ev("QUILLON_OP_KIND"), "setrolemap");
    // An element gives no identifier here, whereas the policy below puts its name, "P", into the
    // same variable.
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "file element");
    CHILD_CHECK_EQ(ev("QUILLON_ROLEMAP"), "RM");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    CHILD_CHECK_EQ(trig_setrolemap(o.h, policy, rolemap, "", &rec.info, &session), 0);
    // "names_P2" watches the same operation but names the other policy, and "unrestricted" names
    // none, so both drop out.
    CHILD_CHECK((firing(session) == std::vector<std::string>{"names_P", "all_policies"}));
    CHILD_CHECK_EQ(ev("QUILLON_ID_STR"), "P");
    CHILD_CHECK_EQ(ev("QUILLON_MTYPE"), "policy");
    CHILD_CHECK_EQ(trig_end_session(&session), 0);
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The project-model object match, record by record.
TEST(SfmObjMatch, Restrictions) {
  struct Case {
    const char *what;
    vob_objsel_kind_t kind;
    int32_t level;
    vob_trtype_restriction_t restriction;
    int32_t trigger_kind;
    int want;
  };
  // An arbitrary dbid that differs from every marker value in the table, so a marker row matches
  // by its marker and not by the object.
  constexpr tbs_dbid_t kObj = 500;
  // The first number is the object's kind and the one in braces a restriction key, and the two are
  // numbered differently: 36 is a stream as a kind but belongs to folders as a key, and 39 is a
  // baseline as a kind but belongs to streams as a key. {28 + 10, 34} is key 38. The rows at
  // levels 6 and 7 show the key for one given stream changing from 28 to 39, each being ignored at
  // the other level.
  const Case cases[] = {
      {"folder marker on a folder", 34, 8, {36, 55}, 1, 1},
      {"folder marker on a stream", 36, 8, {36, 55}, 1, 0},
      {"stream marker on a stream", 36, 8, {39, 57}, 1, 1},
      {"activity marker", 18, 7, {28 + 10, 34}, 1, 1},
      {"project marker", 35, 7, {37, 56}, 1, 1},
      {"component marker", 38, 7, {35, 61}, 1, 1},
      {"every baseline", 39, 7, {41, 0}, 1, 1},
      {"null on a stream key", 36, 7, {39, 0}, 1, 0},
      {"the object itself", 36, 7, {39, kObj}, 1, 1},
      {"another object", 36, 7, {39, kObj + 1}, 1, 0},
      {"key 28 at level 6", 36, 6, {28, kObj}, 1, 1},
      {"key 28 at level 7", 36, 7, {28, kObj}, 1, 0},
      {"key 39 at level 6", 36, 6, {39, kObj}, 1, 0},
      {"older baseline key, every baseline", 39, 8, {33, 0}, 1, 1},
      {"older baseline key, this one", 39, 8, {33, kObj}, 1, 1},
      {"older baseline key on a stream", 36, 8, {33, 0}, 1, 0},
      {"disabled candidate", 34, 8, {36, 55}, 0, 0},
  };
  for (const Case &c : cases) {
    vob_trtype_info_t info{};
    // The table is const while the info takes a plain pointer, so each row works on a copy. It
    // lives as long as the call that reads it.
    vob_trtype_restriction_t r = c.restriction;
    info.kind = c.trigger_kind;
    // One restriction per row, so each result is the verdict on that single pair. The last row
    // repeats the first with kind 0 and turns 1 into 0: a disabled candidate never matches.
    info.restriction_count = 1;
    info.restrictions = &r;
    // The match is called directly, with no VOB or session behind it. EXPECT lets the remaining
    // rows run after a mismatch, and the row's text says which one failed.
    EXPECT_EQ(trig_sfm_obj_match(c.kind, nullptr, &info, kObj, c.level), c.want) << c.what;
  }
}

}  // namespace trig_obj_test
}  // namespace
