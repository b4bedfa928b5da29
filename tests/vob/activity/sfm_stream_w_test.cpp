// Stream writes through the real client against the database stand-in: creation with its
// internal folders and entry, templates fresh and replayed, the config spec text and what its
// entry carries, and deletion with its timelines in batches, fresh and replayed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "named_w_fixture.h"
#include "testbed/vobdb/model_type.h"
#include "vob/activity/sfm_stream.h"
#include "vob/activity/sfm_stream_w.h"
#include "vob/activity/sfm_timeline_w.h"
#include "vob/session/map_db.h"
#include "vob/session/map_modes.h"
#include "vob/session/oplog.h"

namespace {
namespace sfm_stream_w_test {

using ::testing::HasSubstr;
using hlinkwtest::record_at;
using namedwtest::NamedWriteTest;
using namedwtest::Servers;
using namedwtest::Vob;

constexpr vob_mtype_t kActype = 27, kProject = 37, kStream = 39, kInternal = 42;

class StreamWrite : public NamedWriteTest {
 protected:
  // The VOB per `how` with the predefined types "stream", "timeline" and "internal" (their
  // naming templates set) and a project.
  vobh_t setup(Servers &s, const Vob &how, db_dbid_t *project, db_dbid_t *other = nullptr,
               tbs_oid_t *other_oid = nullptr) {
    vobh_t h = open(s, how, other, other_oid);
    if (h == nullptr) return nullptr;
    const struct {
      uint32_t wk;
      const char *name;
    } types[] = {{57, "stream"}, {62, "timeline"}, {63, "internal"}};
    for (const auto &t : types) {
      const db_dbid_t id = object(s.db, s.vob, kActype, vobtest::oid(7000 + t.wk), t.name);
      wk(s.db, s.vob, t.wk, id);
      auto g = s.db.lock();
      vobdb::TypeRows::Actype a;
      a.format = std::string(t.name) + "_%Nd";
      s.vob->types.actypes[id] = a;
    }
    *project = object(s.db, s.vob, kProject, vobtest::oid(7037), "p1");
    {
      auto g = s.db.lock();
      s.vob->sfm.projects[*project] = {};
    }
    master_all(s.db, s.vob);
    return h;
  }
  static vobdb::SfmRows::Stream row_of(Servers &s, db_dbid_t stream) {
    auto g = s.db.lock();
    auto it = s.vob->sfm.streams.find(stream);
    return it != s.vob->sfm.streams.end() ? it->second : vobdb::SfmRows::Stream{};
  }
  static tbs_oid_t oid_of(Servers &s, db_dbid_t obj) {
    auto g = s.db.lock();
    const vobdb::Object *o = s.vob->find(obj);
    return o != nullptr ? o->oid : tbs_oid_t{};
  }
  static std::string role_of(Servers &s, db_dbid_t folder) {
    auto g = s.db.lock();
    for (const auto &v : s.db.reads().process_vars[folder])
      if (v.name == "QSM_Stream_special_folder_type") return v.value;
    return "";
  }
  // The last entry of the log, decoded into `d` (op 0 when there is none).
  struct Last {
    std::vector<char> bytes;
    vob_oplog_data_t d{};
    vob_oplog_data_t *decoded = nullptr;
    explicit Last(Servers &s) {
      {
        auto g = s.db.lock();
        if (!s.vob->oplog.empty()) bytes = s.vob->oplog.rbegin()->second.payload;
      }
      if (bytes.empty() || oplog_decode_data(bytes.data(), bytes.size(), &d, &decoded) != 0)
        d.op = 0;
    }
    ~Last() { (void)oplog_decode_free(&decoded); }
  };
};

// A fresh creation: the stream under its project, the three folders with their roles in
// order, the legacy record, and the entry listing the stream folder before the activity
// folder; a template is written through the template procedure and logged as one.
TEST_F(StreamWrite, CreateWithFoldersAndEntry) {
  for (const int is_template : {0, 1}) {
    SCOPED_TRACE(is_template ? "template" : "ordinary");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t project = 0;
      vobh_t h = setup(s, Vob{}, &project);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t st = 0;
      CHILD_CHECK_EQ(sfm_stream_create(h, "dev", project, is_template, &ev, nullptr, &st), 0);
      const vobdb::Object *o = find(s, st);
      CHILD_CHECK(o != nullptr && o->mtype == kStream && o->name == "dev");
      if (o == nullptr) return 1;
      CHILD_CHECK_EQ(o->type, wk_of(s, 57));
      CHILD_CHECK_EQ(o->master, wk_of(s, 21));
      const auto row = row_of(s, st);
      CHILD_CHECK_EQ(row.parent, project);
      CHILD_CHECK_EQ(row.parent_mtype, kProject);
      CHILD_CHECK_EQ(row.flag, is_template != 0);
      CHILD_CHECK(row.legacy.has_value());
      if (!row.legacy) return 1;
      const auto folders = *row.legacy;
      const char *roles[3] = {"Activity Folder", "Stream Folder", "Timeline Folder"};
      for (int i = 0; i < 3; ++i) {
        const vobdb::Object *fo = find(s, folders[size_t(i)]);
        CHILD_CHECK(fo != nullptr && fo->mtype == kInternal && fo->type == wk_of(s, 63));
        CHILD_CHECK_EQ(role_of(s, folders[size_t(i)]), std::string(roles[i]));
      }
      Last last(s);
      CHILD_CHECK_EQ(last.d.op, 204);
      if (last.d.op == 204) {
        const auto &p = last.d.u.mkstream;
        const tbs_oid_t so = oid_of(s, st), po = oid_of(s, project);
        const tbs_oid_t ao = oid_of(s, folders[0]), sfo = oid_of(s, folders[1]),
                        to = oid_of(s, folders[2]);
        CHILD_CHECK(tbs_oid_eq(&p.stream_oid, &so) && tbs_oid_eq(&p.parent_oid, &po));
        CHILD_CHECK(tbs_oid_eq(&p.activity_folder_oid, &ao));
        CHILD_CHECK(tbs_oid_eq(&p.stream_folder_oid, &sfo));
        CHILD_CHECK(tbs_oid_eq(&p.timeline_folder_oid, &to));
        CHILD_CHECK_EQ(p.is_template_stream != 0, is_template != 0);
        CHILD_CHECK(std::string(p.name_p) == "dev");
      }
      CHILD_CHECK(ops(s) == std::vector<int32_t>{204});
      // The same name again is refused, nothing made.
      tbs_dbid_t again = 9;
      CHILD_CHECK_EQ(sfm_stream_create(h, "dev", project, 0, &ev, nullptr, &again), TBS_ST_ERROR);
      CHILD_CHECK_EQ(again, 0);
      CHILD_CHECK_EQ(of_kind(s, kInternal).size(), size_t(3));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("dev\" already exists."));
  }
}

// A received "mkstream" of a template: the payload's oids for the stream and its folders,
// mastered by the sending replica, a template again; without preserved identities the VOB
// owner owns it.
TEST_F(StreamWrite, ReplayedTemplateCreation) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t project = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &project, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    vob_oplog_data_t d{};
    d.op = 204;
    auto &p = d.u.mkstream;
    p.stream_oid = vobtest::oid(8001);
    p.name_p = const_cast<char *>("remote_dev");
    p.parent_oid = oid_of(s, project);
    p.stream_folder_oid = vobtest::oid(8003);
    p.activity_folder_oid = vobtest::oid(8002);
    p.timeline_folder_oid = vobtest::oid(8004);
    p.is_template_stream = 1;
    objtest::Entry en = received(204, d, b_oid);
    tbs_dbid_t st = 0;
    CHILD_CHECK_EQ(sfm_stream_create(h, nullptr, 0, 0, nullptr, &en.ent, &st), 0);
    const vobdb::Object *o = find(s, st);
    CHILD_CHECK(o != nullptr && o->name == "remote_dev" && o->master == b);
    CHILD_CHECK(o != nullptr && owned_by(*o, 5000, 6000));
    const auto row = row_of(s, st);
    CHILD_CHECK(row.flag);
    CHILD_CHECK(row.legacy.has_value());
    if (row.legacy) {
      const uint32_t want[3] = {8002, 8003, 8004};
      for (int i = 0; i < 3; ++i) {
        const tbs_oid_t got = oid_of(s, (*row.legacy)[size_t(i)]), w = vobtest::oid(want[i]);
        CHILD_CHECK(tbs_oid_eq(&got, &w));
      }
    }
    CHILD_CHECK(ops(s) == std::vector<int32_t>{204});
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// The new text replaces only the config spec: parent, parent meta-type and template mark stay.
// Logged 0 writes no entry; logged 1 logs the new text, and its replay sets that text.
TEST_F(StreamWrite, SetCspecKeepsTheRestAndLogsTheText) {
  const auto r = with_vob([&](Servers &s) {
    db_dbid_t project = 0, b = 0;
    tbs_oid_t b_oid{};
    vobh_t h = setup(s, Vob{}, &project, &b, &b_oid);
    CHILD_CHECK(h != nullptr);
    vob_event_info_t ev = record_at(5000);
    tbs_dbid_t st = 0;
    CHILD_CHECK_EQ(sfm_stream_create(h, "tmpl", project, 1, &ev, nullptr, &st), 0);
    CHILD_CHECK_EQ(sfm_stream_set_cspec(h, st, "element * quiet\n", &ev, nullptr, 0), 0);
    CHILD_CHECK(ops(s) == std::vector<int32_t>{204});
    CHILD_CHECK_EQ(row_of(s, st).cspec, std::string("element * quiet\n"));
    CHILD_CHECK_EQ(sfm_stream_set_cspec(h, st, "element * /main/LATEST\n", &ev, nullptr, 1), 0);
    const auto row = row_of(s, st);
    CHILD_CHECK_EQ(row.cspec, std::string("element * /main/LATEST\n"));
    CHILD_CHECK(row.parent == project && row.parent_mtype == kProject && row.flag);
    CHILD_CHECK(ops(s) == (std::vector<int32_t>{204, 177}));
    {
      Last last(s);
      CHILD_CHECK(last.d.op == 177 && last.d.u.modstream_cspec.config_spec_p != nullptr &&
                  std::string(last.d.u.modstream_cspec.config_spec_p) ==
                      "element * /main/LATEST\n");
    }
    const auto events = events_on(s, st);
    CHILD_CHECK(!events.empty() && events.back().kind == 6 && events.back().op == 97);
    // A received entry, the old empty text included, sets its text as it stands.
    CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
    for (const char *text : {"element * from_b\n", ""}) {
      vob_oplog_data_t d{};
      d.op = 177;
      d.u.modstream_cspec.stream_oid = oid_of(s, st);
      d.u.modstream_cspec.config_spec_p = const_cast<char *>(text);
      objtest::Entry en = received(177, d, b_oid);
      CHILD_CHECK_EQ(sfm_stream_set_cspec(h, 0, nullptr, nullptr, &en.ent, 1), 0);
      CHILD_CHECK_EQ(row_of(s, st).cspec, std::string(text));
      CHILD_CHECK(row_of(s, st).flag);
    }
    return 0;
  });
  ASSERT_EQ(r.status, 0) << r.err;
}

// A fresh deletion takes the 40 timelines first in batches of 16, 16 and 8, each logged before
// "rmstream"; the folders go with their comments.  A replayed one deletes no timeline, but the
// folders, skipping one that is gone already.
TEST_F(StreamWrite, DeleteTimelinesInBatchesThenFolders) {
  for (const bool replayed : {false, true}) {
    SCOPED_TRACE(replayed ? "replayed" : "fresh");
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t project = 0, b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = setup(s, Vob{}, &project, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t st = 0;
      CHILD_CHECK_EQ(sfm_stream_create(h, "dev", project, 0, &ev, nullptr, &st), 0);
      std::vector<tbs_dbid_t> timelines;
      for (int i = 0; i < 40; ++i) {
        tbs_dbid_t t = 0;
        const std::string name = "tl" + std::to_string(i);
        CHILD_CHECK_EQ(sfm_timeline_create(h, name.c_str(), st, &ev, nullptr, &t), 0);
        timelines.push_back(t);
      }
      const auto folders = *row_of(s, st).legacy;
      s.db.server().clear_requests();
      const size_t before = ops(s).size();
      if (replayed) {
        // The stream folder is gone already.
        auto g = s.db.lock();
        s.vob->remove(folders[1], true);
      }
      if (!replayed) {
        CHILD_CHECK_EQ(sfm_stream_delete(h, st, &ev, nullptr), 0);
      } else {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 205;
        d.u.rmstream.stream_oid = oid_of(s, st);
        objtest::Entry en = received(205, d, b_oid);
        CHILD_CHECK_EQ(sfm_stream_delete(h, 0, nullptr, &en.ent), 0);
      }
      CHILD_CHECK(find(s, st) == nullptr);
      for (const db_dbid_t f : folders) CHILD_CHECK(find(s, f) == nullptr);
      size_t gone = 0;
      for (const tbs_dbid_t t : timelines) gone += find(s, t) == nullptr ? 1 : 0;
      CHILD_CHECK_EQ(gone, replayed ? size_t(0) : size_t(40));
      std::vector<int32_t> batches;
      s.db.each_request<396>([&](const auto &over) { batches.push_back(over.maximum); });
      CHILD_CHECK_EQ(batches.size(), replayed ? size_t(0) : size_t(3));
      const auto all = ops(s);
      std::vector<int32_t> want(replayed ? 0 : 40, 181);
      want.push_back(205);
      CHILD_CHECK(std::vector<int32_t>(all.begin() + long(before), all.end()) == want);
      size_t comments = 0;
      for (const auto &e : events_on(s, vob_object(s)))
        comments += e.comment.find("Destroyed stream internal folder \"") == 0 ? 1 : 0;
      CHILD_CHECK_EQ(comments, replayed ? size_t(2) : size_t(3));
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
  }
}

// Names through the shared name rule: a generated name that is taken gets ".1", ".2"; a
// requested one that is taken is refused fresh (nothing made), and in a replay joined to the
// sending replica's name with a warning.
TEST_F(StreamWrite, NameClashes) {
  struct Case {
    const char *what;
    bool replayed;
    const char *requested;  // NULL: generated from the type's template "line"
    std::vector<std::string> taken;
    tbs_status_t status;
    const char *made;  // NULL: nothing made
  };
  const Case cases[] = {
      {"generated, free", false, nullptr, {}, 0, "line"},
      {"generated, taken", false, nullptr, {"line"}, 0, "line.1"},
      {"generated, taken twice", false, nullptr, {"line", "line.1"}, 0, "line.2"},
      {"requested, taken", false, "line", {"line"}, TBS_ST_ERROR, nullptr},
      {"replayed, taken", true, "line", {"line"}, 0, "B_line"},
      {"replayed, joined name taken too", true, "line", {"line", "B_line"}, 0, "B.1_line"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = with_vob([&](Servers &s) {
      db_dbid_t project = 0, b = 0;
      tbs_oid_t b_oid{};
      vobh_t h = setup(s, Vob{}, &project, &b, &b_oid);
      CHILD_CHECK(h != nullptr);
      {
        auto g = s.db.lock();
        s.vob->types.actypes[*s.vob->wk(57)].format = "line";
      }
      for (size_t i = 0; i < c.taken.size(); ++i) {
        const db_dbid_t t =
            object(s.db, s.vob, kStream, vobtest::oid(uint32_t(7100 + i)), c.taken[i]);
        auto g = s.db.lock();
        s.vob->sfm.streams[t].parent = project;
      }
      const size_t streams = of_kind(s, kStream).size();
      vob_event_info_t ev = record_at(5000);
      tbs_dbid_t st = 9;
      tbs_status_t got = 0;
      fputs("--- create ---\n", stderr);
      if (!c.replayed) {
        got = sfm_stream_create(h, c.requested, project, 0, &ev, nullptr, &st);
      } else {
        CHILD_CHECK_EQ(map_set_replay(h, 1, &b_oid), 0);
        vob_oplog_data_t d{};
        d.op = 204;
        auto &p = d.u.mkstream;
        p.stream_oid = vobtest::oid(8001);
        p.name_p = const_cast<char *>(c.requested);
        p.parent_oid = oid_of(s, project);
        p.activity_folder_oid = vobtest::oid(8002);
        p.stream_folder_oid = vobtest::oid(8003);
        p.timeline_folder_oid = vobtest::oid(8004);
        objtest::Entry en = received(204, d, b_oid);
        got = sfm_stream_create(h, nullptr, 0, 0, nullptr, &en.ent, &st);
      }
      CHILD_CHECK_EQ(got, c.status);
      CHILD_CHECK_EQ(map_db_trans_in_progress(h), 0);
      if (c.made == nullptr) {
        CHILD_CHECK_EQ(st, 0);
        CHILD_CHECK_EQ(of_kind(s, kStream).size(), streams);
        CHILD_CHECK(of_kind(s, kInternal).empty());
        CHILD_CHECK(ops(s).empty());
      } else {
        const vobdb::Object *o = find(s, st);
        CHILD_CHECK(o != nullptr && o->name == c.made);
        CHILD_CHECK_EQ(row_of(s, st).parent, project);
        CHILD_CHECK(ops(s) == std::vector<int32_t>{204});
      }
      (void)event_info_free(nullptr, &ev);
      return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = r.err.substr(std::min(r.err.find("--- create ---"), r.err.size()));
    if (c.status != 0) {
      EXPECT_THAT(after, HasSubstr(std::string("Name \"") + "stream:" + c.requested +
                                   "\" already exists.\n"));
    }
    if (c.replayed) {
      EXPECT_THAT(after, HasSubstr(c.made)) << "the warning names the joined name";
    } else {
      EXPECT_EQ(after.find("Warning"), std::string::npos) << after;
    }
  }
}

}  // namespace sfm_stream_w_test
}  // namespace
