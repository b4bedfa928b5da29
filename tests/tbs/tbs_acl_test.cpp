// ACL records: set, find, remove and compare entries of classic and SID-based ACLs, identity
// validation, role maps and the role walk.
#include "tbs/tbs_acl.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tbs_acl_fixture.h"

namespace {
namespace tbs_acl_test {

using namespace acltest;

// Exercises the entry lists and role maps through their C interface. Most cases build a list or
// map with the fixture's Classic, Sid and Map holders, run one operation on the handle in h, then
// read the stored records back directly. The messages collected meanwhile come out of take(),
// which is compared with the exact expected text, so a stray message fails a case as surely as a
// wrong status. The large-list case instead replays scripts of steps against a simple model and
// compares positions as well as contents.
constexpr const char kErr[] = "noname: Error: ";

// Domain and name are matched without regard to case, so CORP\ann and corp\ANN are one identity. A
// second set overwrites instead of adding: the result is 0x2, not 0x1 | 0x2 = 0x3, and the later
// spelling replaces the stored one.
TEST_F(AclTest, SettingAnIdentityAgainKeepsOneEntryWithTheLaterSetAndSpelling) {
  Classic acl;
  tbs_acl_id_t first = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  tbs_acl_id_t second = cid(TBS_ACL_ID_KIND_USER, "corp", "ANN");
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &first, 0x1), 0);
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &second, 0x2), 0);
  ASSERT_EQ(tbs_acl_num_entries(acl.h), 1);
  // The walk keeps its position in the caller's cursor, which must start at 0. With one entry, the
  // second call on the same cursor gives null, and that marks the end.
  int cursor = 0;
  tbs_acl_ent_t *entry = tbs_acl_next_entry(acl.h, &cursor);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->perms, 0x2u);
  EXPECT_STREQ(entry->id.domain, "corp");
  EXPECT_STREQ(entry->id.name, "ANN");
  EXPECT_EQ(tbs_acl_next_entry(acl.h, &cursor), nullptr);
  EXPECT_EQ(take(), "");
}

// Only the low 27 bits are kept. 0x80000001 loses its top bit silently and is stored as 0x1,
// because something is left. 0x08000000 is the first bit above the kept range, so nothing remains
// and the set is refused.
TEST_F(AclTest, PermissionsAreMaskedToTheStoredBits) {
  struct Case {
    tbs_acl_permission_set_t given;
    tbs_status_t status;
    tbs_acl_permission_set_t stored;
    const char *messages;
  } const kCases[] = {
      {0x0FFFFFFF, 0, 0x07FFFFFF, ""},
      {0x80000001, 0, 0x1, ""},
      {0xF0000000, TBS_ST_EINVAL, 0, "Empty permission set.\n"},
      {0x08000000, TBS_ST_EINVAL, 0, "Empty permission set.\n"},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.given);
    Classic acl;
    Sid sid_acl;
    tbs_acl_id_t id = cid(TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
    tbs_sid_acl_id_t sid = sid_id(TBS_ACL_ID_KIND_EVERYONE, CREDUTL_SID_NOBODY);
    EXPECT_EQ(tbs_acl_set_entry(acl.h, &id, c.given), c.status);
    EXPECT_EQ(tbs_sid_acl_set_entry(sid_acl.h, &sid, c.given), c.status);
    // Both forms are called before the messages are read, and each reports the same refusal, so
    // the expected text appears twice. For an accepted set it is empty twice over.
    std::string expected = c.messages[0] ? std::string(kErr) + c.messages : "";
    EXPECT_EQ(take(), expected + expected);
    tbs_acl_ent_t *entry = tbs_acl_find_entry(acl.h, &id);
    tbs_acl_cooked_ent_t *cooked = tbs_sid_acl_find_entry(sid_acl.h, &sid);
    if (c.status == 0) {
      ASSERT_NE(entry, nullptr);
      ASSERT_NE(cooked, nullptr);
      EXPECT_EQ(entry->perms, c.stored);
      EXPECT_EQ(cooked->perms, c.stored);
    } else {
      // A refused set must leave nothing behind, not even an entry with zero permissions.
      EXPECT_EQ(entry, nullptr);
      EXPECT_EQ(cooked, nullptr);
    }
  }
}

