#include "support/screen_text.h"

#include <cstdio>
#include <set>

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
  static const char16_t kLow[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static const char16_t kHigh[128] = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
      0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
      0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
      0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
      0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
      0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
      0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
      0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
      0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
      0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
      0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
      0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  char16_t u = ch;
  if (ch < 32)
    u = kLow[ch];
  else if (ch == 127)
    u = 0x2302;
  else if (ch >= 128)
    u = kHigh[ch - 128];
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
