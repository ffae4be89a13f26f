// Converts a PC console font in PSF1 or PSF2 format (uncompressed) with a Unicode table
// into the 8x8 code page 437 glyph table of the graphics library.
//
//   zcat /usr/share/consolefonts/Uni2-VGA8.psf.gz > /tmp/vga8.psf
//   fontconv /tmp/vga8.psf platform/graphics/font8x8.cpp
//
// Each CP437 code is mapped to its Unicode character with the standard table below and the
// glyph the font's Unicode table gives for that character is taken. Codes the font has no
// proper glyph for are drawn in this file; they are listed on standard error.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// CP437 code -> Unicode. 0x01-0x1F and 0x7F are the graphic symbols the PC ROM font shows
// for the control codes; 0x00 is blank.
constexpr uint16_t kCp437ToUnicode[256] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct HandGlyph {
  uint16_t code;
  uint8_t rows[8];
};

// Glyphs drawn here in the style of the 8x8 ROM font (bit 7 left). They take precedence over
// the font: some codes it lacks, and for others its Unicode table points at a wrong or
// borrowed glyph (arrows for the triangles; box pieces, relation signs and neighbouring
// letters in most of the Greek row E0-EF), which would make two codes look the same.
constexpr HandGlyph kHandGlyphs[] = {
    {0x00, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},  // NUL: blank
    {0x10, {0x80, 0xE0, 0xF8, 0xFE, 0xF8, 0xE0, 0x80, 0x00}},  // black right pointer
    {0x11, {0x02, 0x0E, 0x3E, 0xFE, 0x3E, 0x0E, 0x02, 0x00}},  // black left pointer
    {0x1E, {0x00, 0x10, 0x38, 0x7C, 0xFE, 0xFE, 0x00, 0x00}},  // black up triangle
    {0x1F, {0x00, 0xFE, 0xFE, 0x7C, 0x38, 0x10, 0x00, 0x00}},  // black down triangle
    {0x9E, {0xF8, 0xCC, 0xCC, 0xFA, 0xC6, 0xCF, 0xC6, 0xC7}},  // peseta sign
    {0xA9, {0x00, 0x00, 0xFC, 0xC0, 0xC0, 0x00, 0x00, 0x00}},  // reversed not sign
    {0xE0, {0x00, 0x00, 0x76, 0xDC, 0xC8, 0xDC, 0x76, 0x00}},  // alpha
    {0xE2, {0xFE, 0xC6, 0xC0, 0xC0, 0xC0, 0xC0, 0xC0, 0x00}},  // capital gamma
    {0xE3, {0x00, 0xFE, 0x6C, 0x6C, 0x6C, 0x6C, 0x6C, 0x00}},  // pi
    {0xE4, {0xFE, 0xC6, 0x60, 0x30, 0x60, 0xC6, 0xFE, 0x00}},  // capital sigma
    {0xE5, {0x00, 0x00, 0x7E, 0xD8, 0xD8, 0xD8, 0x70, 0x00}},  // sigma
    {0xE7, {0x00, 0x76, 0xDC, 0x18, 0x18, 0x18, 0x18, 0x00}},  // tau
    {0xE8, {0xFC, 0x30, 0x78, 0xCC, 0xCC, 0x78, 0x30, 0xFC}},  // capital phi
    {0xE9, {0x38, 0x6C, 0xC6, 0xFE, 0xC6, 0x6C, 0x38, 0x00}},  // capital theta
    {0xEA, {0x38, 0x6C, 0xC6, 0xC6, 0x6C, 0x6C, 0xEE, 0x00}},  // capital omega
    {0xEB, {0x1C, 0x30, 0x18, 0x7C, 0xCC, 0xCC, 0x78, 0x00}},  // delta
    {0xEC, {0x00, 0x00, 0x7E, 0xDB, 0xDB, 0x7E, 0x00, 0x00}},  // infinity
    {0xED, {0x06, 0x0C, 0x7E, 0xDB, 0xDB, 0x7E, 0x60, 0xC0}},  // phi
    {0xEE, {0x38, 0x60, 0xC0, 0xF8, 0xC0, 0x60, 0x38, 0x00}},  // epsilon
    {0xEF, {0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x00}},  // intersection
    {0xF0, {0x00, 0xFE, 0x00, 0xFE, 0x00, 0xFE, 0x00, 0x00}},  // identical to
};