// What an identity needs depends on its kind: users and groups need both texts, a domain only its
// domain, a role only its name, and everyone and the owner user neither. Null and empty count
// alike as missing and give TBS_ST_ERROR. A kind outside the known range, such as 0 or 8, gives
// TBS_ST_EINVAL even when both texts are good.
TEST_F(AclTest, ClassicIdentitiesAreValidated) {
  struct Case {
    tbs_acl_id_kind_t kind;
    const char *domain, *name;
    tbs_status_t status;
    const char *message;
  } const kCases[] = {
      {TBS_ACL_ID_KIND_USER, "CORP", nullptr, TBS_ST_ERROR,
       "ACL identity's name must not be empty.\n"},
      {TBS_ACL_ID_KIND_GROUP, "", "dev", TBS_ST_ERROR,
       "ACL identity's domain must not be empty.\n"},
      {TBS_ACL_ID_KIND_DOMAIN, nullptr, nullptr, TBS_ST_ERROR,
       "ACL identity's domain must not be empty.\n"},
      {TBS_ACL_ID_KIND_ROLE, nullptr, "", TBS_ST_ERROR,
       "ACL identity's name must not be empty.\n"},
      {0, "CORP", "ann", TBS_ST_EINVAL, "Unrecognized ACL identity type (0).\n"},
      {8, "CORP", "ann", TBS_ST_EINVAL, "Unrecognized ACL identity type (8).\n"},
      {TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr, 0, nullptr},
      {TBS_ACL_ID_KIND_OWNER_USER, "junk", "junk", 0, nullptr},
      {TBS_ACL_ID_KIND_DOMAIN, "CORP", "ignored", 0, nullptr},
      {TBS_ACL_ID_KIND_ROLE, nullptr, "builder", 0, nullptr},
  };
  for (const Case &c : kCases) {
    // A null name cannot be appended to a std::string, so the trace label uses a substitute text
    // for it.
    SCOPED_TRACE(std::to_string(c.kind) + (c.name ? c.name : "(null)"));
    Classic acl;
    tbs_acl_id_t id = cid(c.kind, c.domain, c.name);
    EXPECT_EQ(tbs_acl_set_entry(acl.h, &id, 0x1), c.status);
    EXPECT_EQ(take(), c.message ? std::string(kErr) + c.message : "");
    EXPECT_EQ(tbs_acl_num_entries(acl.h), c.status == 0 ? 1 : 0);
  }
}

// Texts that do not matter for a kind are stored as empty strings, not as null: EXPECT_STREQ tells
// the two apart. The domain entry keeps CORP and loses only its name.
TEST_F(AclTest, NormalisationEmptiesTheTextsThatDoNotTellTheKindApart) {
  Classic acl;
  tbs_acl_id_t owner = cid(TBS_ACL_ID_KIND_OWNER_USER, "junk", "junk");
  tbs_acl_id_t dom = cid(TBS_ACL_ID_KIND_DOMAIN, "CORP", "junk");
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &owner, 1), 0);
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &dom, 1), 0);
  EXPECT_STREQ(acl.h->entries[0].id.domain, "");
  EXPECT_STREQ(acl.h->entries[0].id.name, "");
  EXPECT_STREQ(acl.h->entries[1].id.domain, "CORP");
  EXPECT_STREQ(acl.h->entries[1].id.name, "");
}

TEST_F(AclTest, SidEntriesOfOneUserSidAreOneIdentity) {
  Sid acl;
  credutl_sid_t root = unix_sid(0);
  tbs_sid_acl_id_t a = sid_id(TBS_ACL_ID_KIND_USER, root, "X", "first");
  tbs_sid_acl_id_t b = sid_id(TBS_ACL_ID_KIND_USER, root, "Y", "second");
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &a, 0x1), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &b, 0x4), 0);
  ASSERT_EQ(tbs_sid_acl_num_entries(acl.h), 1);
  tbs_acl_cooked_ent_t *entry = tbs_sid_acl_find_entry(acl.h, &a);
  ASSERT_NE(entry, nullptr);
  // The second set found the entry made through the first identity and replaced its permissions:
  // 0x4, not 0x1 | 0x4 = 0x5.
  EXPECT_EQ(entry->perms, 0x4u);
  // The SID alone counts: the texts of users are normalised away.
  EXPECT_STREQ(entry->id.domain, "");
  EXPECT_STREQ(entry->id.name, "");
  tbs_sid_acl_id_t other = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  EXPECT_EQ(tbs_sid_acl_find_entry(acl.h, &other), nullptr);
  // A refused identity gives 1 from the SID-based form.
  tbs_sid_acl_id_t bad = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "", nullptr);
  // A domain is validated by its text in this form too, so the empty domain is refused.
  EXPECT_EQ(tbs_sid_acl_set_entry(acl.h, &bad, 0x1), 1);
  EXPECT_EQ(take(), std::string(kErr) + "ACL identity's domain must not be empty.\n");
}

