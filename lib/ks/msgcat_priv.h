// Message catalogues in the BSD "*nazgul*" format, version 1: the reader, the search for a
// catalogue file by name and language, and the look-up of a message.  Private to lib/ks; the
// modules of the system reach catalogue texts only through the message layer.
//
// File layout, all integers little-endian, offsets absolute in the file:
//   header, 32 bytes at 0:   0 magic "*nazgul*" (8)   8 major version, 1 (4)   12 minor (4)
//                           16 flags (4)   20 number of sets (4)   24 first set record (8)
//   set record, 48 bytes:    0 set number (4)   4 reserved (4)   8 next set record (8)
//                           16 message records (8)   24 text area (8)   32 text length (4)
//                           36 number of messages (4)   40 invalid flag (4)   44 reserved (4)
//   message record, 24 bytes: 0 message number (4)   4 reserved (4)   8 text offset in the
//                           text area, low 32 bits used (8)   16 invalid flag (4)   20 reserved
#ifndef KS_MSGCAT_PRIV_H
#define KS_MSGCAT_PRIV_H

#include <stddef.h>
#include <stdint.h>

#include <memory>

namespace ks {

// Where a catalogue's bytes come from: a file, or memory for the fuzz target.
class msgcat_source {
 public:
  virtual ~msgcat_source() = default;
  // The size of the catalogue in bytes.
  virtual int64_t size() const = 0;
  // Reads exactly n bytes at offset; false on a failed seek or a short read.
  virtual bool read_at(int64_t offset, void *buf, size_t n) = 0;
  // Releases the descriptor; later reads fail.
  virtual void close() = 0;
};

struct msgcat_cat;
// A pointer to an open catalogue, null (no catalogue found or readable) or MSGCAT_INVALID (no
// name given, memory exhausted).  Look-ups on null or MSGCAT_INVALID give the default text.
typedef msgcat_cat *msgcat_catd_t;
#define MSGCAT_INVALID (reinterpret_cast<ks::msgcat_catd_t>(intptr_t(-1)))

// Load modes: sets read on first use, or everything read at open.
enum { MSGCAT_LOAD_LAZY = 0, MSGCAT_LOAD_ALL = 1 };

// Reads a catalogue from a source; `path` names it in the reader's messages.  Messages about
// a bad file ("Message Catalog System: ...") go to standard error.
msgcat_catd_t msgcat_read(std::unique_ptr<msgcat_source> source, const char *path,
                          int load_mode);
// Opens a catalogue by name: a name holding "/" or "\" is a path, any other is searched for
// through NLSPATH and the product's resource directories in the user's language.
msgcat_catd_t msgcat_open(const char *name, int load_mode);
// The catalogue's text of (set, message), or dflt when the catalogue, the set or the message
// is missing, or when the catalogue turned out to be corrupt.
const char *msgcat_gets(msgcat_catd_t cat, int set, int message, const char *dflt);
// Frees an open catalogue; null and MSGCAT_INVALID are accepted.
void msgcat_close(msgcat_catd_t cat);
// Writes the reader's message about exhausted memory.
void msgcat_say_no_memory();

}  // namespace ks

#endif