// The font draws every double-line box character with its single-line glyph. These are
// built instead from their four arms (0 none, 1 single, 2 double), matching the font's
// single lines (columns 3-4, row 4); double lines are columns 2-3 and 5-6, rows 3 and 5.
struct BoxGlyph {
  uint16_t code;
  int up, down, left, right;
};

constexpr BoxGlyph kDoubleBoxes[] = {
    {0xB5, 1, 1, 2, 0}, {0xB6, 2, 2, 1, 0}, {0xB7, 0, 2, 1, 0}, {0xB8, 0, 1, 2, 0},
    {0xB9, 2, 2, 2, 0}, {0xBA, 2, 2, 0, 0}, {0xBB, 0, 2, 2, 0}, {0xBC, 2, 0, 2, 0},
    {0xBD, 2, 0, 1, 0}, {0xBE, 1, 0, 2, 0}, {0xC6, 1, 1, 0, 2}, {0xC7, 2, 2, 0, 1},
    {0xC8, 2, 0, 0, 2}, {0xC9, 0, 2, 0, 2}, {0xCA, 2, 0, 2, 2}, {0xCB, 0, 2, 2, 2},
    {0xCC, 2, 2, 0, 2}, {0xCD, 0, 0, 2, 2}, {0xCE, 2, 2, 2, 2}, {0xCF, 1, 0, 2, 2},
    {0xD0, 2, 0, 1, 1}, {0xD1, 0, 1, 2, 2}, {0xD2, 0, 2, 1, 1}, {0xD3, 2, 0, 0, 1},
    {0xD4, 1, 0, 0, 2}, {0xD5, 0, 1, 0, 2}, {0xD6, 0, 2, 0, 1}, {0xD7, 2, 2, 1, 1},
    {0xD8, 1, 1, 2, 2},
};

void DrawBox(const BoxGlyph& box, uint8_t rows[8]) {
  bool on[8][8] = {};
  bool carved[8][8] = {};
  auto fill = [](bool (&m)[8][8], int r0, int r1, int c0, int c1) {
    for (int r = r0; r <= r1; ++r)
      for (int c = c0; c <= c1; ++c) m[r][c] = true;
  };
  const int vertical = std::max(box.up, box.down);
  const int horizontal = std::max(box.left, box.right);
  const bool v_through = box.up != 0 && box.down != 0;
  const bool h_through = box.left != 0 && box.right != 0;
  // Double arms: a filled band with its middle carved out.
  if (box.up == 2) {
    fill(on, 0, horizontal == 2 ? 5 : 4, 2, 6);
    fill(carved, 0, 4, 4, 4);
  }
  if (box.down == 2) {
    fill(on, horizontal == 2 ? 3 : 4, 7, 2, 6);
    fill(carved, 4, 7, 4, 4);
  }
  if (box.left == 2) {
    fill(on, 3, 5, 0, vertical == 2 ? 6 : 4);
    fill(carved, 4, 4, 0, 4);
  }
  if (box.right == 2) {
    fill(on, 3, 5, vertical == 2 ? 2 : 3, 7);
    fill(carved, 4, 4, 4, 7);
  }
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) on[r][c] = on[r][c] && !carved[r][c];
  // Single arms run to the near line of a crossing double line, and across it to the far
  // line where they turn a corner or end a T.
  if (box.up == 1) fill(on, 0, v_through ? 7 : horizontal == 2 ? (h_through ? 3 : 5) : 4, 3, 4);
  if (box.down == 1) fill(on, v_through ? 0 : horizontal == 2 ? (h_through ? 5 : 3) : 4, 7, 3, 4);
  if (box.left == 1) fill(on, 4, 4, 0, h_through ? 7 : vertical == 2 ? (v_through ? 3 : 6) : 4);
  if (box.right == 1) fill(on, 4, 4, h_through ? 0 : vertical == 2 ? (v_through ? 5 : 2) : 3, 7);
  for (int r = 0; r < 8; ++r) {
    rows[r] = 0;
    for (int c = 0; c < 8; ++c) {
      if (on[r][c]) rows[r] |= static_cast<uint8_t>(0x80 >> c);
    }
  }
}

