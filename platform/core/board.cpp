/*
 * Keeps one board pointer per thread; each binding restores the one it replaced, so nested
 * bindings must end in reverse order.
 */
#include "platform/core/board.h"

#include <cstdio>
#include <cstdlib>

namespace pc {

void board_detail::NoBoardBound() {
  std::fprintf(stderr, "vamrix: program code called outside a machine thread\n");
  std::abort();
}

BoardBinding::BoardBinding(Board& board) : previous_(board_detail::bound_board) {
  board_detail::bound_board = &board;
}

BoardBinding::~BoardBinding() { board_detail::bound_board = previous_; }

}  // namespace pc
