// vamrix: the terminal program on the emulated PC. The arguments are the machine's
// options; the program itself reads none.
#include <cstdio>

int main(int, char**) {
  std::fprintf(stderr, "vamrix: machine not wired yet\n");
  return 1;
}
