// Tests of the intrusive rings.
#include "ks/llist.h"

#include <vector>

#include <gtest/gtest.h>

#include "death.h"
#include "host_fixture.h"

namespace {
namespace llist_test {

// Builds small rings on the stack and checks their order and link fields after inserts and
// removals. Each Rec carries its own link, and the ring is headed by a sentinel that is no member.
// Walking from the sentinel yields the records through the value pointers, so an expected order is
// a plain list of Rec addresses.
class LlistTest : public qltest::HostTest {};

struct Rec {
  int n;
  llist_d_t link;
};

// Also checks that each element's successor points back at it, so a bad prev link fails even where
// the forward order is right. A sentinel still zeroed must not be passed: its next is null.
std::vector<Rec *> members(llist_d_t *sentinel) {
  std::vector<Rec *> out;
  for (llist_d_t *e = sentinel->next; e != sentinel; e = e->next) {
    EXPECT_EQ(e->next->prev, e);
    out.push_back(static_cast<Rec *>(e->value));
  }
  return out;
}

int by_number(void *value, void *other) {
  return static_cast<Rec *>(value)->n - static_cast<Rec *>(other)->n;
}

TEST_F(LlistTest, SortedInsertPutsANewElementBeforeItsEquals) {
  llist_d_t ring{};
  Rec r3{3, {}}, r1{1, {}}, r2{2, {}}, r2b{2, {}};
  // The numbers go in as 3, 1, 2, 2; the last one, r2b, ties with r2 and must land in front of it.
  for (Rec *r : {&r3, &r1, &r2, &r2b}) llist_d_insert(&ring, r, &r->link, by_number);
  EXPECT_EQ(members(&ring), (std::vector<Rec *>{&r1, &r2b, &r2, &r3}));
}

TEST_F(LlistTest, EndsAndInsertBefore) {
  llist_d_t ring{};
  Rec a{1, {}}, b{2, {}}, c{3, {}}, d{4, {}};
  llist_d_insert(&ring, &b, &b.link, LLIST_D_AT_FRONT);  // a never-used sentinel
  EXPECT_EQ(ring.next, &b.link);
  EXPECT_EQ(ring.prev, &b.link);
  EXPECT_EQ(b.link.next, &ring);
  llist_d_insert(&ring, &d, &d.link, LLIST_D_AT_END);
  llist_d_insert(&ring, &a, &a.link, LLIST_D_AT_FRONT);
  llist_d_insert_before(&ring, &c, &c.link, &d.link);
  EXPECT_EQ(members(&ring), (std::vector<Rec *>{&a, &b, &c, &d}));

  EXPECT_EQ(llist_d_remove(&b.link), &b);
  EXPECT_EQ(b.link.next, nullptr);
  EXPECT_EQ(b.link.prev, nullptr);
  EXPECT_EQ(b.link.value, nullptr);
  EXPECT_EQ(members(&ring), (std::vector<Rec *>{&a, &c, &d}));
  llist_d_remove_list(&ring);
  EXPECT_EQ(ring.next, &ring);
  EXPECT_EQ(ring.prev, &ring);
  EXPECT_EQ(a.link.next, nullptr);
  EXPECT_EQ(d.link.prev, nullptr);

  llist_d_t unused{};
  llist_d_remove_list(&unused);  // never used: nothing to remove
  EXPECT_EQ(unused.next, nullptr);
}

TEST_F(LlistTest, RemovingAnUnlinkedElementFailsItsAssertion) {
  EXPECT_DEATH(
      {
        llist_d_t loose{};
        llist_d_remove(&loose);
      },
      qltest::assert_regex("elem->next != NULL && elem->prev != NULL"));
}

}  // namespace llist_test
}  // namespace
