// The window front end: the framebuffer in an SDL2 window, host keys and mouse into the
// machine's keyboard buffer and mouse driver, and the speaker as a square wave.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/front_end.h"
#include "host/inject.h"
#include "host/window_geometry.h"
#include "platform/core/keymap.h"
#include "platform/graphics/font8x8.h"
#include "platform/graphics/graphics.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr int kWidth = pc::Graphics::kWidth;
constexpr int kHeight = pc::Graphics::kHeight;
// Events are waited for; between them the frame is looked at about once a display
// frame, and presented only when it (or the pointer) changed.
constexpr int kEventWaitMs = 16;

constexpr char kNoDisplay[] = "no display: start with --headless, or set DISPLAY";

// Host libraries (the sound servers', ALSA's, the display clients') report a missing
// device on standard error themselves; while one is looked for, what they write goes
// nowhere (the program has not started yet, so nothing of ours is lost).
class QuietStandardError {
 public:
  QuietStandardError() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null_fd >= 0) dup2(null_fd, STDERR_FILENO);
    if (null_fd >= 0) close(null_fd);
  }
  ~QuietStandardError() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  int saved_ = -1;
};

// SDL falls back to drivers that open no window anyone can see.
bool ShowsAWindow(const char* driver) {
  if (driver == nullptr) return false;
  if (std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) return true;
  // Unless the user asked for one of them by name.
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  return asked != nullptr && SDL_strcasecmp(asked, driver) == 0;
}

// A machine without a graphics device node has no GPU to draw with.
bool HasGpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("card", 0) == 0 || name.rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// An OpenGL renderer drawn by the processor (no GPU: llvmpipe, softpipe, swrast) costs
// more for each frame than SDL's own software renderer.
bool DrawnInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  if (get_string == nullptr) return false;
  constexpr unsigned int kGlRenderer = 0x1F01;
  const unsigned char* name = get_string(kGlRenderer);
  if (name == nullptr) return false;
  const std::string text(reinterpret_cast<const char*>(name));
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (text.find(soft) != std::string::npos) return true;
  }
  return false;
}

// The pointer: '#' outline (black), '.' body (white); the hot spot is the top left corner.
constexpr const char* kArrow[] = {
    "#",           "##",          "#.#",         "#..#",        "#...#",
    "#....#",      "#.....#",     "#......#",    "#.......#",   "#........#",
    "#.....#####", "#..#..#",     "#.# #..#",    "##  #..#",    "#    #..#",
    "     #..#",   "      ##",
};
constexpr int kArrowWidth = 11;
constexpr int kArrowHeight = static_cast<int>(sizeof kArrow / sizeof kArrow[0]);

uint32_t Argb(uint8_t colour) { return 0xFF000000u | pc::kVgaPalette[colour & 0x0F]; }

// Speaker output: a square wave at the speaker's current frequency, asked for on SDL's
// audio thread. The speaker locks for each read, so the callback reads it once a buffer.
struct AudioState {
  pc::Speaker* speaker = nullptr;  // nullptr until Run: silence
  int rate_hz = 48000;
  double phase = 0;  // audio thread only
};

void AudioCallback(void* user, Uint8* stream, int bytes) {
  auto* state = static_cast<AudioState*>(user);
  auto* samples = reinterpret_cast<int16_t*>(stream);
  int count = bytes / static_cast<int>(sizeof(int16_t));
  uint16_t hz = state->speaker != nullptr ? state->speaker->CurrentHz() : 0;
  // Tones above the Nyquist frequency cannot be played; they are left silent.
  if (hz == 0 || hz >= state->rate_hz / 2) {
    std::fill(samples, samples + count, int16_t{0});
    state->phase = 0;
    return;
  }
  constexpr int16_t kAmplitude = 4000;
  double step = static_cast<double>(hz) / state->rate_hz;
  for (int i = 0; i < count; ++i) {
    samples[i] = state->phase < 0.5 ? kAmplitude : static_cast<int16_t>(-kAmplitude);
    state->phase += step;
    if (state->phase >= 1.0) state->phase -= 1.0;
  }
}

