// Registry entries: the entry text parser and writer, item getters and setters, attribute
// lists.  Nothing here talks to a registry.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "brokd/rgy.h"
#include "host_fixture.h"
#include "ks/stg.h"

namespace {

// An entry as a registry lookup hands it out, made from an entry text.
rgy_entry_t *make_entry(const char *text) {
  // The struct and its host name come from the stg allocator because rgy_delete_entry releases
  // them. Zeroing comes first, so that the entry can be deleted even when the text is refused. The
  // caller owns the result, which is null for a malformed text.
  auto *e = static_cast<rgy_entry_t *>(stg_malloc(sizeof(rgy_entry_t)));
  std::memset(e, 0, sizeof *e);
  e->mark = RGY_ENTRY_MARK;
  e->registry_host = stg_strdup("alpha");
  if (rgy_expand_flex_entry(text, &e->items) != 0) {
    rgy_delete_entry(&e);
    return nullptr;
  }
  return e;
}

struct EntryDeleter {
  // The deleter gets the pointer by value, and rgy_delete_entry clears this local copy. A
  // unique_ptr holding null does not call it, so a failed make_entry needs no special care.
  void operator()(rgy_entry_t *e) const { rgy_delete_entry(&e); }
};
using Entry = std::unique_ptr<rgy_entry_t, EntryDeleter>;

// Copies the items in order and keeps duplicates, which a map would lose; the copy stays valid
// after the list is destroyed.
std::vector<std::pair<std::string, std::string>> items_of(const rgy_flex_entry_t &l) {
  std::vector<std::pair<std::string, std::string>> r;
  for (int i = 0; i < l.count; ++i) r.emplace_back(l.items[i].name, l.items[i].value);
  return r;
}

using Items = std::vector<std::pair<std::string, std::string>>;

class RgyEntry : public qltest::HostTest {};

TEST_F(RgyEntry, ParsesEntryTexts) {
  struct Case {
    const char *text;
    Items items;
  };
  // The name ends at the first "=", so "-c=p=q;" has the value "p=q". In "-a=x;y;-b=2;" the first
  // ";" is followed by "y" and stays in the value, while the second is followed by "-" and ends
  // the item. An empty text is a valid entry without items.
  const Case cases[] = {
      {"-a=1;-b=2;", {{"-a", "1"}, {"-b", "2"}}},
      // A ";" that no "-" follows does not end an item.
      {"-a=x;y;-b=2;", {{"-a", "x;y"}, {"-b", "2"}}},
      {"-a=;", {{"-a", ""}}},
      {"-c=p=q;", {{"-c", "p=q"}}},
      {"", {}},
      {"-tag=one;-tag=two;", {{"-tag", "one"}, {"-tag", "two"}}},
  };
  for (const Case &c : cases) {
    rgy_flex_entry_t list{};
    ASSERT_EQ(rgy_expand_flex_entry(c.text, &list), 0) << c.text;
    EXPECT_EQ(items_of(list), c.items) << c.text;
    rgy_destroy_flex_entry(&list);
  }
}

TEST_F(RgyEntry, RefusesMalformedTexts) {
  // An item needs both its "=" and its closing ";". In "-a=1;-b=2" the first item is well formed,
  // but the missing last ";" refuses the whole text.
  for (const char *text : {"-a=1;-b=2", "-a", "-a=", "-a=1;-b"}) {
    rgy_flex_entry_t list{};
    EXPECT_EQ(rgy_expand_flex_entry(text, &list), TBS_ST_EINVAL) << text;
    // Nothing of the items read before the error may remain, so the caller has no list to destroy.
    EXPECT_EQ(list.count, 0) << text;
    EXPECT_EQ(list.items, nullptr) << text;
  }
}

TEST_F(RgyEntry, WritesTextBackAndRefusesWhatCannotBeStored) {
  rgy_flex_entry_t list{};
  ASSERT_EQ(rgy_expand_flex_entry("-a=1;-b=2;", &list), 0);
  char *text = nullptr;
  ASSERT_EQ(rgy_gather_flex_entry(&list, &text), 0);
  EXPECT_STREQ(text, "-a=1;-b=2;");
  stg_free(text);
  rgy_destroy_flex_entry(&list);

  // A value holding ";" reads but cannot be written again.
  ASSERT_EQ(rgy_expand_flex_entry("-a=x;y;-b=2;", &list), 0);
  // The old pointer was freed above; clearing it lets the check below show that a failed write
  // hands out no text.
  text = nullptr;
  EXPECT_EQ(rgy_gather_flex_entry(&list, &text), TBS_ST_ERROR);
  EXPECT_EQ(text, nullptr);
  rgy_destroy_flex_entry(&list);

  // Four items of 1020 characters come past 4095 characters, three do not.
  Entry e(make_entry(""));
  // Each item adds its name, "=", the value and ";", that is 1022 characters plus the name. Four
  // come to 4088 + 16 = 4104, three to 3066 + 11 = 3077.
  const std::string big(1020, 'v');
  for (rgy_item_t i : {RGY_ITEM_ACL, RGY_ITEM_DTM, RGY_ITEM_ID, RGY_ITEM_NAME})
    ASSERT_EQ(rgy_setstring_in_entry(e.get(), i, big.c_str()), 0);
  EXPECT_EQ(rgy_gather_flex_entry(&e->items, &text), TBS_ST_ERROR);
  // Three of them fit.
  rgy_flex_entry_t three = e->items;
  // This is a shallow copy that shares the item array with e. Lowering the count hides the fourth
  // item, and the copy must not be destroyed, as e still owns the array.
  three.count = 3;
  ASSERT_EQ(rgy_gather_flex_entry(&three, &text), 0);
  EXPECT_EQ(std::strlen(text), 3u * 1022u + std::strlen("-acl-dtm-id"));
  stg_free(text);
}

TEST_F(RgyEntry, GettersFindTheLastItemAndKeepTheirThreeOutcomes) {
  Entry e(make_entry("-tag=first;-hostname=abcd;-tag=second;-local_path=abcde;"));
  ASSERT_TRUE(e);
  const char *v = nullptr;
  ASSERT_EQ(rgy_getstring_from_entry_const(e.get(), RGY_ITEM_TAG, &v), 0);
  EXPECT_STREQ(v, "second");
  // Five bytes hold four characters and the terminator: "abcd" fits, and "abcde" is refused
  // instead of being cut short.
  char buf[5];
  EXPECT_EQ(rgy_getstring_from_entry(e.get(), RGY_ITEM_HOSTNAME, sizeof buf, buf), 0);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(rgy_getstring_from_entry(e.get(), RGY_ITEM_LOCAL_PATH, sizeof buf, buf),
            TBS_ST_EINVAL);
  // An absent item has a status of its own, so callers can tell it from a buffer that is too
  // small.
  EXPECT_EQ(rgy_getstring_from_entry(e.get(), RGY_ITEM_OWNER, sizeof buf, buf), TBS_ST_NOT_FOUND);
  EXPECT_EQ(rgy_getstring_from_entry(e.get(), RGY_ITEM_TAG, sizeof buf, nullptr), TBS_ST_EINVAL);
  // Item numbers beyond either end of the range count as absent, and their name is an empty
  // string, not null.
  EXPECT_EQ(rgy_getstring_from_entry_const(e.get(), 40, &v), TBS_ST_NOT_FOUND);
  EXPECT_EQ(rgy_getstring_from_entry_const(e.get(), -1, &v), TBS_ST_NOT_FOUND);
  EXPECT_STREQ(registry_item_name(40), "");
  EXPECT_STREQ(registry_db_name(12), "");
  EXPECT_STREQ(registry_db_name(RGY_DB_SITE_CONFIG), "site_config");

  // An entry without the mark is refused by every call.
  rgy_entry_t fake{};
  EXPECT_EQ(rgy_getstring_from_entry_const(&fake, RGY_ITEM_TAG, &v), TBS_ST_EINVAL);
  EXPECT_EQ(rgy_setstring_in_entry(&fake, RGY_ITEM_TAG, "x"), TBS_ST_EINVAL);
  rgy_entry_t *pf = &fake;
  // The entry lives on the stack, so the refusal has to come before anything is freed.
  EXPECT_EQ(rgy_delete_entry(&pf), TBS_ST_EINVAL);

  // Walking the items in text order.
  char name[16], value[16];
  // Positions count from 0 and duplicates have their own: position 2 is the second "-tag", and 4
  // is just past the last of the four items.
  ASSERT_EQ(rgy_get_item_from_entry(e.get(), 2, sizeof name, name, sizeof value, value), 0);
  EXPECT_STREQ(name, "-tag");
  EXPECT_STREQ(value, "second");
  EXPECT_EQ(rgy_get_item_from_entry(e.get(), 4, sizeof name, name, sizeof value, value),
            TBS_ST_NOT_FOUND);
  // Four bytes cannot hold "-tag" with its terminator.
  EXPECT_EQ(rgy_get_item_from_entry(e.get(), 0, 4, name, sizeof value, value), TBS_ST_EINVAL);
}

TEST_F(RgyEntry, SettersReplaceTheLastItemAndRefuseUnstorableValues) {
  Entry e(make_entry("-tag=first;-tag=second;"));
  // The setter changes the same duplicate that the getters read, the last one, and leaves "first"
  // alone.
  ASSERT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_TAG, "third"), 0);
  EXPECT_EQ(items_of(e->items), (Items{{"-tag", "first"}, {"-tag", "third"}}));
  ASSERT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_OWNER, "bob"), 0);
  // An item that is not there yet is appended, which brings the count from 2 to 3.
  EXPECT_EQ(e->items.count, 3);

  for (const char *bad : {"a;b", "a\n", "a\rb"}) {
    EXPECT_EQ(rgy_validate_string(bad), TBS_ST_EINVAL);
    EXPECT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_TAG, bad), TBS_ST_EINVAL);
  }
  EXPECT_EQ(rgy_validate_string(nullptr), 0);
  // The refused values left the entry as it was.
  EXPECT_EQ(items_of(e->items), (Items{{"-tag", "first"}, {"-tag", "third"}, {"-owner", "bob"}}));

  // The longest value that can be set has 1023 characters.
  EXPECT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_TITLE, std::string(1023, 'x').c_str()), 0);
  EXPECT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_TITLE, std::string(1024, 'x').c_str()),
            TBS_ST_EINVAL);

  // The fields differ from one another, so a swapped field or byte order in the text form would
  // show.
  const tbs_uuid_t u = {0x01020304, 0x0506, 0x0708, 0x09, 0x0a, {1, 2, 3, 4, 5, 6}};
  ASSERT_EQ(rgy_setuuid_in_entry(e.get(), RGY_ITEM_VOB_REPLICA, &u), 0);
  tbs_uuid_t back{};
  ASSERT_EQ(rgy_getuuid_from_entry(e.get(), RGY_ITEM_VOB_REPLICA, &back), 0);
  EXPECT_TRUE(tbs_uuid_eq(&u, &back));
  // Cleared so that the fast getter cannot pass on the result of the call before it.
  back = {};
  ASSERT_EQ(rgy_getuuid_from_entry_fast(e.get(), RGY_ITEM_VOB_REPLICA, &back), 0);
  EXPECT_TRUE(tbs_uuid_eq(&u, &back));
  EXPECT_EQ(rgy_getuuid_from_entry(e.get(), RGY_ITEM_VIEW_UUID, &back), TBS_ST_NOT_FOUND);
  // A 51-character value does not pass through the uuid buffer.
  ASSERT_EQ(rgy_setstring_in_entry(e.get(), RGY_ITEM_VIEW_UUID, std::string(51, '0').c_str()), 0);
  EXPECT_EQ(rgy_getuuid_from_entry(e.get(), RGY_ITEM_VIEW_UUID, &back), TBS_ST_EINVAL);
}

