#pragma once
// The graphics adapter and its graphics library: a 640x480 screen of 16 colour indices with
// the drawing state and operations of the classic PC graphics interface (platform/pc/graph.h),
// plus the video BIOS scroll-window service in graphics mode.
//
// Threads: one thread (the program's) draws while a front end reads the frame. The drawing
// state (colours, styles, position, mode, result) belongs to the drawing thread: calls that
// only set or read it take no lock, nor do its reads of pixels (GetPixel, GetImage: no
// other thread writes them). Calls that write pixels, and the front end's reads (Pixel,
// CopyFrame), hold one mutex, once, for their duration; FrameVersion() is lock-free and
// changes whenever pixels do. The drawing thread may also hold the mutex across several
// calls (HoldFrame .. ReleaseFrame): the calls inside take it no more, and their changes
// are published at the end.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/pc/graph.h"

namespace pc {

// 0xRRGGBB of the 16 colours of the standard VGA palette.
extern const uint32_t kVgaPalette[16];

// The lock of the frame: taken by the drawing thread for every call that changes pixels and
// by a front end for each frame it reads (60 times a second), so it is almost never
// contended. A spin on an atomic flag costs a drawing call one exchange and one store; a
// waiter gives its processor away between tries, as a front end's frame copy lasts tens of
// microseconds.
class FrameLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// The display adapter the machine is fitted with, as automatic detection finds it.
enum class VideoAdapter { Vga, Ega, None };

class Graphics {
 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 480;

  explicit Graphics(VideoAdapter adapter = VideoAdapter::Vga);
  Graphics(const Graphics&) = delete;
  Graphics& operator=(const Graphics&) = delete;

  // Mode control.
  void InitGraph(int16_t& driver, int16_t& mode, const std::string& driver_path);
  int16_t GraphResult();
  static std::string GraphErrorMsg(int16_t code);
  void SetGraphMode(int16_t mode);
  int16_t GetGraphMode() const;
  void RestoreCrtMode();
  void CloseGraph();
  void ClearDevice();

  // Drawing state.
  int16_t GetMaxX() const;
  int16_t GetMaxY() const;
  void SetColor(uint16_t colour) { colour_ = static_cast<uint8_t>(colour & 0x0F); }
  uint16_t GetColor() const;
  void SetBkColor(uint16_t colour);
  void SetFillStyle(uint16_t pattern, uint16_t colour);
  void SetFillPattern(const FillPatternType& pattern, uint16_t colour);
  void SetLineStyle(uint16_t style, uint16_t pattern, uint16_t thickness);
  void SetTextStyle(uint16_t font, uint16_t direction, uint16_t char_size);
  void SetTextJustify(uint16_t horiz, uint16_t vert);

