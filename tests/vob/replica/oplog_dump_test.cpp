// The text form of operation-log entries printed through the real client: the short and long
// forms, the object member with names, views and wrapping, the members of payload kinds in
// their print order, and the message kind given back after each entry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ks/date.h"
#include "ks/imsg.h"
#include "tbs/tbs_fstat.h"
#include "two_replicas.h"
#include "vob/replica/oplog_w.h"
#include "vob/session/utl.h"
#include "vob/session/utl_enum.h"
#include "vob/session/val.h"

namespace {
namespace oplog_dump_test {

using ::testing::HasSubstr;
using tworeplicas::Pair;
using vobtest::Servers;

// The returned text is copied into a std::string before the local buffer ends, so callers may keep
// the result. The tests use it both to print oids in the child and to build the text they expect.
std::string oid_text(const tbs_oid_t &oid) {
  char text[64] = "";
  return tbs_oid_to_str(&oid, text);
}

// Expected times go through the client's own date formatter, so the tests fix where a time stands
// in the dump and which value it has, not how a date is spelled.
std::string when(int64_t t) { return date_fmt_token_utc(t); }

// A multi-line text as the dump prints it after its label: the lines after the first indented
// by 13 spaces, each ended.
std::string indented(std::string text) {
  // One ending newline is dropped first, because the loop ends every line itself. "a\nb\n" becomes
  // "a\nb" and comes out as "a\n", 13 spaces, "b\n"; without this step a line of 13 spaces would
  // follow. An empty text gives a single newline.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  size_t at = 0;
  for (bool first = true;; first = false) {
    const size_t nl = text.find('\n', at);
    // On the last line nl is npos, so nl - at is a huge count that substr cuts to what is left;
    // that line then gets its newline like the others.
    out += (first ? "" : std::string(13, ' ')) + text.substr(at, nl - at) + "\n";
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  return out;
}

// The fixture splits a test in two: calls on the client run in the child, where CHILD_CHECK turns
// a failure into the exit status, and the parent compares the captured output. Values that exist
// only in the child, such as oids and addresses, have to be printed there for the parent to read
// back.
class OplogDump : public tworeplicas::TwoReplicaTest {
 protected:
  // In the child: the pair, and `body` given A's handle; what it prints is the case's.
  template <class Body>
  qltest::ChildResult run(Body body) {
    return with_vob([&](Servers &s) {
      // Declared before the pair so that it is destroyed after it.
      std::unique_ptr<testbed::Credmap> mapper;
      Pair p = pair(s, &mapper);
      CHILD_CHECK(p.a.h != nullptr);
      // Both streams are flushed before the body, so that text left over from the set-up comes
      // ahead of the body's, and again after it, so that the captured text does not depend on how
      // the child ends.
      std::fflush(stdout);
      std::fflush(stderr);
      body(s, p);
      std::fflush(stdout);
      std::fflush(stderr);
      return 0;
    });
  }
};

// The summary and the long form's generic fields, with and without what they print only when
// the entry has it.
TEST_F(OplogDump, SummaryAndGenericFields) {
  std::string rb, x;
  const auto r = run([&](Servers &, Pair &p) {
    vob_oplog_data_t d{};
    d.op = 133;
    d.u.set_wk_obj.wkobj = 40;
    // The last two arguments become the "rep=" and "id=" of the short form: B's oid prints as RB,
    // and 9 as the entry's number. The order and the two times are set by hand below; order 3
    // gives the leading "3:", time prints as op_time and time2 as create_time.
    objtest::Entry e = objtest::entry_of(133, d, p.oid_b, 9);
    e.ent.order = 3;
    e.ent.time = 1000;
    e.ent.time2 = 2000;
    // Kind 0 prints nothing in either form.
    vob_oplog_ent_t none{};
    // All three print switches are on here, yet the parent expects the output to start with
    // "[short]", so a single character printed for this entry would fail the comparison.
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &none, 1, 1, 1, nullptr), 0);
    std::printf("[short]\n");
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &e.ent, 0, 0, 0, nullptr), 0);
    // This entry's replica oid belongs to neither replica, so the name prints as "?". Its order
    // was not set, which gives the "0:" in the expected line.
    objtest::Entry stranger = objtest::entry_of(133, d, vobtest::oid(9950), 9);
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &stranger.ent, 0, 0, 0, nullptr), 0);
    std::printf("[long]\n");
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &e.ent, 1, 0, 1, nullptr), 0);
    std::printf("[long, with version, event and record]\n");
    vob_event_legacy_info_t ev{};
    ev.comment = const_cast<char *>("made there");
    vob_oplog_cr_t cr{};
    // The version, event and record are filled in after the plain long dump above, since that dump
    // has to show the form without them.
    e.ent.oid = vobtest::oid(9951);
    e.ent.event = &ev;
    e.ent.cr = &cr;
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &e.ent, 1, 0, 0, nullptr), 0);
    char hex[64];
    // The record and the payload live in the child, so their addresses are sent to the parent on a
    // last line. The casts keep the low 32 bits where pointers are wider, and the expected "0x%x"
    // texts are built from those same values.
    std::snprintf(hex, sizeof hex, "[%x %x %zu]\n", unsigned(uintptr_t(&cr)),
                  unsigned(uintptr_t(e.ent.payload)), e.ent.payload_length);
    std::printf("%s", hex);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  unsigned cr_at = 0, data_at = 0;
  size_t length = 0;
  // The address line is the last thing printed and holds one bracket at its start, so the last '['
  // finds it. The same position then cuts it off the text under test.
  const size_t tail = r.out.rfind('[');
  ASSERT_EQ(std::sscanf(r.out.c_str() + tail, "[%x %x %zu]", &cr_at, &data_at, &length), 3);
  const std::string times = "op_time= " + when(1000) + "  create_time= " + when(2000) + "\n";
  char data[128];
  std::snprintf(data, sizeof data, "data size= %zu  data= 0x%x\n", length, data_at);
  char cr[64];
  std::snprintf(cr, sizeof cr, "cr_info= 0x%x\n", cr_at);
  const std::string out = r.out.substr(0, tail);
  EXPECT_EQ(out.substr(0, out.find("[long]")),
            "[short]\n3: op=set_wk_obj rep=RB id=9\n0: op=set_wk_obj rep=? id=9\n");
  // The mark with its newline is 7 characters. The rest runs to the end of the output and so holds
  // the second long dump too, which is why the absence checks below compare positions: a first
  // "version_oid" or "cr_info" found before the "[long, with" mark would have come from the plain
  // dump.
  const std::string long_form = out.substr(out.find("[long]\n") + 7);
  EXPECT_THAT(long_form, HasSubstr(" (RB)\noplog_id= 9\n" + times + data));
  const std::string full = out.substr(out.find("record]\n") + 8);
  // The optional lines have a fixed place: version, event comment and record stand between the
  // times and the data line. In the plain dump the data line follows the times directly.
  EXPECT_THAT(full, HasSubstr("oplog_id= 9\n" + times + "version_oid= " +
                              oid_text(vobtest::oid(9951)) + "\nevent comment= \"made there\"\n" +
                              cr + data));
  // Without a version, event or record their lines are left out.
  EXPECT_GT(long_form.find("version_oid"), long_form.find("[long, with"));
  EXPECT_GT(long_form.find("cr_info"), long_form.find("[long, with"));
}

