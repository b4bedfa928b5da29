// The vocabulary table: its blocks of rows joined in table order, here and nowhere else.
//
// A block of another module joins by one more argument at the end of join_rows (its first
// text then has the index kUtlVocabularyEnd, its ids lie above the last id before it) and one
// more check below; the blocks before it keep their indexes and ids.
#include "vob/session/utl_msgs.h"

#include "msg_rows.h"
#include "oplog_msg_rows.h"
#include "utl_enum_rows.h"
#include "utl_msg_rows.h"
#include "utl_mgr_msg_rows.h"
#include "utl_name_msg_rows.h"
#include "utl_view_msg_rows.h"
#include "utl_viewutl_msg_rows.h"
#include "utl_vobsvc_msg_rows.h"
#include "utl_obj_msg_rows.h"

namespace {

constexpr auto kJoined = vob::join_rows(vob::kUtlMtypeRows, vob::kUtlObjselKindRows,
                                        vob::kUtlMtypeClassRows, vob::kUtlItemSelRows,
                                        vob::kUtlOpRows, vob::kOplogNameRows,
                                        vob::kUtlEnumBlock.rows, vob::kUtlObjRows,
                                        vob::kUtlMgrRows, vob::kUtlNameRows,
                                        vob::kUtlViewRows, vob::kUtlViewutlRows,
                                        vob::kUtlVobsvcRows);
constexpr size_t kUtlMsgsCount = std::size(kJoined.rows);
static_assert(kUtlMsgsCount == 376 + std::size(vob::kOplogNameRows) +
                                   std::size(vob::kUtlEnumBlock.rows) +
                                   std::size(vob::kUtlObjRows) + std::size(vob::kUtlMgrRows) +
                                   std::size(vob::kUtlNameRows) + std::size(vob::kUtlViewRows) +
                                   std::size(vob::kUtlViewutlRows) +
                                   std::size(vob::kUtlVobsvcRows));
static_assert(vob::ids_ascending(kJoined.rows));
// Each block where the code that prints its texts looks for it.
static_assert(kJoined.rows[vob::kUtlMtypeBase].id == vob::kUtlMtypeRows[0].id);
static_assert(kJoined.rows[vob::kUtlObjselKindBase].id == vob::kUtlObjselKindRows[0].id);
static_assert(kJoined.rows[vob::kUtlMtypeClassBase].id == vob::kUtlMtypeClassRows[0].id);
static_assert(kJoined.rows[vob::kUtlItemSelBase].id == vob::kUtlItemSelRows[0].id);
static_assert(kJoined.rows[vob::kUtlOpBase].id == vob::kUtlOpRows[0].id);
static_assert(kJoined.rows[vob::kUtlVocabularyEnd].id == vob::kOplogNameRows[0].id);
static_assert(kJoined.rows[vob::kUtlEnumBase].id == vob::kUtlEnumFirstId);
static_assert(kJoined.rows[vob::kUtlObjBase].id == vob::kUtlObjRows[0].id);
static_assert(kJoined.rows[vob::kUtlMgrBase].id == vob::kUtlMgrRows[0].id);
static_assert(kJoined.rows[vob::kUtlNameBase].id == vob::kUtlNameRows[0].id);
static_assert(kJoined.rows[vob::kUtlViewBase].id == vob::kUtlViewRows[0].id);
static_assert(kJoined.rows[vob::kUtlViewutlBase].id == vob::kUtlViewutlRows[0].id);
static_assert(kJoined.rows[vob::kUtlVobsvcBase].id == vob::kUtlVobsvcRows[0].id);
static_assert(kUtlMsgsCount == size_t(vob::kUtlVobsvcBase) + std::size(vob::kUtlVobsvcRows));

constexpr vob::MsgColumns<kUtlMsgsCount> kUtlMsgsColumns(kJoined.rows);

const imsg_msg_table_t kUtlMsgsTable = {"vob_lib",
                                        "vob/utl",
                                        33,
                                        kUtlMsgsCount,
                                        kUtlMsgsColumns.texts.data(),
                                        kUtlMsgsColumns.ids.data()};

}  // namespace

extern "C" const imsg_msg_table_t *_utl_vob_msg_table_adr(void) { return &kUtlMsgsTable; }
