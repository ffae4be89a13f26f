/*
 * Releases the toolkit's two heap buffers while resetting its globals, file picker last.
 */
#include "ui/toolkit_reset.h"

#include <cstring>

#include "ui/buttons.h"
#include "ui/file_picker.h"
#include "ui/mouse.h"
#include "ui/popup.h"

void ToolkitReset() {
  LineEditActive = false;
  MouseX = 0;
  MouseY = 0;
  SelectedItem = 0;
  PointerOnButtons = true;
  delete[] SoftPointerSaved;
  // Null here lets a repeated call run delete[] again without a double free.
  SoftPointerSaved = nullptr;
  SoftPointerSavedSize = 0;
  SoftPointerDrawn = false;
  delete[] SaveUnderImage.Buffer;
  // Must follow the delete[], which needs the old Buffer pointer.
  SaveUnderImage = SaveUnderSlot{};
  std::memset(static_cast<void*>(Buttons), 0, sizeof Buttons);
  PickerReset();
}