// The object member: the oid alone without names; with them the name, "*no view*" for an
// element without a view, "*object not found*" for an oid this VOB lacks, the meta-type when
// asked; a line past 70 characters continues under the label.
TEST_F(OplogDump, ObjectMember) {
  const tbs_oid_t stranger = vobtest::oid(9960);
  const auto r = run([&](Servers &s, Pair &p) {
    // The first half of a twin is the object's id in A, the VOB the dump is asked to read from.
    // The element has no view to give it a name, while the label type prints its own name, REL.
    const auto e = p.twin(2, "e");
    const auto l = p.twin(20, "REL");
    tbs_oid_t element{}, label_type{};
    {
      // The lock is held just long enough to copy the two oids out, and the block releases it
      // before the client calls that follow.
      auto g = s.db.lock();
      element = p.a.vob->find(e.first)->oid;
      label_type = p.a.vob->find(l.first)->oid;
    }
    std::printf("%s %s\n", oid_text(element).c_str(), oid_text(label_type).c_str());
    // The case marks have no newline, so that the label prints right behind them and the eight
    // cases can be compared as one string. A new case must be added at the same place in both
    // lists.
    std::printf("[1]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &element, nullptr, "elem_oid", 0, 0), 0);
    std::printf("[2]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &element, nullptr, "elem_oid", 1, 0), 0);
    std::printf("[3]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &element, "", "oid", 1, 1), 0);
    std::printf("[4]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &stranger, nullptr, "obj_oid", 1, 1), 0);
    std::printf("[5]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &label_type, nullptr, "lbtype_oid", 1, 0), 0);
    std::printf("[6]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &label_type, nullptr, "obj_oid", 1, 1), 0);
    std::printf("[7]");
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &label_type, nullptr,
                                        "a_label_long_enough_to_wrap", 1, 1), 0);
    std::printf("[8]");
    // The null oid prints alone although names and meta-types are asked for. It is not looked up
    // as a missing object, unlike the stranger of case 4.
    CHILD_CHECK_EQ(oplog_dump_print_obj(p.a.h, &TBS_OID_NULL, nullptr, "obj_oid", 1, 1), 0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The child's oids come first on its output.
  const size_t first_line = r.out.find('\n');
  // The first line is "<element> <label type>". The first oid ends at the space; the second starts
  // one past it and runs up to the newline, hence the length first_line - el.size() - 1.
  const std::string el = r.out.substr(0, r.out.find(' ')),
                    lb = r.out.substr(el.size() + 1, first_line - el.size() - 1);
  const std::string lbtype = utl_mtype_to_str(20), elem = utl_mtype_to_str(2);
  // The line of case 7 is longer than 70 characters with the meta-type and name.
  const std::string wrap_label = "a_label_long_enough_to_wrap";
  // Cases 6 and 7 print the same object and differ in the label, 7 characters against 27. These
  // two checks make sure the 70-character limit falls between them, so that a change in the length
  // of an oid or meta-type text shows up here and not as a puzzling mismatch below.
  ASSERT_GT(wrap_label.size() + lb.size() + lbtype.size() + 3, 70u);
  ASSERT_LE(std::string("obj_oid").size() + lb.size() + lbtype.size() + 3, 70u);
  // In case 7 the continuation has label size + 1 spaces and then " (". With a label of 27
  // characters the bracket lands in column 29, counted from 0, right under the first character of
  // the oid after "= ".
  EXPECT_EQ(r.out.substr(first_line + 1), "[1]elem_oid= " + el + "\n" +
                   "[2]elem_oid= " + el + " (*no view*)\n" +
                   "[3]oid= " + el + " (" + elem + ": *no view*)\n" +
                   "[4]obj_oid= " + oid_text(stranger) + " (*object not found*)\n" +
                   "[5]lbtype_oid= " + lb + " (REL)\n" +
                   "[6]obj_oid= " + lb + " (" + lbtype + ": REL)\n" +
                   "[7]" + wrap_label + "= " + lb + "\n" + std::string(wrap_label.size() + 1, ' ') +
                   " (" + lbtype + ": REL)\n" +
                   "[8]obj_oid= " + oid_text(TBS_OID_NULL) + "\n");
}

// Payload members in their kind's print order and each type's form (names off: objects print
// their oid alone).
TEST_F(OplogDump, PayloadMembers) {
  const tbs_oid_t o1 = vobtest::oid(9971), o2 = vobtest::oid(9972), o3 = vobtest::oid(9973);
  const std::string t1 = oid_text(o1), t2 = oid_text(o2), t3 = oid_text(o3);
  tbs_fstat_t fs{};
  fs.type = 1;
  fs.mode = 0644;
  fs.size = 12;
  char fs_text[1024] = "";
  (void)tbs_format_fstat(&fs, sizeof fs_text, fs_text);
  // The file status's lines after the first come indented by 13 spaces.
  const std::string fs_lines = indented(fs_text);
  // If the status fitted on one line, the comparisons below would pass without testing the
  // indentation at all.
  ASSERT_NE(fs_lines.find("\n             "), std::string::npos) << "one line only: " << fs_text;
  tbs_fstat_db_t fs_db{};
  char db_text[1024] = "";
  (void)tbs_format_fstat_db(&fs_db, sizeof db_text, db_text);
  // An all-zero status, as printed by the kinds whose payload keeps it in the database form and
  // whose case leaves it unset. Like fs_lines it ends with its own newline, so the expected texts
  // put the next label straight after it.
  const std::string db_fstat_lines = indented(db_text);
  char host[] = "hostB";
  vob_replica_info_t info{host, 3000};
  vob_oplog_filter_entry_t filters[] = {{1, o2}, {2, o3}};
  // The payload holds plain pointers into locals of this test, such as info, filters, enums and
  // attypes. They must stay alive and unchanged until the run at the end has printed the cases.
  struct Case {
    const char *name;
    vob_oplog_data_t d;
    std::string text;
  };
  std::vector<Case> cases;
  // The payload is zeroed before fill sets its members, so whatever a case leaves out is printed
  // as zero, null or unknown and has to appear that way in the expected text. The op decides which
  // member of the union is read, so fill must write the member belonging to that kind.
  auto add = [&](const char *name, vob_oplog_op_t op, auto fill, std::string text) {
    Case c{name, {}, std::move(text)};
    c.d.op = op;
    fill(c.d.u);
    cases.push_back(std::move(c));
  };
  add("acl enforcement 2", 215, [&](auto &u) {
    u.protectvob_acl.vob_oid = o1;
    u.protectvob_acl.acl_enforcement_level = 2;
    u.protectvob_acl.preserve_mode = 3;
  }, "vob_oid= " + t1 + "\nacl_enforcement_level= fl8\npreserve_mode= permissions only\n");
  // The same members as above left at zero: the lines still appear, with "unknown" in place of a
  // name.
  add("acl enforcement 0", 215, [&](auto &u) { u.protectvob_acl.vob_oid = o1; },
      "vob_oid= " + t1 + "\nacl_enforcement_level= unknown\npreserve_mode= unknown\n");
  add("lock kind 0", 52, [&](auto &u) { u.lock.obj_oid = o1; },
      "obj_oid= " + t1 + "\nlock_kind= *null value*\n");
  add("boolean", 73, [&](auto &u) {
    u.rmreplica.replica_oid = o1;
    u.rmreplica.force = 1;
  }, "replica_oid= " + t1 + "\nforce= TRUE\n");
  add("replica information absent", 138, [&](auto &u) {
    u.modreplica.replica_oid = o1;
    u.modreplica.preserve = 1;
  }, "replica_oid= " + t1 + "\nreplica_info= {not set}\nset_preserve= FALSE\npreserve= TRUE\n");
  // The same value prints differently by kind: preserve 1 is "TRUE" for kind 138 above and a named
  // mode here.
  add("replica information present", 168, [&](auto &u) {
    u.modreplica_168.replica_oid = o1;
    u.modreplica_168.replica_info = &info;
    u.modreplica_168.preserve = 1;
  }, "replica_oid= " + t1 + "\nhost_id_str= \"hostB\"\nincarnation= " + when(3000) +
         "\npreserve= identities and permissions\n");
  // The replica information is printed in two pieces here: its host stands before the preserve and
  // status lines, its incarnation after them.
  add("incarnation last", 77, [&](auto &u) {
    auto &r = u.mkreplica_v3;
    r.replica_oid = o1;
    r.name_p = const_cast<char *>("RC");
    r.rptype_oid = o2;
    r.replica_info = &info;
    r.obj_fstat = fs;
  }, "replica_oid= " + t1 + "\nname_p= \"RC\"\nrptype_oid= " + t2 +
         "\nhost_id_str= \"hostB\"\npreserve= FALSE\nobj_fstat= " + fs_lines +
         "incarnation= " + when(3000) + "\n");
  add("file status", 54, [&](auto &u) {
    u.protect_v3.obj_oid = o1;
    u.protect_v3.obj_fstat = fs;
  }, "obj_oid= " + t1 + "\nobj_fstat= " + fs_lines);
  // The name is filled in first to stress that the dump does not follow the payload's layout: both
  // oids are printed ahead of it.
  add("print order not the wire order", 135, [&](auto &u) {
    u.mkvermap.name_p = const_cast<char *>("map");
    u.mkvermap.lbtype_oid = o1;
    u.mkvermap.backstop_oid = o2;
  }, "lbtype_oid= " + t1 + "\nbackstop_oid= " + t2 + "\nname_p= \"map\"\n");
  // This label is written with a space, "activity oid=", where kindred labels have an underscore.
  // The uuid text needs a buffer, so a lambda called on the spot supplies it.
  add("activity oid", 189, [&](auto &u) { u.setactivity.activity_oid = o1; },
      "activity oid= " + t1 + "\nview_uuid= " + [] {
        char text[64] = "";
        return std::string(tbs_uuid_to_str(&TBS_UUID_NULL, text));
      }() + "\n");
  add("filters share a line", 28, [&](auto &u) {
    u.modrptype.rptype_oid = o1;
    u.modrptype.count = 2;
    u.modrptype.filter_entries = filters;
  }, "rptype_oid= " + t1 + "\ngateway_replica_oid= " + oid_text(TBS_OID_NULL) +
         "\nfilter= 1 obj_oid= " + t2 + "\nfilter= 2 obj_oid= " + t3 + "\n");
  add("absent text left out", 71, [&](auto &u) { u.rename.obj_oid = o1; },
      "obj_oid= " + t1 + "\n");
  add("timeval and list", 43, [&](auto &u) {
    u.rmname.nsdir_ver_oid = o1;
    u.rmname.name_p = const_cast<char *>("f");
    u.rmname.nsdir_ver_fstat_mtime = {5, 6};
  }, "nsdir_ver_oid= " + t1 + "\nname_p= \"f\"\nnsdir_ver_fstat_mtime= 5 sec, 6 usec\n");
  add("cset kind", 130, [&](auto &u) {
    u.modactivity_cset_list.activity_oid = o1;
    u.modactivity_cset_list.kind = 2;
  }, "activity_oid= " + t1 + "\nkind= removal\nhlink_oid= " + oid_text(TBS_OID_NULL) +
         "\nver_vob_oid= " + oid_text(TBS_OID_NULL) + "\nis_checked_out= FALSE\n");
  // 4000000000 is above 2147483647, so printing it as a signed 32-bit number would give
  // -294967296. The signed counterpart is the -3 in the checkpoint case.
  add("signed and unsigned counts", 129, [&](auto &u) {
    u.modactivity_cset_modcnt.activity_oid = o1;
    u.modactivity_cset_modcnt.mod_cnt = 4000000000u;
  }, "activity_oid= " + t1 + "\nmod_cnt= 4000000000\n");
  vob_value_t low{}, dflt{}, enums[2]{};
  low.vtype = dflt.vtype = enums[0].vtype = enums[1].vtype = VOB_VTYPE_INTEGER;
  low.u.integer = 1;
  dflt.u.integer = 5;
  enums[0].u.integer = 7;
  enums[1].u.integer = 8;
  char vtype_text[64] = "";
  const std::string integer = val_vtype_to_str(VOB_VTYPE_INTEGER, sizeof vtype_text, vtype_text);
  // The lower bound's inclusive flag is what prints as "low_gt= TRUE". No upper bound is given,
  // and its lines are left out altogether.
  add("range of an attribute type", 141, [&](auto &u) {
    auto &r = u.mkattype;
    r.attype_oid = o1;
    r.name_p = const_cast<char *>("Size");
    r.value_info.vtype = VOB_VTYPE_INTEGER;
    r.value_info.dflt = &dflt;
    r.value_info.lower = &low;
    r.value_info.lower_inclusive = 1;
    r.master_kind = 1;
    r.globalness = 1;
  }, "attype_oid= " + t1 + "\nname_p= \"Size\"\noccurs= " + utl_occurs_to_str(0) +
         "\nvtype= " + integer + "\ndft_value= 5\nlow_value= 1\nlow_gt= TRUE\n"
         "master_kind= shared\nobj_fstat= " + db_fstat_lines +
         "globalness= global definition\n");
  add("enumeration of an attribute type", 8, [&](auto &u) {
    auto &r = u.modattype_v2;
    r.attype_oid = o1;
    r.value_info.vtype = VOB_VTYPE_INTEGER;
    r.value_info.enum_count = 2;
    r.value_info.enums = enums;
    r.master_kind = 2;
  }, "attype_oid= " + t1 + "\noccurs= " + utl_occurs_to_str(0) + "\nvtype= " + integer +
         "\nenum_value= 7\nenum_value= 8\nmaster_kind= unshared\n");
  add("older replica form", 1, [&](auto &u) {
    auto &r = u.mkreplica_v2;
    r.replica_oid = o1;
    r.preserve = 1;
  }, "replica_oid= " + t1 + "\nrptype_oid= " + oid_text(TBS_OID_NULL) + "\npreserve= TRUE\n");
  add("attypes_only left out of a redefinition", 20, [&](auto &u) {
    auto &r = u.modhltype_v2;
    r.hltype_oid = o1;
    r.attypes_only = 1;
    r.master_kind = 1;
  }, "hltype_oid= " + t1 + "\nfrom_occurs= " + utl_occurs_to_str(0) + "\nto_occurs= " +
         utl_occurs_to_str(0) + "\nmaster_kind= shared\n");
  tbs_oid_t attypes[] = {o2, o3};
  add("element type list and merge type", 160, [&](auto &u) {
    auto &r = u.mkeltype_160;
    r.eltype_oid = o1;
    r.elem_mtype = 2;
    r.count = 2;
    r.attype_oid = attypes;
    r.mergetype = 1;
  }, "eltype_oid= " + t1 + "\nsupertype_eltype_oid= " + oid_text(TBS_OID_NULL) +
         "\nelem_mtype= " + utl_mtype_to_str(2) + "\npreserve_time= FALSE\nattype_oid= " + t2 +
         "\nattype_oid= " + t3 + "\nobj_fstat= " + db_fstat_lines +
         "globalness= none\nmergetype= " + utl_mergetype_to_str(1) + "\n");
  add("comment before kind", 80, [&](auto &u) {
    u.chevent.object_oid = o1;
    u.chevent.kind = 6;
    u.chevent.comment_p = const_cast<char *>("why");
  }, "object_oid= " + t1 + "\ncomment_p= \"why\"\nkind= " + utl_evkind_to_str(6) + "\n");
  add("state before file status", 186, [&](auto &u) {
    u.mkactivity.activity_oid = o1;
    u.mkactivity.state_oid = o2;
  }, "activity_oid= " + t1 + "\nparent_stream_oid= " + oid_text(TBS_OID_NULL) +
         "\nstate_oid= " + t2 + "\nobj_fstat= " + db_fstat_lines);
  // The text's own ending newline adds no empty line, and a spec that goes over several lines is
  // printed without quotes. The one-word spec of the checkpoint case below is quoted.
  add("config spec lines", 177, [&](auto &u) {
    u.modstream_cspec.stream_oid = o1;
    u.modstream_cspec.config_spec_p =
        const_cast<char *>("element * CHECKEDOUT\nelement * /main/0\n");
  }, "stream_oid= " + t1 + "\nconfig_spec_p= element * CHECKEDOUT\n" + std::string(13, ' ') +
         "element * /main/0\n");
  tbs_oid_t activities[] = {o2};
  int32_t counts[] = {-3};
  int32_t reorder[] = {4, 1};
  // One count covers both the activity oids and their mod counts, while the reorder list has its
  // own. A count larger than the array behind it would make the dump read past its end.
  add("checkpoint lists", 174, [&](auto &u) {
    auto &r = u.mkcheckpoint;
    r.checkpoint_oid = o1;
    r.config_kind = -1;
    r.config_spec = const_cast<char *>("spec");
    r.count = 1;
    r.activity_oid = activities;
    r.mod_cnt = counts;
    r.enter_at_index = -1;
    r.num_reorder_ents = 2;
    r.reorder_ents_p = reorder;
  }, "checkpoint_oid= " + t1 + "\nact_oid= " + oid_text(TBS_OID_NULL) +
         "\nconfig_kind= -1\nconfig_spec= \"spec\"\nactivity_oid= " + t2 + "\nmod_cnt= -3\n" +
         "obj_fstat= " + db_fstat_lines + "enter_at_index= -1\nnum_reorder_ents= 2\n" +
         "reorder_ents_p= 4\nreorder_ents_p= 1\n");
  // The third member, left null, gets no line in the expected text, whereas the null rm_domain_oid
  // of the payload itself is still printed.
  vob_oplog_identity_t ident{o2, const_cast<char *>("ann"), nullptr};
  add("identity when given", 120, [&](auto &u) {
    u.moduser.user_oid = o1;
    u.moduser.update = 3;
    u.moduser.identity_record = &ident;
  }, "user_oid= " + t1 + "\nupdate= 3\ndomain_oid= " + t2 + "\nlogin_name= \"ann\"\n" +
         "rm_domain_oid= " + oid_text(TBS_OID_NULL) + "\n");
  add("time members", 118, [&](auto &u) {
    u.modactivity_state.activity_oid = o1;
    u.modactivity_state.actual_start = 4000;
  }, "activity_oid= " + t1 + "\nstate_oid= " + oid_text(TBS_OID_NULL) + "\nactual_start= " +
         when(4000) + "\nactual_end= " + when(0) + "\ndtsm= " + when(0) + "\n");
  const auto r = run([&](Servers &, Pair &p) {
    for (const Case &c : cases) {
      std::printf("[%s]\n", c.name);
      CHILD_CHECK_EQ(oplog_dump_data(p.a.h, &c.d, 0, nullptr), 0);
    }
    // Kind 59 has no payload form, so the call fails and its message goes to standard error. The
    // last case's text is taken up to the end of standard output, so anything printed there for
    // this kind would fail that case.
    vob_oplog_data_t unlisted{};
    unlisted.op = 59;
    CHILD_CHECK_EQ(oplog_dump_data(p.a.h, &unlisted, 0, nullptr), TBS_ST_ERROR);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string head = std::string("[") + cases[i].name + "]\n";
    const size_t at = r.out.find(head);
    ASSERT_NE(at, std::string::npos);
    const size_t from = at + head.size();
    // A case ends where a line starting with '[' follows; the + 1 keeps the newline of its own
    // last line. No payload line may therefore begin with a bracket.
    const size_t to = i + 1 < cases.size() ? r.out.find("\n[", from) + 1 : r.out.size();
    EXPECT_EQ(r.out.substr(from, to - from), cases[i].text);
  }
  EXPECT_THAT(r.err, HasSubstr("Operation not supported: **unknown oplog op value (59)**."));
}

// A checkin of a derived object without its record says so and still prints its payload;
// the message kind of a dump to standard error is given back, so the next plain dump prints
// on standard output.
TEST_F(OplogDump, MissingRecordAndMessageKind) {
  const auto r = run([&](Servers &, Pair &p) {
    vob_oplog_data_t d{};
    d.op = 173;
    d.u.checkin_do.ver_num = 3;
    objtest::Entry e = objtest::entry_of(173, d, p.oid_b, 9);
    std::fprintf(stderr, "[to stderr]\n");
    // The last argument is the message kind; 7 sends this dump to standard error. The entry has no
    // record attached, which brings up the message checked below, and the call still returns 0.
    CHILD_CHECK_EQ(oplog_dump_entry_genl(p.a.h, &e.ent, 1, 1, 0, nullptr, 7), 0);
    std::fflush(stderr);
    std::printf("[to stdout]\n");
    CHILD_CHECK_EQ(oplog_dump_entry(p.a.h, &e.ent, 0, 1, 0, nullptr), 0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // Cutting at the mark keeps messages from the set-up out of the checks.
  const std::string err = r.err.substr(r.err.find("[to stderr]"));
  EXPECT_THAT(err, HasSubstr("Missing configuration record for oplog id: 9."));
  EXPECT_THAT(err, HasSubstr("------------\nver_oid= "));
  EXPECT_THAT(err, HasSubstr("ver_num= 3\n"));
  EXPECT_THAT(r.out, HasSubstr("[to stdout]\n0: op=checkin_do rep=RB id=9\nver_oid= "));
  EXPECT_EQ(r.out.find("Missing configuration"), std::string::npos);
}

// A policy's pairs: one whose meta-type has no permission table says which call failed, and
// the next pair still prints.
TEST_F(OplogDump, PolicyPairThatCannotPrint) {
  const auto r = run([&](Servers &, Pair &p) {
    // The failing pair comes first on purpose: the label type pair after it shows that the loop
    // goes on, and the call as a whole returns 0.
    vob_oplog_policy_acl_t pairs[] = {{999, nullptr}, {20, nullptr}};
    vob_oplog_data_t d{};
    d.op = 207;
    d.u.modpolicy.num_acls = 2;
    d.u.modpolicy.acl_entries = pairs;
    CHILD_CHECK_EQ(oplog_dump_data(p.a.h, &d, 0, nullptr), 0);
  });
  ASSERT_EQ(r.status, 0) << r.err;
  // The count and the label of the first pair are already out when the permission lookup for 999
  // fails.
  EXPECT_THAT(r.out, HasSubstr("num_acls= 2\nobj mtype= "));
  EXPECT_THAT(r.out, HasSubstr(std::string("obj mtype= ") + utl_mtype_to_str(20) + "\n"));
  EXPECT_THAT(r.err, HasSubstr("Operation \"policy_get_app_perms\" failed: "));
}

}  // namespace oplog_dump_test
}  // namespace