struct Font {
  int glyph_count = 0;
  int height = 0;
  int width = 0;
  int bytes_per_glyph = 0;
  std::vector<uint8_t> glyphs;
  std::map<uint32_t, int> glyph_of;  // Unicode -> glyph index (first wins)
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool ParsePsf1(const std::vector<uint8_t>& b, Font& font, std::string& error) {
  // PSF1: magic 36 04, mode, charsize; mode bit 0 = 512 glyphs, bits 1/2 = Unicode table.
  const uint8_t mode = b[2];
  font.glyph_count = (mode & 0x01) ? 512 : 256;
  font.height = b[3];
  font.width = 8;
  font.bytes_per_glyph = font.height;
  size_t at = 4;
  const size_t glyph_bytes = static_cast<size_t>(font.glyph_count) * font.bytes_per_glyph;
  if (b.size() < at + glyph_bytes) {
    error = "file shorter than its glyphs";
    return false;
  }
  font.glyphs.assign(b.begin() + at, b.begin() + at + glyph_bytes);
  at += glyph_bytes;
  if ((mode & 0x06) == 0) {
    error = "font has no Unicode table";
    return false;
  }
  // Table: per glyph, 16-bit little-endian code points; FFFE starts combining
  // sequences (skipped), FFFF ends the glyph's entry.
  for (int glyph = 0; glyph < font.glyph_count; ++glyph) {
    bool in_sequence = false;
    while (true) {
      if (at + 2 > b.size()) {
        error = "Unicode table cut short";
        return false;
      }
      const uint16_t cp = b[at] | (b[at + 1] << 8);
      at += 2;
      if (cp == 0xFFFF) break;
      if (cp == 0xFFFE) {
        in_sequence = true;
        continue;
      }
      if (!in_sequence) font.glyph_of.emplace(cp, glyph);
    }
  }
  return true;
}

bool DecodeUtf8(const std::vector<uint8_t>& b, size_t& at, size_t end, uint32_t& cp) {
  const uint8_t lead = b[at];
  int extra = 0;
  if (lead < 0x80) {
    cp = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    cp = lead & 0x1F;
    extra = 1;
  } else if ((lead & 0xF0) == 0xE0) {
    cp = lead & 0x0F;
    extra = 2;
  } else if ((lead & 0xF8) == 0xF0) {
    cp = lead & 0x07;
    extra = 3;
  } else {
    return false;
  }
  if (at + 1 + extra > end) return false;
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (b[at + i] & 0x3F);
  at += 1 + extra;
  return true;
}

bool ParsePsf2(const std::vector<uint8_t>& b, Font& font, std::string& error) {
  if (b.size() < 32) {
    error = "PSF2 header cut short";
    return false;
  }
  const uint32_t header_size = Le32(b, 8);
  const uint32_t flags = Le32(b, 12);
  font.glyph_count = static_cast<int>(Le32(b, 16));
  font.bytes_per_glyph = static_cast<int>(Le32(b, 20));
  font.height = static_cast<int>(Le32(b, 24));
  font.width = static_cast<int>(Le32(b, 28));
  const size_t glyph_bytes = static_cast<size_t>(font.glyph_count) * font.bytes_per_glyph;
  if (b.size() < header_size + glyph_bytes) {
    error = "file shorter than its glyphs";
    return false;
  }
  font.glyphs.assign(b.begin() + header_size, b.begin() + header_size + glyph_bytes);
  if ((flags & 0x01) == 0) {
    error = "font has no Unicode table";
    return false;
  }
  // Table: per glyph, UTF-8 characters; FE starts a sequence, FF ends the entry.
  size_t at = header_size + glyph_bytes;
  for (int glyph = 0; glyph < font.glyph_count; ++glyph) {
    bool in_sequence = false;
    while (true) {
      if (at >= b.size()) {
        error = "Unicode table cut short";
        return false;
      }
      if (b[at] == 0xFF) {
        ++at;
        break;
      }
      if (b[at] == 0xFE) {
        ++at;
        in_sequence = true;
        continue;
      }
      uint32_t cp = 0;
      if (!DecodeUtf8(b, at, b.size(), cp)) {
        error = "bad UTF-8 in the Unicode table";
        return false;
      }
      if (!in_sequence) font.glyph_of.emplace(cp, glyph);
    }
  }
  return true;
}

bool LoadFont(const char* path, Font& font, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the file";
    return false;
  }
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) return ParsePsf1(b, font, error);
  if (b.size() >= 4 && b[0] == 0x72 && b[1] == 0xB5 && b[2] == 0x4A && b[3] == 0x86) {
    return ParsePsf2(b, font, error);
  }
  error = "not a PSF1 or PSF2 file (is it still compressed?)";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: fontconv FONT.psf [OUTPUT.cpp]\n");
    return 2;
  }
  Font font;
  std::string error;
  if (!LoadFont(argv[1], font, error)) {
    std::fprintf(stderr, "fontconv: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  if (font.width != 8 || font.height != 8) {
    std::fprintf(stderr, "fontconv: %s: glyphs are %dx%d, need 8x8\n", argv[1], font.width,
                 font.height);
    return 1;
  }

  uint8_t table[256][8] = {};
  bool by_hand[256] = {};
  std::string hand_list;
  bool missing = false;
  for (int code = 0; code < 256; ++code) {
    const HandGlyph* hand = nullptr;
    for (const HandGlyph& g : kHandGlyphs) {
      if (g.code == code) hand = &g;
    }
    const BoxGlyph* box = nullptr;
    for (const BoxGlyph& g : kDoubleBoxes) {
      if (g.code == code) box = &g;
    }
    if (hand != nullptr || box != nullptr) {
      if (hand != nullptr) {
        for (int row = 0; row < 8; ++row) table[code][row] = hand->rows[row];
      } else {
        DrawBox(*box, table[code]);
      }
      by_hand[code] = true;
      char item[16];
      std::snprintf(item, sizeof item, " %02X", code);
      hand_list += item;
      continue;
    }
    const auto found = font.glyph_of.find(kCp437ToUnicode[code]);
    if (found == font.glyph_of.end()) {
      std::fprintf(stderr, "fontconv: no glyph for CP437 %02X (U+%04X) and none drawn by hand\n",
                   code, kCp437ToUnicode[code]);
      missing = true;
      continue;
    }
    for (int row = 0; row < 8; ++row) {
      table[code][row] = font.glyphs[static_cast<size_t>(found->second) * font.bytes_per_glyph + row];
    }
  }
  if (missing) return 1;
  // Every code must look different, except the three blanks (NUL, space, no-break space):
  // screen text is read back by matching glyphs.
  bool clash = false;
  for (int a = 0; a < 256; ++a) {
    for (int b = a + 1; b < 256; ++b) {
      const bool blank_pair = (a == 0x00 || a == 0x20) && (b == 0x20 || b == 0xFF);
      if (!blank_pair && std::memcmp(table[a], table[b], 8) == 0) {
        std::fprintf(stderr, "fontconv: CP437 %02X and %02X have the same glyph\n", a, b);
        clash = true;
      }
    }
  }
  if (clash) return 1;
  std::fprintf(stderr, "fontconv: drawn here:%s\n", hand_list.c_str());

  FILE* out = stdout;
  if (argc == 3) {
    out = std::fopen(argv[2], "w");
    if (out == nullptr) {
      std::fprintf(stderr, "fontconv: cannot write %s\n", argv[2]);
      return 1;
    }
  }
  std::fprintf(out,
               "// Generated by tools/fontconv from the VGA8 console font of console-setup\n"
               "// (public domain); do not edit. Code page 437, 8x8, bit 7 is the leftmost pixel.\n"
               "#include \"platform/graphics/font8x8.h\"\n\n"
               "namespace pc {\n\n"
               "const uint8_t kFont8x8[256][8] = {\n");
  for (int code = 0; code < 256; ++code) {
    std::fprintf(out, "    {");
    for (int row = 0; row < 8; ++row) {
      std::fprintf(out, "0x%02X%s", table[code][row], row < 7 ? ", " : "");
    }
    std::fprintf(out, "},  // %02X U+%04X%s\n", code, kCp437ToUnicode[code],
                 by_hand[code] ? " (drawn by fontconv)" : "");
  }
  std::fprintf(out, "};\n\n}  // namespace pc\n");
  if (out != stdout && std::fclose(out) != 0) {
    std::fprintf(stderr, "fontconv: error writing %s\n", argv[2]);
    return 1;
  }
  return 0;
}