// Removal does not keep the order of entries, so a position read before a removal may belong to
// another entry afterwards.
TEST_F(AclTest, RemovingMovesTheLastEntryIntoTheHole) {
  Sid acl;
  tbs_sid_acl_id_t ids[4] = {
      sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1)), sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2)),
      sid_id(TBS_ACL_ID_KIND_USER, unix_sid(3)), sid_id(TBS_ACL_ID_KIND_USER, unix_sid(4))};
  // Each entry gets a bit of its own (0x1, 0x2, 0x4, 0x8), so the permissions show which entry
  // sits where. Removing the second leaves 0x1, 0x8, 0x4.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &ids[i], 1u << i), 0);
  ASSERT_EQ(tbs_sid_acl_remove_entry(acl.h, &ids[1]), 0);
  ASSERT_EQ(tbs_sid_acl_num_entries(acl.h), 3);
  EXPECT_EQ(acl.h->cooked->entries[0].perms, 0x1u);
  EXPECT_EQ(acl.h->cooked->entries[1].perms, 0x8u);
  EXPECT_EQ(acl.h->cooked->entries[2].perms, 0x4u);
  EXPECT_EQ(tbs_sid_acl_remove_entry(acl.h, &ids[1]), TBS_ST_NOT_FOUND);

  Classic classic;
  tbs_acl_id_t only = cid(TBS_ACL_ID_KIND_EVERYONE, nullptr, nullptr);
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &only, 1), 0);
  // Here the removed entry is itself the last one, so there is nothing to move and the count
  // simply drops to 0. A further removal then finds nothing.
  EXPECT_EQ(tbs_acl_remove_entry(classic.h, &only), 0);
  EXPECT_EQ(tbs_acl_num_entries(classic.h), 0);
  EXPECT_EQ(tbs_acl_remove_entry(classic.h, &only), TBS_ST_NOT_FOUND);
  EXPECT_EQ(take(), "");
}