  // Drawing.
  void PutPixel(int16_t x, int16_t y, uint16_t colour);
  uint16_t GetPixel(int16_t x, int16_t y) const;
  void Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void Rectangle(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void Line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void LineTo(int16_t x, int16_t y);
  void MoveTo(int16_t x, int16_t y) {
    cp_x_ = x;
    cp_y_ = y;
  }
  int16_t GetX() const;
  int16_t GetY() const;
  void OutText(const std::string& text);
  void OutTextXY(int16_t x, int16_t y, const std::string& text);
  uint16_t TextWidth(const std::string& text) const;
  uint16_t TextHeight(const std::string& text) const;
  void FloodFill(int16_t x, int16_t y, uint16_t border);

  // Images: 4-byte header (width-1, height-1 as little-endian words), then for each row the
  // four bit planes (plane 0 = colour bit 0) of (width+7)/8 bytes, bit 7 leftmost, then two
  // spare bytes; exactly ImageSize bytes in all.
  static uint32_t ImageSize(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
  void GetImage(int16_t x1, int16_t y1, int16_t x2, int16_t y2, void* bitmap) const;
  void PutImage(int16_t x, int16_t y, const void* bitmap, uint16_t op);

  // Interrupt 10h functions 6 and 7 in the 640x480 mode: 8x16-pixel cells, 80x30.
  void BiosScrollUp(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                    uint8_t bottom_row, uint8_t right_col);
  void BiosScrollDown(uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
                      uint8_t bottom_row, uint8_t right_col);

  // One lock for several drawing calls of the drawing thread (the terminal's character:
  // caret, bar and glyph). Holds nest; the frame version moves once, at the outermost
  // release, if any pixel changed. Keep holds short: the front end waits for its frame.
  void HoldFrame() {
    if (hold_depth_++ == 0) mutex_.lock();
  }
  void ReleaseFrame();

  // For front ends and tests (not from the drawing thread inside a hold).
  uint8_t Pixel(int x, int y) const;          // 0 outside the screen
  void CopyFrame(uint8_t* dst) const;         // kWidth*kHeight bytes, row by row
  uint64_t FrameVersion() const { return frame_version_.load(std::memory_order_acquire); }
  bool InTextMode() const { return text_mode_.load(std::memory_order_acquire); }

 private:
  struct Viewport {
    int max_x;
    int max_y;
  };

  // The lock of one drawing call: none of its own inside a hold.
  class DrawingLock {
   public:
    explicit DrawingLock(Graphics& g) : g_(g), own_(g.hold_depth_ == 0) {
      if (own_) g_.mutex_.lock();
    }
    ~DrawingLock() {
      if (own_) g_.mutex_.unlock();
    }
    DrawingLock(const DrawingLock&) = delete;
    DrawingLock& operator=(const DrawingLock&) = delete;

   private:
    Graphics& g_;
    bool own_;
  };

  void ResetStateLocked();
  void ClearLocked(uint8_t colour);
  bool SetModeLocked(int16_t driver, int16_t mode);
  void Plot(int x, int y, uint8_t colour);
  // Unclipped writes at a frame index (y * kWidth + x), noting a change in touched_.
  void SetPixel(size_t at, uint8_t colour) {
    if (frame_[at] != colour) {
      frame_[at] = colour;
      touched_ = true;
    }
  }
  void FillSpan(size_t at, int count, uint8_t colour);
  [[gnu::noinline]] void FillLongSpan(uint8_t* p, int count, uint8_t colour);
  bool CellBar(int x1, int y1, int x2, int y2);
  bool CellGlyph(int x, int y, uint8_t ch);
  void CopySpan(size_t at, const uint8_t* from, int count);
  bool PatternBit(int x, int y) const;
  [[gnu::noinline]] void FillRectLocked(int x1, int y1, int x2, int y2);
  void LineLocked(int x1, int y1, int x2, int y2);
  void ThinLine(int x1, int y1, int x2, int y2);
  void TextLocked(int x, int y, const std::string& text);
  void GlyphLocked(int x, int y, uint8_t ch);
  [[gnu::noinline]] void GetImageRows(int left, int top, int w, int h, uint8_t* out) const;
  [[gnu::noinline]] void PutImageRows(int x, int y, int w, int h, const uint8_t* in, uint16_t op);
  void Publish();
  void Scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top_row, uint8_t left_col,
              uint8_t bottom_row, uint8_t right_col);

  const VideoAdapter adapter_;

  mutable FrameLock mutex_;
  std::array<uint8_t, kWidth * kHeight> frame_{};
  std::atomic<uint64_t> frame_version_{0};
  std::atomic<bool> text_mode_{true};
  bool touched_ = false;  // a pixel changed during the current operation (or hold)
  int hold_depth_ = 0;    // HoldFrame nesting; the drawing thread's own

  int16_t driver_ = 0;
  int16_t mode_ = 0;
  bool initialised_ = false;
  int16_t result_ = grOk;
  Viewport view_{kWidth - 1, kHeight - 1};

  uint8_t colour_ = 15;
  uint8_t bk_colour_ = 0;
  uint16_t fill_style_ = SolidFill;
  uint8_t fill_colour_ = 15;
  std::array<uint8_t, 8> fill_pattern_{};
  std::array<uint8_t, 8> user_pattern_{};
  uint16_t line_style_ = SolidLn;
  uint16_t line_pattern_ = 0xFFFF;
  uint16_t line_thickness_ = NormWidth;
  uint16_t text_direction_ = HorizDir;
  uint16_t text_size_ = 1;
  uint16_t text_horiz_ = LeftText;
  uint16_t text_vert_ = TopText;
  int cp_x_ = 0;
  int cp_y_ = 0;
};

}  // namespace pc
