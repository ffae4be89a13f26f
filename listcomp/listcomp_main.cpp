// The converter's entry: graphics on, the one screen, graphics off.
#include "listcomp/listcomp_main.h"

#include "listcomp/listcomp_state.h"
#include "listcomp/main_screen.h"
#include "platform/pc/bios.h"
#include "platform/pc/graph.h"
#include "platform/pc/rtl.h"

void ListcompMain() {
  ListcompReset();
  int16_t driver = pc::Detect;
  int16_t mode = 0;
  pc::InitGraph(driver, mode, "");
  const int16_t result = pc::GraphResult();
  if (result != pc::grOk) {
    // Nothing was switched: the message goes to the text screen as it is.
    pc::ConsoleWrite("Graphics error: " + pc::GraphErrorMsg(result) + "\r\n");
    pc::Halt(ExitNoGraphics);
  }
  GraphicsOn = true;
  MainScreen();
  pc::CloseGraph();
  GraphicsOn = false;
}
