// The stub run-time apart from its XDR filters: the client stubs' error routine, the helpers of
// generated servers, the two mark tables, the 16-bit and 32-bit string helpers and the stamp.
#include "stubrt/stubrt.h"

#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ks/imsg.h"

namespace {

constexpr int kTransientBase = 500000;
constexpr int kFirstCapacity = 20;

constexpr char kLibraryName[] = "stubrt";
constexpr char kVersion[] = "8.0.1.15";
constexpr char kBuildDate[] = "Thu Aug 10 14:05:33 2017";
constexpr int kNameWidth = 33;

// The caller address area: room for either family, overwritten by every ez_getcaller.
sockaddr_storage caller_area;

template <class Mark>
struct Table {
  Mark *marks = nullptr;
  int capacity = 0;
  int count = 0;
};

Table<ez_mark_t> mark_table;
Table<ez_keyed_mark_t> keyed_table;

[[noreturn]] void table_out_of_memory() {
  fputs("ALLOCATE: Out of Memory!", stderr);
  exit(1);
}

// A zero-filled block, size 0 counting as 1; the process ends when there is none.
void *block(size_t size) {
  void *p = calloc(size == 0 ? 1 : size, 1);
  if (!p) {
    fputs("RPC Server: Out of Memory\n", stderr);
    exit(1);
  }
  return p;
}

template <class Mark>
void create(Table<Mark> &t) {
  if (t.capacity != 0) return;
  t.marks = static_cast<Mark *>(calloc(kFirstCapacity, sizeof(Mark)));
  if (!t.marks) table_out_of_memory();
  t.capacity = kFirstCapacity;
  t.count = 0;
}

// Makes room for one more mark: a table of twice the capacity, entries copied in order.
template <class Mark>
void make_room(Table<Mark> &t) {
  create(t);
  if (t.count < t.capacity) return;
  auto *bigger = static_cast<Mark *>(calloc(size_t(t.capacity) * 2, sizeof(Mark)));
  if (!bigger) table_out_of_memory();
  memcpy(bigger, t.marks, size_t(t.capacity) * sizeof(Mark));
  free(t.marks);
  t.marks = bigger;
  t.capacity *= 2;
}

void append(void *p, ez_free_routine_t routine) {
  mark_table.marks[mark_table.count++] = {p, routine};
}

// The first free slot below the count, else slot count (free, since count slots are in use).
void store_keyed(int32_t key, void *p, ez_free_routine_t routine) {
  int slot = 0;
  while (slot < keyed_table.count && keyed_table.marks[slot].key != 0) ++slot;
  keyed_table.marks[slot] = {key, p, routine};
  ++keyed_table.count;
}

template <class Unit>
int length(const Unit *s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

template <class Unit>
Unit *copy(Unit *dst, const Unit *src) {
  int i = 0;
  do dst[i] = src[i];
  while (src[i++] != 0);
  return dst;
}

template <class Unit>
Unit *copy_n(Unit *dst, const Unit *src, int n) {
  for (int i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

}  // namespace

int err_routine(CLIENT *, int, enum clnt_stat, void *result, int size) {
  if (size > 0) memset(result, 0xFF, size_t(size));
  return -1;
}

int ez_get_transient(void) { return int(getpid()) + kTransientBase; }

struct sockaddr *ez_getcaller(SVCXPRT *transport) {
  // Copied by family, so that an IPv6 caller is never cut to an IPv4 record's 16 bytes and a
  // short address is never read past its end.
  memset(&caller_area, 0, sizeof caller_area);
  const netbuf &remote = transport->xp_rtaddr;
  size_t n = remote.buf ? remote.len : 0;
  if (n > sizeof caller_area) n = sizeof caller_area;
  if (n >= sizeof(sa_family_t)) memcpy(&caller_area, remote.buf, n);
  if (caller_area.ss_family == AF_INET && n >= sizeof(sockaddr_in))
    reinterpret_cast<sockaddr_in *>(&caller_area)->sin_port = 0;
  else if (caller_area.ss_family == AF_INET6 && n >= sizeof(sockaddr_in6))
    reinterpret_cast<sockaddr_in6 *>(&caller_area)->sin6_port = 0;
  return reinterpret_cast<sockaddr *>(&caller_area);
}

int ez_tp_type(SVCXPRT *transport) {
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(transport->xp_fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return 0;
  return type;
}

int pre_init_server(void) { return 0; }

int init_server(void) { return 0; }

int ez_initM(void) {
  create(mark_table);
  return 0;
}

void *ez_mallocM(size_t size, ez_free_routine_t free_routine) {
  make_room(mark_table);
  void *p = block(size);
  append(p, free_routine);
  return p;
}

int ez_pushM(void *p, ez_free_routine_t free_routine) {
  make_room(mark_table);
  append(p, free_routine);
  return 0;
}

int ez_freeM(void) {
  // A routine that adds marks of its own adds them behind the sweep, which releases them too.
  for (int i = 0; i < mark_table.count; ++i)
    mark_table.marks[i].free_routine(mark_table.marks[i].block);
  mark_table.count = 0;
  return 0;
}

void ez_free(void *p) { free(p); }

int ez_initAM(void) {
  create(keyed_table);
  return 0;
}

void *ez_mallocAM(int32_t key, size_t size, ez_free_routine_t free_routine) {
  make_room(keyed_table);
  void *p = block(size);
  store_keyed(key, p, free_routine);
  return p;
}

int ez_pushAM(int32_t key, void *p, ez_free_routine_t free_routine) {
  make_room(keyed_table);
  store_keyed(key, p, free_routine);
  return 0;
}

int ez_freeAM(int32_t key) {
  if (key == 0) return 0;
  // Every slot, not only the first count: slots in use may lie beyond the count after earlier
  // releases.
  for (int i = 0; i < keyed_table.capacity; ++i) {
    ez_keyed_mark_t &m = keyed_table.marks[i];
    if (m.key != key) continue;
    m.key = 0;
    --keyed_table.count;
    m.free_routine(m.block);
  }
  return 0;
}

int ez_strlen16(const uint16_t *s) { return length(s); }

int ez_strlen32(const uint32_t *s) { return length(s); }

uint16_t *ez_strcpy16(uint16_t *dst, const uint16_t *src) { return copy(dst, src); }

uint32_t *ez_strcpy32(uint32_t *dst, const uint32_t *src) { return copy(dst, src); }

uint16_t *ez_strncpy16(uint16_t *dst, const uint16_t *src, int n) { return copy_n(dst, src, n); }

uint32_t *ez_strncpy32(uint32_t *dst, const uint32_t *src, int n) { return copy_n(dst, src, n); }

void stubrt_print_verid(void) {
  imsg_print(IMSG_KIND_OK, "%-*s %s (%s)\n", -1, kNameWidth, kLibraryName, kVersion, kBuildDate);
}