// Large ACLs find their entries through an index: every script of sets, removals and
// replacements leaves the entries, their order and their permissions as a search of the
// entries one by one from the first would (the model here), duplicates included.
TEST_F(AclTest, LargeAclsKeepTheOrderAndResultsOfASearchFromTheFirstEntry) {
  enum Op { kSet, kRemove, kReplace };
  struct Step {
    Op op;
    tbs_acl_id_kind_t kind;
    int n;        // the identity: a unix SID, "D<n>" for a domain (case varies), "r<n>"
    uint32_t perms_or_new;  // the permissions of a set, the new number of a replacement
  };
  auto text = [](int n, bool upper) { return std::string(upper ? "D" : "d") + std::to_string(n); };
  // Builds the identity that a step's kind and number stand for. Domain and role texts go into the
  // caller's string, because the identity is made from its c_str(): that string must outlive the
  // identity and must not be changed while the identity is in use.
  auto make = [&](tbs_acl_id_kind_t kind, int n, std::string *keep) {
    if (kind == TBS_ACL_ID_KIND_DOMAIN) {
      *keep = text(n, n % 2 == 0);
      return sid_id(kind, CREDUTL_SID_NOBODY, keep->c_str(), nullptr);
    }
    if (kind == TBS_ACL_ID_KIND_ROLE) {
      *keep = "r" + std::to_string(n);
      return role_id(keep->c_str());
    }
    return sid_id(kind, unix_sid(n));
  };
  // Adds one step for each number from the first up to, but not including, the last. With a
  // negative stride it counts down, so from 59 to -1 ends at 0. A value of 0 asks for permissions
  // derived from the number, n % 7 + 1, which gives 7 for 13 and is never 0, since an empty set
  // would be refused. Removals ignore the value.
  auto fill = [](std::vector<Step> *steps, Op op, tbs_acl_id_kind_t kind, int from, int to,
                 int by, uint32_t value) {
    for (int n = from; by > 0 ? n < to : n > to; n += by)
      steps->push_back({op, kind, n, value == 0 ? uint32_t(n % 7 + 1) : value});
  };
  const auto U = TBS_ACL_ID_KIND_USER, G = TBS_ACL_ID_KIND_GROUP, E = TBS_ACL_ID_KIND_EVERYONE,
             O = TBS_ACL_ID_KIND_OWNER_USER, D = TBS_ACL_ID_KIND_DOMAIN,
             R = TBS_ACL_ID_KIND_ROLE;
  struct Script {
    const char *name;
    std::vector<Step> steps;
  } scripts[5] = {{"users set twice", {}}, {"users and groups of one number", {}},
                  {"removals between sets", {}}, {"replacements", {}},
                  {"domains, roles and the lone kinds among users", {}}};
  // The second pass sets the same 60 users again in reverse. The count must stay 60 and the order
  // 0 to 59, with each permission now 0x10.
  fill(&scripts[0].steps, kSet, U, 0, 60, 1, 0);
  fill(&scripts[0].steps, kSet, U, 59, -1, -1, 0x10);
  // A user and a group of one number share the same SID and differ only in kind, so a lookup by
  // SID alone would mix them up. The script ends with 80 entries, and its last pass touches only
  // the even users.
  fill(&scripts[1].steps, kSet, U, 0, 40, 1, 0);
  fill(&scripts[1].steps, kSet, G, 0, 40, 1, 0x20);
  fill(&scripts[1].steps, kSet, U, 0, 40, 2, 0x40);
  // Of 50 users, 17 go (0, 3, up to 48), leaving 33. Setting 25 to 74 then finds 17 of them and
  // appends 33, which makes 66, and the last ten removals leave 56. Identities that were removed
  // and come back get new places at the end.
  fill(&scripts[2].steps, kSet, U, 0, 50, 1, 0);
  fill(&scripts[2].steps, kRemove, U, 0, 50, 3, 0);
  fill(&scripts[2].steps, kSet, U, 25, 75, 1, 0x2);
  fill(&scripts[2].steps, kRemove, U, 60, 70, 1, 0);
  // Starts with 30 entries. Retargeting 5 keeps the count, and merging 6 into 7 brings it to 29.
  // The pass over 0 to 29 then has to append 5 and 6 again, for 31.
  fill(&scripts[3].steps, kSet, U, 0, 30, 1, 0);
  scripts[3].steps.push_back({kReplace, U, 5, 100});  // retargeted
  scripts[3].steps.push_back({kReplace, U, 6, 7});    // merged into 7
  scripts[3].steps.push_back({kReplace, U, 100, 101});
  fill(&scripts[3].steps, kSet, U, 0, 30, 1, 0x8);
  // This entry began as user 5 and has been renamed twice. The set must find it under its newest
  // number; a lookup left behind by either rename would append a duplicate.
  scripts[3].steps.push_back({kSet, U, 101, 0x1});
  fill(&scripts[4].steps, kSet, U, 0, 30, 1, 0);
  // Mixes kinds identified by text, by SID and by kind alone. The owner user is set at 0 and 2 and
  // everyone at 1 and 3, so each has one entry, ending with permissions 3 and 4. With the 30
  // users, 4 domains and 4 roles that makes 40 entries.
  for (int n = 0; n < 4; ++n) {
    scripts[4].steps.push_back({kSet, D, n, 0x4});
    scripts[4].steps.push_back({kSet, R, n, 0x4});
    scripts[4].steps.push_back({kSet, n % 2 ? E : O, 0, uint32_t(n + 1)});
  }
  fill(&scripts[4].steps, kSet, D, 3, -1, -1, 0x8);  // the other spelling: the same domains
  // Everyone sits at position 35 of 40, so the last entry, role r3, moves there and must be found
  // in its new place.
  scripts[4].steps.push_back({kRemove, E, 0, 0});
  fill(&scripts[4].steps, kSet, U, 29, -1, -1, 0x10);

  // One entry as a plain search sees it. The vector of these follows the same rules for place and
  // permissions as the list under test, without any index.
  struct Model {
    tbs_acl_id_kind_t kind;
    int n;
    uint32_t perms;
  };
  for (const Script &script : scripts) {
    SCOPED_TRACE(script.name);
    Sid acl;
    std::vector<Model> model;
    // For these kinds there can be only one entry, so the number is left out of the match.
    auto lone = [](tbs_acl_id_kind_t k) {
      return k == TBS_ACL_ID_KIND_EVERYONE || k == TBS_ACL_ID_KIND_OWNER_USER;
    };
    // Gives the position of the first match from the start, or -1. Both the expected status and
    // the change to the model depend on it.
    auto at = [&](tbs_acl_id_kind_t kind, int n) {
      for (size_t i = 0; i < model.size(); ++i)
        if (model[i].kind == kind && (lone(kind) || model[i].n == n)) return int(i);
      return -1;
    };
    for (const Step &step : script.steps) {
      std::string keep, keep_new;
      const tbs_sid_acl_id_t id = make(step.kind, step.n, &keep);
      // Looked up before the model changes, since the step's expected result depends on the state
      // it starts from.
      const int i = at(step.kind, step.n);
      if (step.op == kSet) {
        ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &id, step.perms_or_new), 0);
        if (i >= 0) model[size_t(i)].perms = step.perms_or_new;
        else model.push_back({step.kind, step.n, step.perms_or_new});
      } else if (step.op == kRemove) {
        EXPECT_EQ(tbs_sid_acl_remove_entry(acl.h, &id), i >= 0 ? 0 : TBS_ST_NOT_FOUND);
        if (i >= 0) {
          // Mirrors the removal of the list under test: the last element fills the hole. If the
          // removed one is the last, it is copied onto itself and then dropped.
          model[size_t(i)] = model.back();
          model.pop_back();
        }
      } else {
        const int to = int(step.perms_or_new);
        const tbs_sid_acl_id_t new_id = make(step.kind, to, &keep_new);
        ASSERT_EQ(tbs_sid_acl_replace_id(acl.h, &id, &new_id), 0);
        const int j = at(step.kind, to);
        if (j >= 0) {
          // The target gathers the permissions before the last element is moved. If the target is
          // itself the last element, the move then carries the merged value; the other order would
          // update a slot about to be dropped. Merging user 6 (permissions 7) into user 7
          // (permissions 1) gives 7.
          model[size_t(j)].perms |= model[size_t(i)].perms;
          model[size_t(i)] = model.back();
          model.pop_back();
        } else {
          // With no entry for the new identity, only the number changes; place and permissions
          // stay.
          model[size_t(i)].n = to;
        }
      }
    }
    // Stops here when the counts differ, because the loop below indexes the real entries by the
    // model's size.
    ASSERT_EQ(tbs_sid_acl_num_entries(acl.h), int(model.size()));
    for (size_t i = 0; i < model.size(); ++i) {
      SCOPED_TRACE(i);
      std::string keep;
      const tbs_sid_acl_id_t id = make(model[i].kind, model[i].n, &keep);
      // Compares addresses, not contents, so a lookup that lands on an equal entry elsewhere also
      // fails.
      EXPECT_EQ(tbs_sid_acl_find_entry(acl.h, &id), &acl.h->cooked->entries[i]);
      EXPECT_EQ(acl.h->cooked->entries[i].perms, model[i].perms);
      EXPECT_EQ(acl.h->cooked->entries[i].id.kind, model[i].kind);
    }
    std::string keep;
    // No script uses number 1000, so this lookup must miss even after removals and renames.
    const tbs_sid_acl_id_t absent = make(U, 1000, &keep);
    EXPECT_EQ(tbs_sid_acl_find_entry(acl.h, &absent), nullptr);
  }

  // Duplicates that arrive whole: the first is found and set, the count stays.
  std::vector<tbs_acl_cooked_ent_t> plain;
  // Forty entries over 30 users: 0 to 9 appear twice, at n and n + 30, and each entry has
  // permissions n + 1. Setting entries one by one could not produce such a list.
  for (int n = 0; n < 40; ++n) plain.push_back({sid_id(U, unix_sid(n % 30)), uint32_t(n + 1)});
  tbs_acl_cooked_info_t info = {uint32_t(plain.size()), uint32_t(plain.size()), plain.data()};
  tbs_sid_acl_h_t made = nullptr;
  ASSERT_EQ(tbs_sid_acl_set_acl(&made, &info), 0);
  Sid copy(made);
  const tbs_sid_acl_id_t dup = sid_id(U, unix_sid(3));
  EXPECT_EQ(tbs_sid_acl_find_entry(copy.h, &dup), &copy.h->cooked->entries[3]);
  ASSERT_EQ(tbs_sid_acl_set_entry(copy.h, &dup, 0x40), 0);
  EXPECT_EQ(tbs_sid_acl_num_entries(copy.h), 40);
  EXPECT_EQ(copy.h->cooked->entries[3].perms, 0x40u);
  // The second entry of user 3 keeps its original 33 + 1 = 34, because the set above changed only
  // the first match.
  EXPECT_EQ(copy.h->cooked->entries[33].perms, 34u);
  EXPECT_EQ(take(), "");
}

