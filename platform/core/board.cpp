#include "platform/core/board.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

namespace {
thread_local Board* bound_board = nullptr;
}

Board& CurrentBoard() {
  if (bound_board == nullptr) {
    std::fprintf(stderr, "vamrix: program code called outside a machine thread\n");
    std::abort();
  }
  return *bound_board;
}

Board* BoundBoard() { return bound_board; }

BoardBinding::BoardBinding(Board& board) : previous_(bound_board) { bound_board = &board; }

BoardBinding::~BoardBinding() { bound_board = previous_; }

}  // namespace pc
