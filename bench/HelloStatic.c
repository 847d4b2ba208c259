/* A static C hello world: the least a program costs to start that the loader need not bind,
   for bench/run.sh to set beside the static program. */
#include <stdio.h>

int main(void) {
  puts("Hello from C!");
  return 0;
}
