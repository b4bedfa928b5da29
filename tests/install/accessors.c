/* Looks up every accessor of a list ("library accessor" per line, # for comments) in the
 * installed libraries and calls it: each must be exported and give a table.
 *   accessors <list file> */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  FILE *list = fopen(argv[1], "r");
  if (list == NULL) return 2;
  char line[256], library[128], accessor[128];
  int failures = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    if (line[0] == '#' || sscanf(line, "%127s %127s", library, accessor) != 2) continue;
    void *handle = dlopen(library, RTLD_NOW);
    if (handle == NULL) {
      printf("%s: %s\n", library, dlerror());
      failures++;
      continue;
    }
    const void *(*get)(void) = (const void *(*)(void))dlsym(handle, accessor);
    if (get == NULL || get() == NULL) {
      printf("%s: %s is not exported\n", library, accessor);
      failures++;
    }
  }
  fclose(list);
  return failures != 0;
}