// The result is 1 for covered and 0 for not, and it depends on the order of the arguments. Each
// entry of the first list must have a counterpart in the second with at least its permissions: 0x3
// is covered by 0x7, but not the reverse. A null list matches only another null one.
TEST_F(AclTest, ComparisonAsksForEveryEntryToBeCovered) {
  tbs_sid_acl_id_t a = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t b = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  Sid three, seven, empty1, empty2, other;
  ASSERT_EQ(tbs_sid_acl_set_entry(three.h, &a, 0x3), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(seven.h, &a, 0x7), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(other.h, &b, 0x3), 0);
  // The comparison takes pointers to handles, so a null list is passed as the address of a null
  // handle.
  tbs_sid_acl_h_t null_acl = nullptr;
  struct Case {
    const char *name;
    const tbs_sid_acl_h_t *x, *y;
    int expected;
  } const kCases[] = {
      {"subset", &three.h, &seven.h, 1}, {"superset", &seven.h, &three.h, 0},
      {"empty", &empty1.h, &empty2.h, 1}, {"one null", &three.h, &null_acl, 0},
      {"both null", &null_acl, &null_acl, 1}, {"other identity", &three.h, &other.h, 0},
      {"counts differ", &three.h, &empty1.h, 0},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tbs_sid_acl_cmp_acl(c.x, c.y), c.expected);
  }
  Classic x, y;
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  tbs_acl_id_t U = cid(TBS_ACL_ID_KIND_USER, "corp", "ANN");
  ASSERT_EQ(tbs_acl_set_entry(x.h, &u, 0x1), 0);
  ASSERT_EQ(tbs_acl_set_entry(y.h, &U, 0x3), 0);
  EXPECT_EQ(tbs_acl_cmp_acl(&x.h, &y.h), 1);
  EXPECT_EQ(tbs_acl_cmp_acl(&y.h, &x.h), 0);
}