TEST_F(RgyEntry, AttributeLists) {
  struct Case {
    const char *text;
    const char *name;
    tbs_status_t status;
    const char *value;  // nullptr: no value
  };
  // Blanks after "," and after "=" are skipped. A name without "=" is found with a null value,
  // unlike a missing name, which has its own status. In "a=1;b,c=2" the value of "a" stops at the
  // ";".
  const Case cases[] = {
      {"pvob,replicated=managed", "replicated", 0, "managed"},
      {"pvob,replicated=managed", "pvob", 0, nullptr},
      {"pvob,replicated=managed", "qsmvob", TBS_ST_NOT_FOUND, nullptr},
      {"pvob, replicated= managed", "replicated", 0, "managed"},
      // A blank before "=" belongs to the name.
      {"replicated =managed", "replicated", TBS_ST_NOT_FOUND, nullptr},
      {"a=1;b,c=2", "a", 0, "1"},
      {"", "a", TBS_ST_NOT_FOUND, nullptr},
  };
  for (const Case &c : cases) {
    // The function takes a writable text, so each case works on its own copy, which must live
    // until the value has been compared.
    std::string copy(c.text);
    // A non-null seed, never dereferenced, shows that the call itself sets the value to null when
    // there is none.
    char *value = reinterpret_cast<char *>(1);
    EXPECT_EQ(rgy_find_attrval(copy.data(), c.name, &value), c.status) << c.text << " " << c.name;
    if (c.value != nullptr)
      EXPECT_STREQ(value, c.value) << c.text;
    else
      EXPECT_EQ(value, nullptr) << c.text;
  }
  char text[] = "a";
  char *value = nullptr;
  EXPECT_EQ(rgy_find_attrval(text, nullptr, &value), TBS_ST_EINVAL);
  EXPECT_EQ(rgy_find_attrval(text, "a", nullptr), TBS_ST_EINVAL);
}

TEST_F(RgyEntry, RawEntryLists) {
  rgy_elist_t l = rgy_elist_alloc(3);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l[2].text, nullptr);
  EXPECT_EQ(l[2].entry_number, 0u);
  // The texts must come from the stg allocator because rgy_elist_free releases them with the list.
  // Slot 1 stays null on purpose: freeing has to cope with gaps.
  l[0].text = stg_strdup("-a=1;");
  l[2].text = stg_strdup("-b=2;");
  rgy_elist_free(l, 3);  // the sanitizer build sees a leak or a bad free
}

}  // namespace
