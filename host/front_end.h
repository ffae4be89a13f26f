#pragma once
// The one seam between the emulated PC and what shows it. A front end runs on the main
// thread while the program runs on the machine's CPU thread; Run returns once the program
// has ended, with its exit code. The window front end keeps every SDL type to itself.
#include <memory>
#include <string>

namespace pc {
class Machine;
}

namespace host {

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  virtual int Run(pc::Machine& machine) = 0;
};

// No window and no sound: waits for the program to end (tones are still recorded by the
// speaker, input comes from a script or a test).
std::unique_ptr<FrontEnd> MakeHeadlessFrontEnd();

#ifdef VAMRIX_HAVE_SDL
// A window titled `name` of 640*scale x 480*scale (scale 0: the largest that fits the display) with
// keyboard, mouse and (when `audio`) the speaker. nullptr with error when no window can
// be shown (no display, SDL cannot start).
std::unique_ptr<FrontEnd> MakeSdlFrontEnd(const std::string& name, int scale, bool audio,
                                          std::string& error);
#endif

}  // namespace host