TEST_F(AclTest, CopiesKeepEntriesAndOwnTheirTexts) {
  Classic acl;
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  tbs_acl_id_t r = cid(TBS_ACL_ID_KIND_ROLE, nullptr, "builder");
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &u, 0x1), 0);
  ASSERT_EQ(tbs_acl_set_entry(acl.h, &r, 0x2), 0);
  tbs_acl_h_t raw = nullptr;
  ASSERT_EQ(tbs_acl_copy(acl.h, &raw), 0);
  Classic copy(raw);
  EXPECT_EQ(tbs_acl_cmp_acl(&acl.h, &copy.h), 1);
  // Different addresses show that the copy holds its own text, so freeing one list cannot leave
  // the other with a dangling name.
  EXPECT_NE(copy.h->entries[0].id.name, acl.h->entries[0].id.name);

  // The plain form copies without validation, in order.
  tbs_acl_ent_t entries[2] = {{cid(TBS_ACL_ID_KIND_USER, "D", "x"), 0xF0000000},
                              {cid(TBS_ACL_ID_KIND_USER, "D", "x"), 0x1}};
  tbs_acl_plain_t plain = {2, entries};
  tbs_acl_h_t from_plain = nullptr;
  ASSERT_EQ(tbs_acl_get_acl(&plain, &from_plain), 0);
  Classic p(from_plain);
  // Both entries survive although they name one identity, and 0xF0000000 is neither masked nor
  // refused. Code that receives such a list cannot rely on the rules that tbs_acl_set_entry
  // enforces.
  ASSERT_EQ(tbs_acl_num_entries(p.h), 2);
  EXPECT_EQ(p.h->entries[0].perms, 0xF0000000u);
  EXPECT_EQ(p.h->capacity, 2u);
}

// An entry counts a fixed part plus its text lengths without terminators. The three entries give
// 46 + 49 + 42 = 137. The user adds no text, because its texts were emptied when it was stored.
TEST_F(AclTest, SizeCountsFixedPartsAndTexts) {
  Sid acl;
  tbs_sid_acl_id_t dom = sid_id(TBS_ACL_ID_KIND_DOMAIN, CREDUTL_SID_NOBODY, "CORP", nullptr);
  tbs_sid_acl_id_t role = role_id("builder");
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(5), "ignored", "ignored");
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &dom, 1), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &role, 1), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &user, 1), 0);
  EXPECT_EQ(tbs_sid_acl_size(acl.h), (42 + 4) + (42 + 7) + 42);
  Classic classic;
  tbs_acl_id_t u = cid(TBS_ACL_ID_KIND_USER, "CORP", "ann");
  ASSERT_EQ(tbs_acl_set_entry(classic.h, &u, 1), 0);
  // The same function also measures a classic list, where the fixed part is 8 for an entry: 8 + 4
  // + 3 = 15.
  EXPECT_EQ(tbs_sid_acl_size(classic.h), 8 + 4 + 3);
  EXPECT_EQ(tbs_sid_acl_size(nullptr), 0);
}

