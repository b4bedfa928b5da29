// The stand-in's write transactions and the state digest of a database.
//
// Transactions belong to sessions (an open database handle; session 0 is the test thread's own,
// used when a test drives the model directly):
// - Every write journals how to undo itself before it changes anything.  An abort (81), a
//   dropped connection and a session closed in the middle of a transaction run the journal in
//   reverse; the outermost commit (80) drops it.  Id counters (dbids, object ids, oplog orders)
//   are not journaled, so no id is given twice.
// - A write outside a transaction, or in a read-intent (1) transaction, answers 1 and changes
//   nothing.  Write intent (2) and lock intent (3) write; under a locked area (see
//   model_lock.h) the writes of an intent-2 transaction answer 11, those of intent 3 go ahead.
// - One write transaction per database: while one session holds a write or lock transaction,
//   another session's write start answers 3 at once (no waiting).  Reads may start beside it.
// - A test's direct write (session 0 without a transaction of its own) goes into the
//   transaction of the session that holds the write transaction, if any.
//
// The digest of a database covers every row the model holds, ids included, and leaves the
// counters out, so that an aborted transaction leaves the digest it found.  Other model parts
// add their own rows with add_digest_rows(name, rows): a contributor writes its tables with
// DigestWriter::row (one call per row, in a fixed order) and is called for every database.
#ifndef QL_TESTBED_VOBDB_MODEL_TXN_H
#define QL_TESTBED_VOBDB_MODEL_TXN_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace vobdb {

class Vob;

// Statuses of the write rules.
inline constexpr int kNoTransaction = 1;   // no write transaction: nothing written
inline constexpr int kWriterBusy = 3;      // another session holds the write transaction
inline constexpr int kAreaLocked = 11;     // the area is locked against ordinary changes

// Transaction intents as the sessions send them.
inline constexpr int32_t kIntentRead = 1;
inline constexpr int32_t kIntentWrite = 2;
inline constexpr int32_t kIntentLock = 3;

// Collects the rows of a database as text; the digest is a 64-bit hash of it.
class DigestWriter {
 public:
  void row(std::string_view table, std::string_view text) {
    text_.append(table);
    text_.push_back(':');
    text_.append(text);
    text_.push_back('\n');
  }
  const std::string &text() const { return text_; }
  uint64_t hash() const {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text_) {
      h ^= c;
      h *= 1099511628211ull;
    }
    return h;
  }

 private:
  std::string text_;
};

using DigestRows = std::function<void(const Vob &, DigestWriter &)>;
// Adds (or replaces, by name) a contributor of rows to every database's digest.
void add_digest_rows(const std::string &name, DigestRows rows);
// The contributors by name, in name order.
const std::map<std::string, DigestRows> &digest_rows();

}  // namespace vobdb

#endif
