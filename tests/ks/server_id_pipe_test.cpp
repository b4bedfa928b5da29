// Protection on behalf of a client through a named pipe.  The server side runs in a child per
// case (the product group and the tokens are kept per process) and polls the event loop; the
// client is a grandchild switched to another Linux user, so the cases need root.
#include "server_id_test_support.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_file.h"
#include "host/host_pipe.h"

namespace {

using namespace qltest::storage;

// Drives protection requests that the server carries out for a client. A request call creates a
// pipe, writes its name into the caller's buffer and returns 0 while the result still holds
// kPending. The client is forked only then, because it needs that name, and serve_until polls
// until the result changes. The client's exit status carries the reply, so the tests compare both
// ends. Two tests start no client: one uses up the pipe names, the other expects the call itself
// to refuse.
TEST_F(ServerIdPipe, NameBufferTooShortAndEveryNameBusy) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
    int result = kPending;
    // The call demands room for 22 characters beyond the computer name: one byte less gives 1001,
    // exactly this much is accepted.
    const int need = int(host_computer_name().size()) + 22;
    std::vector<char> name(size_t(need) + 8);
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                              name.data(), need - 1, &result) == 1001);
    std::vector<host_pipe_t> busy;
    // Takes all 100 names the server can choose from: the plain one for n = 0, then the suffixes
    // .1 to .99. With none left the next request returns -1.
    for (int n = 0; n <= 99; n++) {
      std::string local = "\\\\.\\pipe\\qlasesvr" + (n ? "." + std::to_string(n) : "");
      busy.push_back(host_create_named_pipe(host_utf16(local).c_str(), 1000, nullptr, 0));
      CHILD_CHECK(busy.back() != nullptr);
    }
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                              name.data(), need, &result) == -1);
    // Freeing one name in the middle shows that the search passes over the 42 busy names before it
    // and settles on the first free one.
    host_close_pipe(busy[42]);
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0755, -1, 0644,
                                              name.data(), need, &result) == 0);
    CHILD_CHECK(std::string(name.data()) ==
                "\\\\" + host_computer_name() + "\\pipe\\qlasesvr.42");
    // Pipe 42 was closed above, so it must not be closed a second time.
    for (size_t i = 0; i < busy.size(); i++)
      if (i != 42) host_close_pipe(busy[i]);
    return 0;
  });
}

TEST_F(ServerIdPipe, TheClientLearnsTheResultOfItsRequest) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
    struct Case {
      const char *name;
      std::vector<const char *> paths;
      int result;
    } cases[] = {
        {"protected", {"C:\\store\\f"}, 0},
        {"a missing object", {"C:\\store\\f", "C:\\store\\missing"}, ENOENT},
    };
    for (const Case &c : cases) {
      char name[128];
      // Must be reset for each case: serve_until returns at once when the result is no longer
      // kPending.
      int result = kPending;
      CHILD_CHECK(server_protect_fsobjs_as_client(kStore, &alice, c.paths.data(),
                                                  int(c.paths.size()), &alice, &alice, -1, 0750,
                                                  -1, 0640, name, sizeof name, &result) == 0);
      Client client = start_client(name, kAlice, kBuilders, {});
      CHILD_CHECK(serve_until(&result, 20));
      // Kept in a variable because reply() reaps the child and works only once; a second call
      // would return -1000.
      int reply = client.reply();
      if (result != c.result || reply != c.result) {
        fprintf(stderr, "%s: result %d, reply %d\n", c.name, result, reply);
        return 1;
      }
    }
    // The file takes the second mode, 0640; 0750 is the one for directories.
    CHILD_CHECK(mode_of("C:\\store\\f") == 0640);
    return 0;
  });
}

TEST_F(ServerIdPipe, AnotherUserIsRefusedAfterItConnected) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t alice = ids_of(kAlice, kBuilders);
    std::vector<uint8_t> before = stored_sd(kStore);
    char name[128];
    int result = kPending;
    // Both modes differ from the 0755 and 0644 that make() set, so a change made in spite of the
    // refusal would show in the checks below.
    CHILD_CHECK(server_protect_tree_as_client(kStore, &alice, &alice, &alice, -1, 0700, -1, 0600,
                                              name, sizeof name, &result) == 0);
    // Bob may open the socket through the product group, but he is not the client named.
    Client client = start_client(name, kBob, kBuilders, {kProductGroup});
    CHILD_CHECK(serve_until(&result, 20));
    CHILD_CHECK(result == EACCES);
    // EACCES rather than 250 proves that Bob did open the pipe and was turned away afterwards.
    CHILD_CHECK(client.reply() == EACCES);
    CHILD_CHECK(stored_sd(kStore) == before);
    CHILD_CHECK(mode_of("C:\\store\\f") == 0644);
    return 0;
  });
}