// A replacement whose target already has an entry joins the permissions, 0x1 | 0x2 = 0x3, where a
// plain set would overwrite them. If the target has none, the entry keeps its permissions and
// takes the new SID.
TEST_F(AclTest, ReplaceIdMergesOrRetargetsAndKeepsTheKind) {
  Sid acl;
  tbs_sid_acl_id_t a = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t b = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  tbs_sid_acl_id_t c = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(3));
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &a, 0x1), 0);
  ASSERT_EQ(tbs_sid_acl_set_entry(acl.h, &b, 0x2), 0);
  ASSERT_EQ(tbs_sid_acl_replace_id(acl.h, &a, &b), 0);
  ASSERT_EQ(tbs_sid_acl_num_entries(acl.h), 1);
  EXPECT_EQ(tbs_sid_acl_find_entry(acl.h, &b)->perms, 0x3u);
  ASSERT_EQ(tbs_sid_acl_replace_id(acl.h, &b, &c), 0);
  EXPECT_EQ(tbs_sid_acl_find_entry(acl.h, &c)->perms, 0x3u);
  // The merge above removed this source entry, so there is nothing left to replace.
  EXPECT_EQ(tbs_sid_acl_replace_id(acl.h, &a, &b), TBS_ST_NOT_FOUND);
  // A group SID given to a user entry: the entry stays a User entry.
  tbs_sid_acl_id_t g = sid_id(TBS_ACL_ID_KIND_GROUP, unix_sid(9));
  ASSERT_EQ(tbs_sid_acl_replace_id(acl.h, &c, &g), 0);
  EXPECT_EQ(acl.h->cooked->entries[0].id.kind, TBS_ACL_ID_KIND_USER);
  EXPECT_TRUE(credutl_sid_eq(&acl.h->cooked->entries[0].id.sid, &g.sid));
}

TEST_F(AclTest, InvalidRoleNamesAreRefused) {
  for (const char *name : {"-x", "a b"}) {
    SCOPED_TRACE(name);
    Map map;
    tbs_sid_acl_id_t role = role_id(name);
    tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
    EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &role, &user), TBS_ST_ERROR);
    EXPECT_EQ(take(), std::string(kErr) + "Invalid role name \"" + name + "\".\n");
    // The name is checked before a binding is made, so a refusal leaves no empty binding behind.
    EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(map.h), 0);
  }
  Map map;
  tbs_sid_acl_id_t empty = role_id("");
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &empty, &user), TBS_ST_ERROR);
  EXPECT_EQ(take(), std::string(kErr) + "ACL identity's role name must not be empty.\n");
  // An identity of the wrong kind gives TBS_ST_EINVAL, whereas a role with a bad name gives
  // TBS_ST_ERROR.
  EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &user, &user), TBS_ST_EINVAL);
  EXPECT_EQ(take(), std::string(kErr) + "Identity  must be a role.\n");
}

// Role names match without regard to case, so dev and DEV share one binding, and adding a bound
// identity again succeeds without a second copy. A map therefore holds no binding without
// identities after a removal.
TEST_F(AclTest, RoleBindingsAddOnceAndVanishWithTheirLastIdentity) {
  Map map;
  tbs_sid_acl_id_t dev = role_id("dev"), dev_upper = role_id("DEV");
  tbs_sid_acl_id_t u1 = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  tbs_sid_acl_id_t u2 = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev, &u1), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev_upper, &u1), 0);
  ASSERT_EQ(tbs_rolemap_acl_num_role_bindings(map.h), 1);
  tbs_rolemap_acl_role_binding_t *binding = tbs_rolemap_acl_find_role_binding(map.h, &dev);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(tbs_rolemap_acl_num_role_binding_ids(binding), 1);
  EXPECT_EQ(tbs_rolemap_contains_id(map.h, &u1), 1);
  EXPECT_EQ(tbs_rolemap_contains_id(map.h, &u2), 0);
  // The role exists but u2 is not bound to it; that too counts as not found and leaves the binding
  // alone.
  EXPECT_EQ(tbs_rolemap_acl_remove_role_binding(map.h, &dev, &u2), TBS_ST_NOT_FOUND);
  ASSERT_EQ(tbs_rolemap_acl_remove_role_binding(map.h, &dev, &u1), 0);
  EXPECT_EQ(tbs_rolemap_acl_num_role_bindings(map.h), 0);
  EXPECT_EQ(take(), "");
}