// The console's text as the last rows of an 80-column text screen.
std::vector<std::string> ConsoleRows(const std::string& text, size_t rows) {
  std::vector<std::string> lines(1);
  size_t col = 0;
  for (char ch : text) {
    auto c = static_cast<uint8_t>(ch);
    std::string& line = lines.back();
    if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\r') {
      col = 0;
    } else if (c == '\b') {
      if (col > 0) --col;
    } else if (c == '\t') {
      col = std::min<size_t>((col / 8 + 1) * 8, 80);
      if (line.size() < col) line.resize(col, ' ');
    } else if (c >= 0x20 || c == 0) {
      if (col >= 80) {
        lines.emplace_back();
        col = 0;
      }
      std::string& target = lines.back();
      if (target.size() <= col) target.resize(col + 1, ' ');
      target[col++] = static_cast<char>(c == 0 ? ' ' : c);
    }
  }
  if (lines.size() > rows) lines.erase(lines.begin(), lines.end() - static_cast<long>(rows));
  return lines;
}

class SdlFrontEnd : public FrontEnd {
 public:
  SdlFrontEnd(std::string name, int scale, bool audio)
      : name_(std::move(name)), requested_scale_(scale), audio_(audio) {}

  ~SdlFrontEnd() override {
    CloseAudio();
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();
  }

  bool Init(std::string& error) {
    bool video = false;
    {
      QuietStandardError quiet;  // the drivers that find no display say so themselves
      video = SDL_Init(SDL_INIT_VIDEO) == 0;
    }
    if (!video || !ShowsAWindow(SDL_GetCurrentVideoDriver())) {
      error = kNoDisplay;
      return false;
    }
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{};
    const ScaleChoice scale = ChooseScale(requested_scale_, usable.w, usable.h);
    if (!scale.note.empty()) std::fprintf(stderr, "%s: %s\n", name_.c_str(), scale.note.c_str());
    window_ = SDL_CreateWindow(name_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               kWidth * scale.scale, kHeight * scale.scale, SDL_WINDOW_RESIZABLE);
    if (!window_) {
      error = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    SDL_SetWindowMinimumSize(window_, kWidth, kHeight);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");  // sharp pixels
    if (HasGpu()) {
      // A GL driver that turns out to draw in software must not leave its worker
      // threads behind, waking on their own.
      const bool set_threads = std::getenv("LP_NUM_THREADS") == nullptr;
      if (set_threads) setenv("LP_NUM_THREADS", "0", 1);
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
      if (renderer_ && DrawnInSoftware(renderer_)) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
      }
      if (set_threads) unsetenv("LP_NUM_THREADS");
    }
    if (!renderer_) {
      // Drawn into the window's own shared-memory image: no GL context behind it.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!renderer_) {
      error = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    SDL_RendererInfo info{};
    keeps_picture_ = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name != nullptr &&
                     std::strcmp(info.name, "software") == 0;
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                 SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
    if (!texture_) {
      error = std::string("cannot open a window: ") + SDL_GetError();
      return false;
    }
    Refit();
    OpenAudio();
    return true;
  }

  int Run(pc::Machine& machine) override {
    machine_ = &machine;
    StartAudio(machine.speaker());
    SDL_ShowCursor(SDL_DISABLE);  // the program's own pointer is drawn instead
    SDL_StartTextInput();

    frame_.assign(kWidth * kHeight, 0);
    next_frame_.assign(kWidth * kHeight, 0);
    base_.assign(kWidth * kHeight, Argb(0));
    shown_.assign(kWidth * kHeight, Argb(0));
    bool first = true;

    while (machine.Running()) {
      SDL_Event event;
      if (SDL_WaitEventTimeout(&event, kEventWaitMs)) {
        do {
          Handle(event);
        } while (SDL_PollEvent(&event));
      }
      bool dirty = UpdateBase() || first;
      first = false;
      int x = 0, y = 0;
      machine.mouse().Position(x, y);
      bool visible = machine.mouse().PointerVisible() && !shown_text_mode_;
      if (visible != pointer_visible_ || x != pointer_x_ || y != pointer_y_) {
        dirty = true;
        TouchPointer();  // where it was
        pointer_visible_ = visible;
        pointer_x_ = x;
        pointer_y_ = y;
        TouchPointer();  // where it is
      }
      pointer_visible_ = visible;
      pointer_x_ = x;
      pointer_y_ = y;
      if (expose_) whole_ = true;
      if (dirty || whole_) Present();
      expose_ = false;
    }
    SDL_StopTextInput();
    CloseAudio();
    machine.WaitStopped(std::chrono::milliseconds(1000));
    machine_ = nullptr;
    ShowFatalError(machine);
    return machine.ExitCode();
  }

 private:
  // What the program wrote to standard error before it ended with an error (a malformed
  // vamrix.cfg, a file it could not write) is shown before the window goes; standard
  // error has it too.
  void ShowFatalError(pc::Machine& machine) {
    if (machine.ExitCode() == 0) return;
    std::string text;
    for (char c : machine.console().ErrorText()) {
      if (c != '\r') text.push_back(c);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.empty()) return;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, name_.c_str(), text.c_str(), window_);
  }

