/* A program outside the tree: it starts the kernel services and prints through the message
 * layer, linked against the installed libraries. */
#include "ks/imsg.h"
#include "ks/ks_product.h"

int main(void) {
  ks_system_init();
  return imsg_print(IMSG_KIND_OUT, "%s\n", -1, "consumer ok") < 0;
}
