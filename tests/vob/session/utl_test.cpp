// The vocabulary: meta-types, selector kinds, classes, item selectors and operation kinds in
// text and back, and the split and join of selectors.
#include "vob/session/utl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "locale_guard.h"
#include "utl_enum_rows.h"
#include "utl_mgr_msg_rows.h"
#include "utl_name_msg_rows.h"
#include "utl_obj_msg_rows.h"
#include "utl_view_msg_rows.h"
#include "utl_viewutl_msg_rows.h"
#include "utl_vobsvc_msg_rows.h"
#include "vob/session/map_db.h"
#include "vob/session/utl_msgs.h"
#include "vob_fixture.h"

namespace {

using vobtest::Servers;

// Pins down the vocabulary of the VOB utilities: the layout of the message table, the numbers and
// texts of meta-types, selector kinds, classes and operations, and the splitting and joining of
// object selectors. Most conversions are checked from tables of rows in both directions, because
// several texts or numbers do not come back to where they started. The last tests need a VOB,
// since there the meta-type of a selector kind depends on the feature level; they run in a child
// through with_vob and also watch the client's transaction state.
TEST(UtlVocabulary, TheTableIsTheVocabularySet) {
  const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
  // The table is built or found once: a second call has to give the same address.
  ASSERT_EQ(t, _utl_vob_msg_table_adr());
  EXPECT_STREQ(t->library, "vob_lib");
  EXPECT_STREQ(t->subsystem, "vob/utl");
  EXPECT_EQ(t->set, 33);
  // The vocabulary's 376 texts, then the operation-log names, the smaller
  // enumerations, the utilities' texts, the type managers' texts, the name checks', the view-side
  // utilities', the view-aware checkout's and the view-aware VOB services'.
  ASSERT_EQ(t->count, 376 + 143 + std::size(vob::kUtlEnumBlock.rows) + std::size(vob::kUtlObjRows) +
                          std::size(vob::kUtlMgrRows) + std::size(vob::kUtlNameRows) +
                          std::size(vob::kUtlViewRows) + std::size(vob::kUtlViewutlRows) +
                          std::size(vob::kUtlVobsvcRows));
  // Meta-types open the table, operation kinds close the vocabulary's part.
  EXPECT_STREQ(t->texts[0], "**null meta type**");
  // The vocabulary's 376 texts fill indexes 0 to 375, so this is its last one and index 376
  // already belongs to the operation-log names.
  EXPECT_STREQ(t->texts[375], "**unknown operation kind value (%ld)**");
  EXPECT_STREQ(t->texts[374], "get rolemap");
  EXPECT_STREQ(t->texts[376], "**null oplog op**");
  // Message ids run one ahead of the indexes here: the text at 376 has id 377.
  EXPECT_EQ(t->ids[376], 377);
  // The utilities' texts come after the enumerations' block.
  EXPECT_STREQ(t->texts[376 + 143 + std::size(vob::kUtlEnumBlock.rows) + 3],
               "<no-tag-in-region>");
}

TEST(UtlVocabulary, MetaTypesPrintTheirDisplayTexts) {
  // The position in the list is the meta-type number. Several numbers share a text: 9, 22 and 26
  // all print "derived object", 28 and 38 "activity", 33 and 41 "baseline".
  const char *const expected[] = {
      "**null meta type**", "versioned object base", "directory element", "directory version",
      "tree element", "file element", "derived object version", "symbolic link", "version",
      "derived object", "hyperlink", "branch", "pool", "element type", "branch type",
      "attribute type", "hyperlink type", "trigger type", "replica type", "view private object",
      "label type", "view private object", "derived object", "view private object", "replica",
      "view db object", "derived object", "activity type", "activity", "state type", "state",
      "role", "user", "baseline", "domain", "component", "folder", "project", "activity",
      "stream", "timeline", "baseline", "sfm legacy", "policy", "rolemap"};
  static_assert(std::size(expected) == 45);
  for (int m = 0; m < 45; ++m) EXPECT_STREQ(utl_mtype_to_str(m), expected[m]) << m;
  EXPECT_STREQ(utl_mtype_to_str(99), "**unknown meta type (99)**");
  // The first number past the 45 known ones (0 to 44); it and negative numbers get the text that
  // quotes the value.
  EXPECT_STREQ(utl_mtype_to_str(45), "**unknown meta type (45)**");
  EXPECT_STREQ(utl_mtype_to_str(-1), "**unknown meta type (-1)**");
}

TEST(UtlVocabulary, DisplayTextsParseToTheFirstMetaTypeThatHasThem) {
  // Parsing does not simply undo printing. "derived object" gives 9 although 22 and 26 print it
  // too, and "project", "stream" and "component", printed for 37, 39 and 35, give 28, while
  // "folder" does go back to 36. The match is exact in case and blanks, and 0 stands both for the
  // null text and for a text that is not known.
  const struct {
    const char *text;
    vob_mtype_t mtype;
  } cases[] = {
      {"**null meta type**", 0}, {"versioned object base", 1}, {"tree element", 4},
      {"derived object version", 6}, {"derived object", 9}, {"view private object", 19},
      {"replica type", 18}, {"replica", 24}, {"view db object", 25}, {"activity", 28},
      {"baseline", 33}, {"project", 28}, {"stream", 28}, {"component", 28}, {"folder", 36},
      {"timeline", 40}, {"sfm legacy", 42}, {"policy", 43}, {"rolemap", 44},
      {"Version", 0}, {"version ", 0}, {"", 0}, {nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utl_str_to_mtype(c.text), c.mtype) << (c.text ? c.text : "(null)");
}

TEST(UtlVocabulary, SelectorKindsAndMetaTypesMapBothWays) {
  // A meta-type without a selector kind of its own, such as 4 or 19, gives 0, and so does a number
  // outside the table.
  const struct {
    vob_mtype_t mtype;
    vob_objsel_kind_t kind;
  } to_kind[] = {{0, 0},   {1, 4},   {2, 26},  {4, 0},   {7, 33},  {19, 0},  {24, 14},
                 {33, 23}, {35, 38}, {36, 34}, {37, 35}, {38, 18}, {40, 37}, {41, 39},
                 {42, 18}, {44, 45}, {45, 0},  {-1, 0}};
  for (const auto &c : to_kind) EXPECT_EQ(utl_mtype_to_objsel_kind(c.mtype), c.kind) << c.mtype;
  // This direction is no inverse of the one above: meta-type 36 gives kind 34, but kind 34 gives
  // 28, and 41 gives 39, which gives 33. These are the answers without a VOB;
  // ProjectModelKindsFollowTheFeatureLevel covers those that depend on one.
  const struct {
    vob_objsel_kind_t kind;
    vob_mtype_t mtype;
  } to_mtype[] = {{2, 0},   {4, 1},   {5, 10},  {14, 24}, {15, 0},  {25, 0},  {34, 28},
                  {35, 28}, {38, 28}, {39, 33}, {40, 0},  {41, 1},  {42, 1},  {43, 0},
                  {44, 43}, {45, 44}, {46, 0},  {-3, 0}};
  for (const auto &c : to_mtype) EXPECT_EQ(utl_objsel_kind_to_mtype(c.kind), c.mtype) << c.kind;
}

TEST(UtlVocabulary, KeywordsPrintAndParseBackExactly) {
  for (vob_objsel_kind_t k = 2; k <= 45; ++k) {
    // Kinds 15 and 16 lie inside the range but have no keyword; they are checked below among the
    // unknown ones.
    if (k == 15 || k == 16) continue;
    const std::string word = utl_objsel_kind_to_str(k);
    // Both the null and the unknown text contain "**", so a kind that had lost its keyword would
    // be caught here.
    EXPECT_EQ(word.find("**"), std::string::npos) << k;
    EXPECT_EQ(utl_str_to_objsel_kind(word.c_str()), k) << word;
  }
  EXPECT_STREQ(utl_objsel_kind_to_str(8), "brtype");
  EXPECT_STREQ(utl_objsel_kind_to_str(37), "anyactivity");
  EXPECT_STREQ(utl_objsel_kind_to_str(0), "**null object selector kind**");
  for (vob_objsel_kind_t k : {1, 15, 16, 46, -1})
    EXPECT_EQ(std::string(utl_objsel_kind_to_str(k)),
              "**unknown object selector kind (" + std::to_string(k) + ")**");
  // A keyword must match whole and in lower case: other case, a trailing blank, a longer word and
  // a mere beginning all give 0, as does the printed null text.
  for (const char *word : {"BRTYPE", "Brtype", "brtype ", "**null object selector kind**", "",
                           "brtypex", "b"})
    EXPECT_EQ(utl_str_to_objsel_kind(word), 0) << word;
  EXPECT_EQ(utl_str_to_objsel_kind(nullptr), 0);
}

TEST(UtlVocabulary, ClassesAndItemSelectorsPrintTheirForms) {
  // Classes are single values, not sets to be spelled out: 3 is not printed as "any" and "type"
  // but as an unknown number, and that text parses to 0.
  const struct {
    vob_mtype_class_t mtype_class;
    const char *text;
    vob_mtype_class_t parsed;
  } classes[] = {{1, "any", 1},
                 {2, "type", 2},
                 {4, "version", 4},
                 {16, "element", 16},
                 {32, "typed_obj", 32},
                 {64, "pvob_obj", 64},
                 {0, "null", 0},
                 {8, "unknown_mtype_class_str_8", 0},
                 {3, "unknown_mtype_class_str_3", 0}};
  for (const auto &c : classes) {
    EXPECT_STREQ(utl_mtype_class_to_str(c.mtype_class), c.text) << c.mtype_class;
    EXPECT_EQ(utl_str_to_mtype_class(c.text), c.parsed) << c.text;
  }
  EXPECT_EQ(utl_str_to_mtype_class("Any"), 0u);
  EXPECT_EQ(utl_str_to_mtype_class(nullptr), 0u);

  // An array and not a literal, because the selector's name field takes a pointer to non-const
  // characters.
  char name[] = "waiting";
  // The meta-type matters for kind 1 only, where it is printed as a selector keyword: 14 gives
  // "brtype", while 4 has no selector kind and gives the null text. Kind 8 has a form of its own
  // for the name "invoked_by_process" and wraps other names in %misc; a null name there prints as
  // nothing.
  const struct {
    int32_t kind;
    vob_mtype_t mtype;
    const char *name;
    const char *text;
  } items[] = {
      {0, 0, name, "** null %condition item type **"},
      {1, 14, const_cast<char *>("main"), "%control_object(brtype:main)"},
      {1, 4, const_cast<char *>("x"), "%control_object(**null object selector kind**:x)"},
      {2, 0, name, "%op_arg(%pvar,waiting)"},
      {3, 0, name, "%op_arg(%property,waiting)"},
      {4, 0, name, "%op_arg(%from_state,waiting)"},
      {5, 0, name, "%op_arg(%to_state,waiting)"},
      {6, 0, name, "%op_ag(%from_sttype,waiting)"},
      {7, 0, name, "%op_arg(%to_sttype,waiting)"},
      {8, 0, const_cast<char *>("invoked_by_process"), "%invoked_by_process()"},
      {8, 0, name, "%misc(waiting)"},
      {8, 0, nullptr, "%misc()"},
      {9, 0, name, "** unknown %condition item type **"},
      {-1, 0, name, "** unknown %condition item type **"},
  };
  for (const auto &c : items) {
    vob_procdef_item_sel_t sel{c.kind, c.mtype, const_cast<char *>(c.name)};
    EXPECT_STREQ(utl_item_sel_to_str(&sel), c.text) << c.kind;
  }
  EXPECT_STREQ(utl_item_sel_to_str(nullptr), "** null %condition item type **");
  // The from-state-type text keeps its own spelling in the table.
  const imsg_msg_table_t *t = _utl_vob_msg_table_adr();
  // The search is for the format string, in which each percent sign meant for output is doubled,
  // so the table entry looks different from the printed text above.
  bool kept = false;
  for (int i = 0; i < t->count; ++i)
    kept = kept || strcmp(t->texts[i], "%%op_ag(%%from_sttype,%s)") == 0;
  EXPECT_TRUE(kept);
}

TEST(UtlVocabulary, TextRoutinesKeepOneBufferEachAndCutLongTexts) {
  // The returned pointers are kept on purpose, to see which later call changes the text behind
  // them.
  const char *short_name = utl_op_to_str(5);
  const char *long_name = utl_op_to_long_str(5);
  const char *mtype = utl_mtype_to_str(14);
  EXPECT_STREQ(short_name, "mktype");
  EXPECT_STREQ(long_name, "make type");
  EXPECT_STREQ(mtype, "branch type");
  // Another call of one routine rewrites its own buffer only.
  EXPECT_EQ(utl_op_to_str(6), short_name);
  // The old pointer now shows the new text, so a caller who needs a result beyond the next call of
  // the same routine has to copy it.
  EXPECT_STREQ(short_name, "rmtype");
  EXPECT_STREQ(long_name, "make type");
  EXPECT_STREQ(mtype, "branch type");

  // A name far longer than the routine's buffer, to reach the cut.
  std::string big(3000, 'n');
  vob_procdef_item_sel_t sel{8, 0, big.data()};
  const char *text = utl_item_sel_to_str(&sel);
  // The text ends at 1023 characters plus terminator: "%misc(" takes 6, 1017 of the 3000 letters
  // follow, and the closing parenthesis is lost.
  EXPECT_EQ(strlen(text), 1023u);
  EXPECT_EQ(std::string(text, 6), "%misc(");
}

// One selector to split and the parts expected from it; default_kind is the kind taken when the
// text does not begin with a known keyword.
struct ParseCase {
  const char *text;
  vob_objsel_kind_t default_kind;
  vob_objsel_kind_t kind;
  const char *name;
  const char *vob;
};

TEST(UtlSelectors, SelectorsSplitIntoKindNameAndVob) {
  // Words of 255 and 256 characters before the colon, neither of them a keyword, must be treated
  // alike: they stay in the name and the default kind holds.
  const std::string long_word(255, 'w');
  const std::string longer_word(256, 'w');
  const std::string at_word = long_word + ":x@v", at_name = long_word + ":x";
  const std::string at_longer = longer_word + ":x@v", at_longer_name = longer_word + ":x";
  // A known keyword before the first colon sets the kind; any other word stays in the name. The
  // kind then decides the split. Kind 4 takes the whole rest as name, even with "@". Kinds 0 and 1
  // are not split either. Kind 5 keeps its full text as name and takes the VOB from behind the
  // second "@", so "Merge@123" has none. Other kinds split at the first "@": "lbtype:a@b@c" gives
  // "a" and "b@c".
  const ParseCase cases[] = {
      {"vob:\\vobs\\src", 0, 4, "\\vobs\\src", ""},
      {"vob:\\vobs\\src@x", 8, 4, "\\vobs\\src@x", ""},
      {"lbtype:REL1@\\vobs\\src", 0, 11, "REL1", "\\vobs\\src"},
      {"REL1", 11, 11, "REL1", ""},
      {"REL1@\\vobs\\src", 11, 11, "REL1", "\\vobs\\src"},
      {"hlink:Merge@123@\\vobs\\src", 0, 5, "Merge@123@\\vobs\\src", "\\vobs\\src"},
      {"hlink:Merge@123", 0, 5, "Merge@123", ""},
      {"Merge@123@\\v", 5, 5, "Merge@123@\\v", "\\v"},
      {"foo:bar@v", 8, 8, "foo:bar", "v"},
      {"BRTYPE:x", 8, 8, "BRTYPE:x", ""},
      {"BRTYPE:x@v", 0, 0, "BRTYPE:x@v", ""},
      {"REL1@v", 1, 1, "REL1@v", ""},
      {"oid:1234@\\v", 0, 2, "1234", "\\v"},
      {"lbtype:a@b@c", 0, 11, "a", "b@c"},
      {"lbtype:", 0, 11, "", ""},
      {":x@v", 8, 8, ":x", "v"},
      {"brtype:main:x@v", 0, 8, "main:x", "v"},
      {"", 7, 7, "", ""},
      {at_word.c_str(), 11, 11, at_name.c_str(), "v"},
      {at_longer.c_str(), 11, 11, at_longer_name.c_str(), "v"},
  };
  for (const ParseCase &c : cases) {
    // Starts at a value that no row expects, so a kind left unwritten would show.
    vob_objsel_kind_t kind = -1;
    char name[1024], vob[1024];
    ASSERT_EQ(utl_parse_objsel(c.text, c.default_kind, &kind, sizeof name, name, sizeof vob, vob),
              0)
        << c.text;
    EXPECT_EQ(kind, c.kind) << c.text;
    EXPECT_STREQ(name, c.name) << c.text;
    EXPECT_STREQ(vob, c.vob) << c.text;
  }
}

TEST(UtlSelectors, APartThatDoesNotFitIsCutAndRefused) {
  // Sizes include the terminator: "REL1" needs 5 bytes and the VOB part 10. The parts are cut
  // independently, so a name that is too long still leaves the VOB part whole.
  const struct {
    size_t name_size, vob_size;
    tbs_status_t status;
    const char *name, *vob;
  } cases[] = {
      {5, 10, 0, "REL1", "\\vobs\\src"},
      {4, 10, TBS_ST_ENAMETOOLONG, "REL", "\\vobs\\src"},
      {5, 9, TBS_ST_ENAMETOOLONG, "REL1", "\\vobs\\sr"},
      {1, 1, TBS_ST_ENAMETOOLONG, "", ""},
  };
  for (const auto &c : cases) {
    vob_objsel_kind_t kind = 0;
    // Four extra bytes filled with "#" stand behind each buffer to reveal a write past its stated
    // size.
    std::vector<char> name(c.name_size + 4, '#'), vob(c.vob_size + 4, '#');
    EXPECT_EQ(utl_parse_objsel("lbtype:REL1@\\vobs\\src", 0, &kind, c.name_size, name.data(),
                               c.vob_size, vob.data()),
              c.status)
        << c.name_size << " " << c.vob_size;
    EXPECT_STREQ(name.data(), c.name);
    EXPECT_STREQ(vob.data(), c.vob);
    EXPECT_EQ(name[c.name_size], '#');  // nothing written past the buffer
    EXPECT_EQ(vob[c.vob_size], '#');
  }
  // An empty VOB part still needs room for its terminator.
  vob_objsel_kind_t kind = 0;
  char name[8];
  char vob = '#';
  // With size 0 there is no room even for the terminator, so the call fails and must leave the
  // byte alone.
  EXPECT_EQ(utl_parse_objsel("REL1", 11, &kind, sizeof name, name, 0, &vob),
            TBS_ST_ENAMETOOLONG);
  EXPECT_EQ(vob, '#');
  // A missing text or name buffer is an invalid argument, a different status from a part that does
  // not fit.
  EXPECT_EQ(utl_parse_objsel(nullptr, 11, &kind, sizeof name, name, 1, &vob), TBS_ST_EINVAL);
  EXPECT_EQ(utl_parse_objsel("x", 11, &kind, sizeof name, nullptr, 1, &vob), TBS_ST_EINVAL);
}

TEST(UtlSelectors, TheColonIsFoundOverWholeCharacters) {
  // The character splitting follows the process's locale, so the test needs a multibyte one and is
  // skipped where it is not installed.
  qltest::LocaleGuard utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  // Makes sure that the multibyte locale is really in effect; otherwise the rows would only
  // exercise single bytes.
  ASSERT_GT(MB_CUR_MAX, 1u);
  // The bytes e3 81 begin a three-byte UTF-8 character whose last byte is missing. In the third
  // row the first colon comes right after them, so the word before it is no keyword, the later
  // "lbtype:" is not considered and default kind 8 stays. In the last row the stray bytes are part
  // of the word, which therefore is not "lbtype".
  const ParseCase cases[] = {
      {"lbtype:R\xc3\xa9L1@\\v", 0, 11, "R\xc3\xa9L1", "\\v"},
      {"\xc3\xa9:x@v", 8, 8, "\xc3\xa9:x", "v"},
      // A cut or invalid sequence counts as one byte: the colon behind it is still found.
      {"\xe3\x81:lbtype:x@v", 8, 8, "\xe3\x81:lbtype:x", "v"},
      {"\xe3\x81lbtype:x", 8, 8, "\xe3\x81lbtype:x", ""},
  };
  for (const ParseCase &c : cases) {
    vob_objsel_kind_t kind = -1;
    char name[64], vob[64];
    ASSERT_EQ(utl_parse_objsel(c.text, c.default_kind, &kind, sizeof name, name, sizeof vob, vob),
              0);
    EXPECT_EQ(kind, c.kind);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(vob, c.vob);
  }
}

TEST(UtlSelectors, SelectorsAreJoinedAndParseBack) {
  // Kind 4 prints the name alone and ignores the VOB. For the others a null VOB leaves out the
  // "@", while an empty one still writes it. Kind 0 gets no prefix, and a kind without a keyword
  // gets its unknown text as prefix. A hyperlink name that already ends in its VOB gets the VOB
  // appended once more.
  const struct {
    vob_objsel_kind_t kind;
    const char *name, *vob, *text;
  } cases[] = {
      {4, "\\vobs\\src", "\\vobs\\src", "vob:\\vobs\\src"},
      {11, "REL1", "\\vobs\\src", "lbtype:REL1@\\vobs\\src"},
      {11, "REL1", nullptr, "lbtype:REL1"},
      {11, "REL1", "", "lbtype:REL1@"},
      {0, "REL1", "\\v", "REL1@\\v"},
      {5, "Merge@123@\\v", "\\v", "hlink:Merge@123@\\v@\\v"},
      {16, "x", nullptr, "**unknown object selector kind (16)**:x"},
  };
  for (const auto &c : cases) {
    char text[128];
    EXPECT_EQ(utl_create_objsel(c.kind, c.name, c.vob, sizeof text, text), 0);
    EXPECT_STREQ(text, c.text);
  }
  // These kinds split at the first "@" and so come back unchanged. Kinds 4 and 5 are not among
  // them, since parsing treats their "@" differently.
  for (const vob_objsel_kind_t kind : {2, 8, 11, 14, 37, 45}) {
    char text[64], name[64], vob[64];
    ASSERT_EQ(utl_create_objsel(kind, "main", "\\vobs\\src", sizeof text, text), 0);
    vob_objsel_kind_t back = 0;
    ASSERT_EQ(utl_parse_objsel(text, 0, &back, sizeof name, name, sizeof vob, vob), 0);
    EXPECT_EQ(back, kind);
    EXPECT_STREQ(name, "main");
    EXPECT_STREQ(vob, "\\vobs\\src");
  }
  // Cut to the buffer: terminated, refused; an exact fit is not.
  const std::string full = "lbtype:REL1@\\v";
  std::vector<char> text(full.size() + 1 + 4, '#');
  // The exact fit: 14 characters and the terminator in 15 bytes.
  EXPECT_EQ(utl_create_objsel(11, "REL1", "\\v", full.size() + 1, text.data()), 0);
  EXPECT_EQ(text.data(), full);
  // One byte short, a cut inside the keyword, and room for the terminator only: sizes 14, 7 and 1
  // leave 13, 6 and 0 characters.
  for (size_t size : {full.size(), size_t(7), size_t(1)}) {
    std::fill(text.begin(), text.end(), '#');
    EXPECT_EQ(utl_create_objsel(11, "REL1", "\\v", size, text.data()), TBS_ST_ENAMETOOLONG);
    EXPECT_EQ(std::string(text.data()), full.substr(0, size - 1));
    // The byte just behind the stated size must keep its filler.
    EXPECT_EQ(text[size], '#');
  }
  char none = '#';
  // As in parsing, size 0 is refused without touching the buffer.
  EXPECT_EQ(utl_create_objsel(11, "REL1", nullptr, 0, &none), TBS_ST_ENAMETOOLONG);
  EXPECT_EQ(none, '#');
}

TEST(UtlOperations, OperationKindsPrintBothForms) {
  // Numbers 54 and 65 are gaps inside the range and 135 is the first past its end; all three print
  // as unknown in both forms. The long form is a text of its own and not always the short name
  // spelled out: 47 is "chreplica" but "modify replica".
  const struct {
    vob_op_t op;
    const char *name, *long_name;
  } cases[] = {
      {0, "**null operation kind**", "**null operation kind**"},
      {1, "MODIFY_TYPE", "any modify type"},
      {10, "checkout", "checkout"},
      {47, "chreplica", "modify replica"},
      {53, "restorereplica", "restore replica"},
      {54, "**unknown operation kind value (54)**", "**unknown operation kind value (54)**"},
      {55, "rmslink", "remove symbolic link"},
      {63, "chactivity", "change activity"},
      {64, "mkdomain", "make domain"},
      {65, "**unknown operation kind value (65)**", "**unknown operation kind value (65)**"},
      {66, "rename", "rename"},
      {88, "SFM", "any SFM"},
      {112, "setactivity_none", "set activity -none"},
      {121, "mktask", "make task"},
      {134, "getrolemap", "get rolemap"},
      {135, "**unknown operation kind value (135)**", "**unknown operation kind value (135)**"},
      {-2, "**unknown operation kind value (-2)**", "**unknown operation kind value (-2)**"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(utl_op_to_str(c.op), c.name) << c.op;
    EXPECT_STREQ(utl_op_to_long_str(c.op), c.long_name) << c.op;
  }
}

TEST(UtlOperations, ShortNamesParseButTheRefusedOnes) {
  // "modactivity" is a second name for 63, which prints as "chactivity". Some names are printed
  // but not accepted: 121 prints "mktask" and 134 "getrolemap", yet both parse to 0. Long forms
  // such as "any SFM" are not accepted either.
  const struct {
    const char *text;
    vob_op_t op;
  } cases[] = {
      {"modactivity", 63}, {"chactivity", 63}, {"SFM", 88},          {"checkout", 10},
      {"MODIFY_TYPE", 1},  {"protectvob", 120}, {"mkpolicy", 123},   {"modrolemap", 131},
      {"mktask", 0},       {"rmtask", 0},       {"write_info", 0},   {"search_info", 0},
      {"getrolemap", 0},   {"Checkout", 0},     {"any SFM", 0},      {"checkout ", 0},
      {"**null operation kind**", 0},           {"", 0},             {nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(utl_str_to_op(c.text), c.op) << (c.text ? c.text : "(null)");
  // Every accepted name is its own kind's.
  for (vob_op_t op = 1; op <= 131; ++op) {
    // Left out because they do not come back: 54 and 65 have no name, and the printed name of 121
    // is among those refused above; 122 is skipped as well.
    if (op == 54 || op == 65 || op == 121 || op == 122) continue;
    EXPECT_EQ(utl_str_to_op(utl_op_to_str(op)), op) << op;
  }
}

TEST(UtlOperations, TypeOperationsAreTheFirstWordsTypeBits) {
  // The bits that count are 0 and 4 to 8 of the first word, together 0x1f1. One of them is enough,
  // whatever else is set: 0x8000003 qualifies through bit 0, while 0xe and 0x200 miss them all.
  // The same bit in the second word does not count.
  const struct {
    uint32_t word0, other;
    int expected;
  } cases[] = {{0x1, 0, 1},   {0x10, 0, 1},  {0x20, 0, 1},   {0x40, 0, 1},
               {0x80, 0, 1},  {0x100, 0, 1}, {0x2, 0, 0},    {0xe, 0, 0},
               {0x200, 0, 0}, {0, 0x1, 0},   {0x8000003, 0, 1}};
  for (const auto &c : cases) {
    vob_opvec_t set{};
    set.word[0] = c.word0;
    set.word[1] = c.other;
    EXPECT_EQ(utl_is_type_op_type(&set), c.expected) << std::hex << c.word0;
  }
  // A missing set is answered like an empty one.
  EXPECT_EQ(utl_is_type_op_type(nullptr), 0);
}

class UtlInVob : public vobtest::VobTest {};

TEST_F(UtlInVob, ProjectModelKindsFollowTheFeatureLevel) {
  // Expected meta-types at feature levels 6 and 7. At level 6 the project kinds fall together on
  // 28 and the baseline kinds on 33; at level 7 they get their own, as with kind 35, which goes
  // from 28 to 37. Kind 37 stays 28 at both levels, and kinds outside the project model do not
  // change.
  const struct {
    vob_objsel_kind_t kind;
    vob_mtype_t at6, at7;
  } cases[] = {{18, 28, 38}, {34, 28, 36}, {35, 28, 37}, {36, 28, 39}, {37, 28, 28},
               {38, 28, 35}, {23, 33, 41}, {39, 33, 41}, {8, 14, 14},  {42, 1, 1},
               {40, 0, 0},   {99, 0, 0}};
  for (const vob_feature_level_t level : {6, 7}) {
    const auto r = with_vob([&](Servers &s) {
      {
        // The lock belongs to this inner block, so it is given back before the client calls below
        // begin.
        auto g = s.db.lock();
        s.vob = &s.db.model().add_vob(vobtest::kDbPath, level);
        s.vob_oid = s.vob->find(s.vob->vob_object())->oid;
      }
      vobh_t h = register_a(s);
      CHILD_CHECK(h != nullptr);
      for (const auto &c : cases) {
        vob_mtype_t mtype = -1;
        // The status is 0 even for kinds 40 and 99, which have no meta-type; only the value 0
        // tells the caller so.
        CHILD_CHECK_EQ(utl_objsel_kind_to_mtype_in_vob(h, c.kind, &mtype), 0);
        CHILD_CHECK_EQ(mtype, level == 6 ? c.at6 : c.at7);
        // Whatever transaction the mapping needs for itself must be closed again when it returns.
        CHILD_CHECK(!map_db_trans_in_progress(h));
      }
      // Inside a caller's transaction the mapping nests in it.
      db_db_h_t dbh = nullptr;
      CHILD_CHECK_EQ(map_db_start_trans(h, 1, 1, &dbh), 0);
      vob_mtype_t mtype = 0;
      CHILD_CHECK_EQ(utl_objsel_kind_to_mtype_in_vob(h, 35, &mtype), 0);
      CHILD_CHECK_EQ(mtype, level == 6 ? 28 : 37);
      // The caller's transaction has to survive the nested use, or the end call below would have
      // nothing to end.
      CHILD_CHECK(map_db_trans_in_progress(h));
      CHILD_CHECK_EQ(map_db_end_trans(h, &dbh), 0);
      return 0;
    });
    EXPECT_EQ(r.status, 0) << "level " << level << ": " << r.err;
  }
}

TEST_F(UtlInVob, AFailedStartGivesItsStatusAndNoMetaType) {
  const auto r = with_vob([&](Servers &s) {
    vobh_t h = register_a(s);
    CHILD_CHECK(h != nullptr);
    s.db.script_status(322, 4);  // the server's transaction start times out
    // Set to -1 to show that a failed call writes 0 and does not leave the caller's old value in
    // place.
    vob_mtype_t mtype = -1;
    // The time-out must reach the caller as itself and not as a general error.
    CHILD_CHECK_EQ(utl_objsel_kind_to_mtype_in_vob(h, 35, &mtype), TBS_ST_DB_TIMED_OUT);
    CHILD_CHECK_EQ(mtype, 0);
    // A start that failed must not leave the handle counted as inside a transaction.
    CHILD_CHECK(!map_db_trans_in_progress(h));
    mtype = -1;
    // A null handle is refused with the general error and also clears the result.
    CHILD_CHECK_EQ(utl_objsel_kind_to_mtype_in_vob(nullptr, 35, &mtype), TBS_ST_ERROR);
    CHILD_CHECK_EQ(mtype, 0);
    return 0;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