  // The device is opened before the program starts (nothing else writes to standard
  // error then) and plays silence until Run gives it the speaker.
  void OpenAudio() {
    if (!audio_) return;
    QuietStandardError quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      audio_error_ = SDL_GetError();
      return;
    }
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 512;  // about 11 ms: a tone starts and stops close to when it is asked
    want.callback = AudioCallback;
    want.userdata = &audio_state_;
    SDL_AudioSpec have{};
    audio_device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_device_ == 0) {
      audio_error_ = SDL_GetError();
      return;
    }
    audio_state_.rate_hz = have.freq;
  }

  void StartAudio(pc::Speaker& speaker) {
    if (!audio_) return;
    if (audio_device_ == 0) {
      std::fprintf(stderr, "%s: no sound (%s)\n", name_.c_str(), audio_error_.c_str());
      return;
    }
    SDL_LockAudioDevice(audio_device_);
    audio_state_.speaker = &speaker;
    SDL_UnlockAudioDevice(audio_device_);
    SDL_PauseAudioDevice(audio_device_, 0);
  }

  void CloseAudio() {
    if (audio_device_ != 0) SDL_CloseAudioDevice(audio_device_);
    audio_device_ = 0;
  }

  // Brings base_ up to date with the screen; true when it changed.
  bool UpdateBase() {
    pc::Graphics& graphics = machine_->graphics();
    bool text_mode = graphics.InTextMode();
    if (text_mode) {
      std::string text = machine_->console().Text();
      if (shown_text_mode_ && text == shown_console_) return false;
      shown_text_mode_ = true;
      shown_console_ = std::move(text);
      DrawConsole();
      whole_ = true;
      return true;
    }
    uint64_t version = graphics.FrameVersion();
    if (!shown_text_mode_ && version == shown_version_ && have_frame_) return false;
    const bool whole = shown_text_mode_ || !have_frame_;
    shown_text_mode_ = false;
    // The version is read before the copy: a change during the copy shows next time.
    shown_version_ = version;
    have_frame_ = true;
    graphics.CopyFrame(next_frame_.data());
    // Only the rows and columns that changed are converted and later drawn (a caret
    // blink is one cell, not the whole screen).
    int top = kHeight, bottom = -1, left = kWidth, right = -1;
    for (int y = 0; y < kHeight; ++y) {
      const uint8_t* now = next_frame_.data() + y * kWidth;
      const uint8_t* was = frame_.data() + y * kWidth;
      if (!whole && std::memcmp(now, was, kWidth) == 0) continue;
      int first = 0, last = kWidth - 1;
      if (!whole) {
        while (now[first] == was[first]) ++first;
        while (now[last] == was[last]) --last;
      }
      top = std::min(top, y);
      bottom = y;
      left = std::min(left, first);
      right = std::max(right, last);
    }
    frame_.swap(next_frame_);
    if (bottom < 0) return false;  // drawn again as it was
    for (int y = top; y <= bottom; ++y) {
      for (int x = left; x <= right; ++x) base_[y * kWidth + x] = Argb(frame_[y * kWidth + x]);
    }
    Touch(left, top, right - left + 1, bottom - top + 1);
    return true;
  }

  // Adds a rectangle of the screen to what the next present draws.
  void Touch(int x, int y, int w, int h) {
    SDL_Rect add{x, y, w, h};
    const SDL_Rect screen{0, 0, kWidth, kHeight};
    if (!SDL_IntersectRect(&add, &screen, &add)) return;
    if (changed_.w == 0) {
      changed_ = add;
    } else {
      SDL_UnionRect(&changed_, &add, &changed_);
    }
  }

  void TouchPointer() {
    if (pointer_visible_) Touch(pointer_x_, pointer_y_, kArrowWidth, kArrowHeight);
  }

  void Glyph(int x, int y, uint8_t code, uint8_t fg, uint8_t bg) {
    for (int row = 0; row < 8; ++row) {
      uint8_t bits = pc::kFont8x8[code][row];
      for (int col = 0; col < 8; ++col) {
        int px = x + col, py = y + row;
        if (px < 0 || py < 0 || px >= kWidth || py >= kHeight) continue;
        base_[py * kWidth + px] = Argb((bits & (0x80 >> col)) ? fg : bg);
      }
    }
  }

  void Text(int x, int y, const std::string& text, uint8_t fg, uint8_t bg) {
    for (size_t i = 0; i < text.size(); ++i) {
      Glyph(x + static_cast<int>(i) * 8, y, static_cast<uint8_t>(text[i]), fg, bg);
    }
  }

  // The text screen: a note on the top line, then the last 25 lines of standard output,
  // one every 16 pixels as on a VGA text screen of 8x16 cells.
  void DrawConsole() {
    std::fill(base_.begin(), base_.end(), Argb(0));
    for (int y = 0; y < 16; ++y) {
      std::fill(base_.begin() + y * kWidth, base_.begin() + (y + 1) * kWidth, Argb(1));
    }
    Text(8, 4, "The program is in text mode.", 14, 1);
    std::vector<std::string> rows = ConsoleRows(shown_console_, 25);
    for (size_t r = 0; r < rows.size(); ++r) {
      Text(0, 24 + static_cast<int>(r) * 16, rows[r], 7, 0);
    }
  }

  // The picture's place for the window's present size.
  void Refit() {
    int width = kWidth, height = kHeight;
    if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0) SDL_GetWindowSize(window_, &width, &height);
    picture_ = FitPicture(width, height);
  }

  // Draws what changed since the last present. The software renderer draws into the
  // window's own surface, which keeps the rest; others start from a cleared frame.
  void Present() {
    if (whole_ || !keeps_picture_) changed_ = SDL_Rect{0, 0, kWidth, kHeight};
    if (changed_.w > 0) {
      for (int y = changed_.y; y < changed_.y + changed_.h; ++y) {
        std::copy_n(base_.begin() + y * kWidth + changed_.x, changed_.w,
                    shown_.begin() + y * kWidth + changed_.x);
      }
      if (pointer_visible_) DrawPointer();
      const uint32_t* first = shown_.data() + changed_.y * kWidth + changed_.x;
      SDL_UpdateTexture(texture_, &changed_, first, kWidth * static_cast<int>(sizeof(uint32_t)));
    }
    if (whole_ || !keeps_picture_) {
      SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
      SDL_RenderClear(renderer_);
      const SDL_Rect target{picture_.x, picture_.y, picture_.width(), picture_.height()};
      SDL_RenderCopy(renderer_, texture_, nullptr, &target);
    } else if (changed_.w > 0) {
      const int s = picture_.scale;
      const SDL_Rect target{picture_.x + changed_.x * s, picture_.y + changed_.y * s,
                            changed_.w * s, changed_.h * s};
      SDL_RenderCopy(renderer_, texture_, &changed_, &target);
    }
    SDL_RenderPresent(renderer_);
    changed_ = SDL_Rect{};
    whole_ = false;
  }

  // Into the copy that is shown, never into the machine's framebuffer.
  void DrawPointer() {
    int rows = static_cast<int>(sizeof kArrow / sizeof kArrow[0]);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; kArrow[r][c] != '\0'; ++c) {
        char p = kArrow[r][c];
        if (p == ' ') continue;
        int x = pointer_x_ + c, y = pointer_y_ + r;
        if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) continue;
        shown_[y * kWidth + x] = p == '#' ? Argb(0) : Argb(15);
      }
    }
  }

  void Push(pc::BiosKey key) { machine_->keyboard().Push(key); }

  bool PushNamed(const std::string& name) {
    if (auto key = pc::KeyByName(name)) {
      Push(*key);
      return true;
    }
    return false;
  }

  // A cursor or editing key, with the Ctrl form where the BIOS has one.
  void Navigation(const char* name, bool ctrl) {
    if (ctrl && PushNamed(std::string("ctrl-") + name)) return;
    PushNamed(name);
  }

  void HandleKey(const SDL_Keysym& keysym) {
    SDL_Keycode sym = keysym.sym;
    Uint16 mod = keysym.mod;
    bool shift = (mod & KMOD_SHIFT) != 0;
    bool ctrl = (mod & KMOD_CTRL) != 0;
    // AltGr (mode) types characters; it is no Alt key.
    bool alt = (mod & KMOD_ALT) != 0 && (mod & KMOD_MODE) == 0;
    bool num_lock = (mod & KMOD_NUM) != 0;

    // Ctrl-Break: the BIOS clears its buffer and stores the word 0000h. It is only a key
    // here; the program has the break check off and nothing ends it.
    if ((sym == SDLK_PAUSE && ctrl) || sym == SDLK_CANCEL) {
      Push({0, 0});
      return;
    }
    if (sym >= SDLK_F1 && sym <= SDLK_F12) {
      std::string name = "f" + std::to_string(sym - SDLK_F1 + 1);
      if (alt) {
        name = "alt-" + name;
      } else if (ctrl) {
        name = "ctrl-" + name;
      } else if (shift) {
        name = "shift-" + name;
      }
      PushNamed(name);
      return;
    }
    switch (sym) {
      case SDLK_RETURN:
      case SDLK_KP_ENTER:
        Push(ctrl ? pc::BiosKey{10, 28} : pc::BiosKey{13, 28});  // Ctrl-Enter is line feed
        return;
      case SDLK_ESCAPE: Push({27, 1}); return;
      case SDLK_BACKSPACE: Push(ctrl ? pc::BiosKey{127, 14} : pc::BiosKey{8, 14}); return;
      case SDLK_TAB: PushNamed(shift ? "shift-tab" : "tab"); return;
      case SDLK_UP: Navigation("up", ctrl); return;
      case SDLK_DOWN: Navigation("down", ctrl); return;
      case SDLK_LEFT: Navigation("left", ctrl); return;
      case SDLK_RIGHT: Navigation("right", ctrl); return;
      case SDLK_HOME: Navigation("home", ctrl); return;
      case SDLK_END: Navigation("end", ctrl); return;
      case SDLK_PAGEUP: Navigation("pgup", ctrl); return;
      case SDLK_PAGEDOWN: Navigation("pgdn", ctrl); return;
      case SDLK_INSERT: Navigation("ins", ctrl); return;
      case SDLK_DELETE: Navigation("del", ctrl); return;
      default: break;
    }
    // The keypad without Num Lock is the cursor block; with it, digits come as text.
    if (!num_lock) {
      const char* name = nullptr;
      switch (sym) {
        case SDLK_KP_8: name = "up"; break;
        case SDLK_KP_2: name = "down"; break;
        case SDLK_KP_4: name = "left"; break;
        case SDLK_KP_6: name = "right"; break;
        case SDLK_KP_7: name = "home"; break;
        case SDLK_KP_1: name = "end"; break;
        case SDLK_KP_9: name = "pgup"; break;
        case SDLK_KP_3: name = "pgdn"; break;
        case SDLK_KP_0: name = "ins"; break;
        case SDLK_KP_PERIOD: name = "del"; break;
        default: break;
      }
      if (name != nullptr) {
        Navigation(name, ctrl);
        return;
      }
    }
    bool letter = sym >= SDLK_a && sym <= SDLK_z;
    bool digit = sym >= SDLK_0 && sym <= SDLK_9;
    if (alt && !ctrl && (letter || digit || sym == SDLK_MINUS || sym == SDLK_EQUALS)) {
      uint8_t scan = pc::AltScanCode(static_cast<char>(sym));
      if (scan != 0) Push({0, scan});
      return;
    }
    if (ctrl && !alt && letter) {
      PushNamed(std::string("ctrl-") + static_cast<char>(sym));
      return;
    }
    // Everything else that types a character arrives as text input.
  }

  void HandleText(const char* utf8) {
    // Text typed with Alt or Ctrl held was handled as that key combination.
    SDL_Keymod mod = SDL_GetModState();
    if ((mod & KMOD_CTRL) != 0) return;
    if ((mod & KMOD_ALT) != 0 && (mod & KMOD_MODE) == 0) return;
    std::string cp437;
    Utf8ToCp437(utf8, cp437);  // characters the code page lacks are dropped
    for (char c : cp437) Push(KeyForChar(static_cast<uint8_t>(c)));
  }

  static int Button(Uint8 sdl_button) {
    switch (sdl_button) {
      case SDL_BUTTON_LEFT: return 0;
      case SDL_BUTTON_RIGHT: return 1;
      case SDL_BUTTON_MIDDLE: return 2;
      default: return -1;
    }
  }

  // Window pixels to screen pixels through the picture's place.
  void Move(int window_x, int window_y) {
    int x = 0, y = 0;
    WindowToScreen(picture_, window_x, window_y, x, y);
    machine_->mouse().HostMove(x, y);
  }

  void Handle(const SDL_Event& event) {
    switch (event.type) {
      case SDL_QUIT:
        // The program ends itself the way its exit action does (or through the exit
        // chain once the grace is over); the window stays until it has.
        if (!close_requested_) machine_->RequestClose();
        close_requested_ = true;
        break;
      case SDL_KEYDOWN:
        HandleKey(event.key.keysym);
        break;
      case SDL_TEXTINPUT:
        HandleText(event.text.text);
        break;
      case SDL_MOUSEMOTION:
        Move(event.motion.x, event.motion.y);
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        int button = Button(event.button.button);
        if (button < 0) break;
        Move(event.button.x, event.button.y);
        machine_->mouse().HostButton(button, event.type == SDL_MOUSEBUTTONDOWN);
        break;
      }
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) Refit();
        if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
            event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          expose_ = true;
        }
        break;
      default:
        break;
    }
  }

  const std::string name_;     // the program's, for the title and messages
  const int requested_scale_;  // 0: the largest that fits the display
  const bool audio_;
  PictureRect picture_;
  std::string audio_error_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_AudioDeviceID audio_device_ = 0;
  AudioState audio_state_;

  pc::Machine* machine_ = nullptr;
  std::vector<uint8_t> frame_;    // copy of the machine's framebuffer
  std::vector<uint8_t> next_frame_;
  SDL_Rect changed_{};            // of the screen, to draw at the next present
  bool whole_ = true;             // the next present draws everything
  bool keeps_picture_ = false;    // the renderer's target keeps what was drawn
  std::vector<uint32_t> base_;    // what the screen shows, as ARGB
  std::vector<uint32_t> shown_;   // base_ with the pointer over it
  uint64_t shown_version_ = 0;
  bool have_frame_ = false;
  bool shown_text_mode_ = false;
  std::string shown_console_;
  bool pointer_visible_ = false;
  int pointer_x_ = -1, pointer_y_ = -1;
  bool expose_ = false;
  bool close_requested_ = false;
};

}  // namespace

std::unique_ptr<FrontEnd> MakeSdlFrontEnd(const std::string& name, int scale, bool audio,
                                          std::string& error) {
  // Signals are the host's business (vamrix waits for them on a thread of its own).
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  auto front_end = std::make_unique<SdlFrontEnd>(name, scale, audio);
  if (!front_end->Init(error)) return nullptr;
  return front_end;
}

}  // namespace host