// The bound identities go from u0, u1, u2 to u3, u1, u2, and then to u3, u2, since replacing u1 by
// an identity already bound must not list it twice.
TEST_F(AclTest, ReplacingABindingKeepsItsPlaceOrClosesTheGapInOrder) {
  Map map;
  tbs_sid_acl_id_t dev = role_id("dev");
  tbs_sid_acl_id_t u[4] = {
      sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1)), sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2)),
      sid_id(TBS_ACL_ID_KIND_USER, unix_sid(3)), sid_id(TBS_ACL_ID_KIND_USER, unix_sid(4))};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &dev, &u[i]), 0);
  ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(map.h, &dev, &u[0], &u[3]), 0);
  tbs_rolemap_acl_role_binding_t *b = &map.h->bindings[0];
  EXPECT_TRUE(credutl_sid_eq(&b->ids[0].sid, &u[3].sid));
  // u[3] is bound already: u[0]'s slot (now u[3]) stays, u[1] goes and u[2] moves down.
  ASSERT_EQ(tbs_rolemap_acl_replace_role_binding(map.h, &dev, &u[1], &u[3]), 0);
  ASSERT_EQ(b->count, 2u);
  EXPECT_TRUE(credutl_sid_eq(&b->ids[0].sid, &u[3].sid));
  EXPECT_TRUE(credutl_sid_eq(&b->ids[1].sid, &u[2].sid));
  EXPECT_EQ(tbs_rolemap_acl_replace_role_binding(map.h, &dev, &u[0], &u[1]), TBS_ST_NOT_FOUND);
}

// Builds top over mid over low over the user. Membership runs through any depth in that direction
// only: the user is in top, but top is not in low. A role counts as a member of itself.
TEST_F(AclTest, RoleWalkFollowsRolesUpAndRefusesRedundantNesting) {
  Map map;
  tbs_sid_acl_id_t top = role_id("top"), mid = role_id("mid"), low = role_id("low");
  tbs_sid_acl_id_t user = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(1));
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &top, &mid), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &mid, &low), 0);
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &low, &user), 0);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &top, &user), 1);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &mid, &user), 1);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &low, &top), 0);
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &top, &top), 1);
  // low already lies under top through mid.
  EXPECT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &top, &low), TBS_ST_EINVAL);
  EXPECT_EQ(take(), std::string(kErr) + "Role: top is circularly defined.\n");
  // The check does not look down from the new identity: this makes a genuine cycle, which
  // the walk must still survive.
  ASSERT_EQ(tbs_rolemap_acl_add_role_binding(map.h, &low, &top), 0);
  tbs_sid_acl_id_t stranger = sid_id(TBS_ACL_ID_KIND_USER, unix_sid(2));
  tbs_sid_acl_id_t nowhere = role_id("nowhere");
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &nowhere, &user), 0);
  // The stranger is bound nowhere, so no early match ends the search. The walk goes from top
  // through mid and low back to top and has to stop by itself.
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &top, &stranger), 0);
  // Holds only through the new binding: low now contains top, which contains mid.
  EXPECT_EQ(tbs_acl_id_in_role(map.h, &low, &mid), 1);

  tbs_rolemap_acl_h_t raw = nullptr;
  ASSERT_EQ(tbs_rolemap_acl_copy(map.h, &raw), 0);
  Map copy(raw);
  EXPECT_EQ(tbs_rolemap_acl_cmp(&map.h, &copy.h), 1);
}

// Both a null handle and a null pointer to a handle are accepted. Freeing a real list also sets
// the caller's handle to null, so a second free through it does nothing.
TEST_F(AclTest, FreeOperationsAcceptNull) {
  tbs_acl_h_t acl = nullptr;
  tbs_rolemap_acl_h_t map = nullptr;
  tbs_acl_free(&acl);
  tbs_sid_acl_free(&acl);
  tbs_rolemap_acl_free(&map);
  tbs_acl_free(nullptr);
  tbs_rolemap_acl_free(nullptr);
  ASSERT_EQ(tbs_sid_acl_create(&acl), 0);
  tbs_sid_acl_free(&acl);
  EXPECT_EQ(acl, nullptr);
}

TEST_F(AclTest, AccountLookupsFailQuietlyToNobody) {
  in_child([&] {
    credutl_sid_t sid;
    EXPECT_EQ(tbs_acl_user_to_usid(domain().c_str(), "root", &sid), 0);
    credutl_sid_t root = usid("root");
    EXPECT_TRUE(credutl_sid_eq(&sid, &root));
    EXPECT_EQ(tbs_acl_group_to_gsid(domain().c_str(), "users", &sid), 0) << domain();
    credutl_sid_t bin = gsid("users");
    EXPECT_TRUE(credutl_sid_eq(&sid, &bin));
    // A failed lookup still writes the output, so the caller gets the nobody SID rather than an
    // uninitialised one. It must check the status to tell failure apart, as no message is issued.
    EXPECT_EQ(tbs_acl_user_to_usid("NOWHERE", "no-such-user", &sid), TBS_ST_ERROR);
    EXPECT_TRUE(credutl_sid_eq(&sid, &CREDUTL_SID_NOBODY));
    EXPECT_EQ(take(), "");
  });
}

}  // namespace tbs_acl_test
}  // namespace
