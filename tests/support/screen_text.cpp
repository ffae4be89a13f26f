#include "support/screen_text.h"

#include <cstdio>
#include <set>

#include "platform/core/keymap.h"
#include "platform/graphics/font8x8.h"
#include "platform/graphics/graphics.h"

namespace screen_text {

namespace {

constexpr int kCaretRow = 6;
constexpr int kCaretColour = 14;

// The glyph whose set pixels are exactly `bits` on the rows that count; printable ASCII
// wins over other codes of the same shape.
int MatchGlyph(const uint8_t (&bits)[8], bool skip_caret_row) {
  int found = -1;
  for (int code = 0; code < 256; ++code) {
    bool same = true;
    for (int r = 0; r < 8 && same; ++r) {
      if (skip_caret_row && r == kCaretRow) continue;
      same = pc::kFont8x8[code][r] == bits[r];
    }
    if (!same) continue;
    if (code >= 32 && code < 127) return code;
    if (found < 0) found = code;
  }
  return found;
}

Cell Decode(const uint8_t (&px)[8][8], bool skip_caret_row) {
  std::set<int> colours;
  for (int r = 0; r < 8; ++r) {
    if (skip_caret_row && r == kCaretRow) continue;
    for (int c = 0; c < 8; ++c) colours.insert(px[r][c]);
  }
  Cell cell;
  if (colours.size() == 1) {
    cell.known = true;
    cell.ch = ' ';
    cell.bg = *colours.begin();
    return cell;
  }
  if (colours.size() != 2) return cell;
  const int a = *colours.begin();
  const int b = *colours.rbegin();
  int count_a = 0;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) count_a += (px[r][c] == a) ? 1 : 0;
  // The colour with fewer pixels is tried as the glyph's colour first.
  const int first = count_a <= 32 ? a : b;
  const int second = first == a ? b : a;
  for (int fg : {first, second}) {
    uint8_t bits[8] = {};
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (px[r][c] == fg) bits[r] = static_cast<uint8_t>(bits[r] | (0x80 >> c));
    const int code = MatchGlyph(bits, skip_caret_row);
    if (code >= 0) {
      cell.known = true;
      cell.ch = static_cast<uint8_t>(code);
      cell.fg = fg;
      cell.bg = fg == a ? b : a;
      return cell;
    }
  }
  return cell;
}

}  // namespace

Cell DecodeCellAt(const pc::Graphics& g, int x, int y) {
  uint8_t px[8][8];
  bool caret_row = true;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      px[r][c] = g.Pixel(x + c, y + r);
      if (r == kCaretRow && px[r][c] != kCaretColour) caret_row = false;
    }
  // The caret is looked through first: it is on screen far more often than a yellow
  // glyph with a full next-to-last row.
  if (caret_row) {
    const Cell through = Decode(px, true);
    if (through.known) return through;
  }
  return Decode(px, false);
}

Cell DecodeTerminalCell(const pc::Graphics& g, int column, int row) {
  return DecodeCellAt(g, 8 * (column - 1), 8 * row + 56);
}

std::string TextAt(const pc::Graphics& g, int x, int y, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const Cell cell = DecodeCellAt(g, x + 8 * i, y);
    text.push_back(cell.known ? static_cast<char>(cell.ch) : '?');
  }
  return text;
}

std::string TerminalRowText(const pc::Graphics& g, int row) {
  return TextAt(g, 0, 8 * row + 56, 80);
}

std::string TerminalRowTrimmed(const pc::Graphics& g, int row) {
  std::string text = TerminalRowText(g, row);
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string Cp437ToUtf8(uint8_t ch) {
  // Code 0 has no symbol of its own: it reads as a blank in the golden files.
  const char32_t u = ch == 0 ? U' ' : pc::Cp437ToUnicode(ch);
  std::string out;
  if (u < 0x80) {
    out.push_back(static_cast<char>(u));
  } else if (u < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (u >> 6)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (u >> 12)));
    out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
  }
  return out;
}

std::string TerminalSnapshot(const pc::Graphics& g, int cursor_column, int cursor_row) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "cursor row " + std::to_string(cursor_row) + " column " +
                    std::to_string(cursor_column) + "\n";
  for (int row = 1; row <= 50; ++row) {
    std::string text, fg, bg;
    bool blank_row = true;
    for (int column = 1; column <= 80; ++column) {
      const Cell cell = DecodeTerminalCell(g, column, row);
      if (!cell.known) {
        text += "\xEF\xBF\xBD";  // U+FFFD
        fg += '?';
        bg += '?';
        blank_row = false;
        continue;
      }
      text += Cp437ToUtf8(cell.ch);
      fg += cell.fg < 0 ? '.' : kHex[cell.fg];
      bg += kHex[cell.bg];
      if (cell.fg >= 0 || cell.bg != 0) blank_row = false;
    }
    if (blank_row) continue;
    char label[16];
    std::snprintf(label, sizeof label, "%02d", row);
    out += std::string(label) + " text |" + text + "|\n";
    out += std::string(label) + " fg   |" + fg + "|\n";
    out += std::string(label) + " bg   |" + bg + "|\n";
  }
  return out;
}

}  // namespace screen_text