TEST_F(ServerIdPipe, AdministratorsOwnedPathIsServedForAdministratorsOnly) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    // Alice created the storage and would pass as its owner; giving it to Administrators makes
    // membership decide instead.
    CHILD_CHECK(s.give_to(host_sid_administrators));
    struct Case {
      const char *name;
      uid_t uid;
      gid_t gid;
      int result;
    } cases[] = {{"not an administrator", kAlice, kBuilders, EACCES},
                 {"an administrator", 0, 0, 0}};
    for (const Case &c : cases) {
      credutl_sid_credentials_t client = ids_of(c.uid, c.gid);
      credutl_sid_credentials_t target = ids_of(kAlice, kBuilders);
      const char *paths[] = {"C:\\store\\f"};
      char name[128];
      int result = kPending;
      // The call returns 0 for Alice too: with this owner the decision waits until the client has
      // connected.
      CHILD_CHECK(server_protect_fsobjs_as_client(kStore, &client, paths, 1, &target, &target,
                                                  -1, 0750, -1, 0600, name, sizeof name,
                                                  &result) == 0);
      Client cl = start_client(name, c.uid, c.gid, {});
      CHILD_CHECK(serve_until(&result, 20));
      // If the result is already wrong, reply() is not called here and the destructor of cl reaps
      // the child.
      if (result != c.result || cl.reply() != c.result) {
        fprintf(stderr, "%s: %d\n", c.name, result);
        return 1;
      }
    }
    CHILD_CHECK(mode_of("C:\\store\\f") == 0600);
    return 0;
  });
}

// The client is root here: files made while impersonating belong to the process's Linux user,
// so only a client that may take ownership can finish the identity files (docs/kernsvc.md).
TEST_F(ServerIdPipe, TheClientsIdentityIsRecorded) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    // make() leaves Alice as owner, so the storage is handed to the user named as client below.
    CHILD_CHECK(s.give_to(uid_sid(0)));
    credutl_sid_credentials_t root = ids_of(0, kBuilders);
    const char *paths[] = {"C:\\store\\f"};
    char name[128];
    int result = kPending;
    CHILD_CHECK(server_set_ids_as_client(kStore, &root, 0, paths, 1, 0755, 0640, name,
                                         sizeof name, &result) == 0);
    Client client = start_client(name, 0, kBuilders, {});
    CHILD_CHECK(serve_until(&result, 20));
    CHILD_CHECK(result == 0 && client.reply() == 0);
    credutl_sid_credentials_t got;
    // Reads the identity back from the storage, so the check does not rest on the reported result
    // alone.
    CHILD_CHECK(server_get_ids(kStore, &got) == 0);
    CHILD_CHECK(credutl_sid_eq(&got.usid, &root.usid) && credutl_sid_eq(&got.gsid, &root.gsid));
    CHILD_CHECK(mode_of("C:\\store\\f") == 0640);
    return 0;
  });
}

// Here the refusal is the return value of the call, so there is no client to start and nothing to
// poll.
TEST_F(ServerIdPipe, RequestsAreRefusedBeforeThePipeExists) {
  in_child([] {
    Storage s;
    CHILD_CHECK(s.make());
    credutl_sid_credentials_t bob = ids_of(kBob, kBuilders);
    credutl_sid_credentials_t everyone_group = ids_of(kAlice, kBuilders);
    // Only the group is replaced. The user is still Alice, who owns the storage, so the refusal
    // can come only from the group.
    everyone_group.gsid = cred(host_sid_everyone);
    char name[128];
    int result = kPending;
    // Bob does not own the storage; a client group of Everyone is never accepted.
    CHILD_CHECK(server_protect_tree_as_client(kStore, &bob, &bob, &bob, -1, 0755, -1, 0644, name,
                                              sizeof name, &result) == EACCES);
    CHILD_CHECK(server_protect_tree_as_client(kStore, &everyone_group, &bob, &bob, -1, 0755, -1,
                                              0644, name, sizeof name, &result) == EACCES);
    // A refused call leaves the caller's result untouched.
    CHILD_CHECK(result == kPending);
    return 0;
  });
}

}  // namespace
