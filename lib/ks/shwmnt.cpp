// The MOUNT protocol's export list over the system's RPC clients.
//
// The reply's lists are walked in loops rather than by a filter that calls itself for the next
// node, so a long list from a server never runs the stack out.
#include "ks/shwmnt.h"

#include "shwmnt_priv.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rpc/rpc.h>

#include "ks/nirpc.h"
#include "stubrt/ez_xdr.h"
#include "stubrt/stubrt.h"

namespace {

CLIENT *g_client = nullptr;
timeval g_timeout = {SHWMNT_TIMEOUT, 0};

void close_client() {
  if (g_client == nullptr) return;
  if (g_client->cl_auth != nullptr) auth_destroy(g_client->cl_auth);
  clnt_destroy(g_client);
  g_client = nullptr;
}

// A text in a node's field of `size` bytes (at most size - 1 bytes travel).
bool text_field(XDR *xdrs, char *field, int32_t size) {
  char *p = field;
  return xdr_ez_string8(xdrs, &p, size - 1) != 0;
}

// An optional list of nodes of type Node, each coded by `body` (the fields before `next`).
template <typename Node, typename Body>
bool_t node_list(XDR *xdrs, Node **head, Body body) {
  if (xdrs->x_op == XDR_FREE) {
    for (Node *n = *head; n != nullptr;) {
      Node *next = n->next;
      body(xdrs, n);
      free(n);
      n = next;
    }
    *head = nullptr;
    return TRUE;
  }
  Node **link = head;
  for (;;) {
    bool_t present = *link != nullptr;
    if (!xdr_bool(xdrs, &present)) return FALSE;
    if (!present) {
      if (xdrs->x_op == XDR_DECODE) *link = nullptr;
      return TRUE;
    }
    if (xdrs->x_op == XDR_DECODE) {
      *link = static_cast<Node *>(calloc(1, sizeof(Node)));
      if (*link == nullptr) {
        fputs("xdr_shwmnt_exportlist: out of memory\n", stderr);
        return FALSE;
      }
    }
    if (!body(xdrs, *link)) return FALSE;
    link = &(*link)->next;
  }
}

bool_t group_body(XDR *xdrs, shwmnt_groupnode_t *g) {
  if (xdrs->x_op == XDR_FREE) return TRUE;
  return text_field(xdrs, g->name, SHWMNT_GROUP_SIZE);
}

bool_t export_body(XDR *xdrs, shwmnt_exportnode_t *e) {
  if (xdrs->x_op == XDR_FREE) return node_list(xdrs, &e->groups, group_body);
  return text_field(xdrs, e->directory, SHWMNT_DIR_SIZE) &&
         node_list(xdrs, &e->groups, group_body);
}

}  // namespace

bool_t shwmnt_xdr_exportlist(XDR *xdrs, shwmnt_exportnode_t **list) {
  return node_list(xdrs, list, export_body);
}

namespace {

bool_t xdr_shwmnt_argument(XDR *xdrs, int *zero) { return xdr_int(xdrs, zero); }

xdrproc_t proc(bool_t (*f)(XDR *, shwmnt_exportnode_t **)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}
xdrproc_t proc(bool_t (*f)(XDR *, int *)) {
  return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

int shwmnt_open_transport(const char *server) {
  if (server == nullptr) {
    fputs("shwmnt_open_transport(): servername (nil)!\n", stderr);
    return -1;
  }
  CLIENT *client = ks_clnt_create(server, SHWMNT_PROGRAM, SHWMNT_VERSION, "tcp");
  if (client == nullptr) {
    ks_clnt_pcreateerror("SHWMNT");
    return -1;
  }
  close_client();
  g_client = client;
  return 0;
}

shwmnt_exportnode_t *shwmnt_get(const char *server) {
  if (shwmnt_open_transport(server) != 0) return nullptr;
  for (;;) {
    int zero = 0;
    shwmnt_exportnode_t *list = nullptr;
    enum clnt_stat status =
        clnt_call(g_client, SHWMNT_EXPORT_PROC, proc(xdr_shwmnt_argument),
                  reinterpret_cast<caddr_t>(&zero), proc(shwmnt_xdr_exportlist),
                  reinterpret_cast<caddr_t>(&list), g_timeout);
    if (status == RPC_SUCCESS) return list;
    // What a failed decode left is released before the stub's error routine decides.
    xdr_free(proc(shwmnt_xdr_exportlist), reinterpret_cast<char *>(&list));
    ks_clnt_perror(g_client, "ReturnExportList_V1");
    uint32_t result = 0;
    if (err_routine(g_client, SHWMNT_EXPORT_PROC, status, &result, sizeof result) == -1)
      return nullptr;
  }
}

void shwmnt_free(shwmnt_exportnode_t *list) {
  if (list != nullptr) xdr_free(proc(shwmnt_xdr_exportlist), reinterpret_cast<char *>(&list));
  close_client();
}
