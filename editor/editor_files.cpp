// Loading a text file into the store and writing the store back: Save to the loaded file,
// Save As to a new name in the editor's directory.
#include <vector>

#include "config/data_file.h"
#include "editor/editor_internal.h"
#include "editor/text_editor.h"
#include "platform/pc/dos.h"
#include "platform/pc/graph.h"
#include "ui/mouse.h"
#include "ui/screen_helpers.h"

namespace {

constexpr size_t EditorNameMax = 12;

bool Exists(const std::string& path) {
  pc::dos::Handle handle = 0;
  if (pc::dos::Open(path, pc::dos::kOpenRead, handle) != pc::dos::kOk) return false;
  pc::dos::Close(handle);
  return true;
}

// The name the new text is written under before it takes the file's place: the same name
// with the extension $$$ (or $$1 .. $$9 when that is the file itself or already taken, so
// no other file is overwritten on the way).
std::string EditorTempName(const std::string& path) {
  const std::string first = TempFileName(path);
  const std::string base = first.substr(0, first.size() - 3);
  for (char digit = '0'; digit <= '9'; ++digit) {
    const std::string candidate = base + (digit == '0' ? std::string("$$$") : "$$" + std::string(1, digit));
    if (UpperCase(candidate) != UpperCase(path) && !Exists(candidate)) return candidate;
  }
  return {};
}

// Lines 0..EditLastLine, each with CR LF, into path. The old file is replaced only after
// the new text has been written and closed whole: a full disk leaves it as it was.
bool WriteText(const std::string& path) {
  const std::string temp = EditorTempName(path);
  if (temp.empty()) return false;
  uint16_t result = pc::dos::kOk;
  {
    pc::dos::TextFile file;
    file.Assign(temp);
    result = file.Rewrite();
    if (result != pc::dos::kOk) return false;
    for (int16_t i = 0; i <= EditLastLine && result == pc::dos::kOk; ++i) {
      result = file.WriteLine(EditLineText(i));
    }
    const uint16_t closed = file.Close();  // flushes the last buffer
    if (result == pc::dos::kOk) result = closed;
  }
  // The loaded file keeps its host name and mode: the new text takes its place in one step.
  if (result == pc::dos::kOk) result = pc::dos::Replace(temp, path);
  if (result != pc::dos::kOk) {
    pc::dos::Delete(temp);
    return false;
  }
  return true;
}

void SaveTo(const std::string& path) {
  if (WriteText(path)) {
    EditorModified = false;
  } else {
    EditorMessage("DISK FULL");
  }
}

}  // namespace

void EditorLoadFile() {
  MouseHide();
  EditorFilePath = PickedPath;
  EditEmptyLines();
  EditLastLine = 0;
  std::vector<std::string> cut;  // what did not fit, told once the text is shown
  {
    pc::dos::TextFile file;
    file.Assign(PickedPath);
    const uint16_t opened = file.Reset();
    if (opened != pc::dos::kOk) {
      EditorLowTone();
      // A new file keeps its path, so Save creates it; a file that is there but could not
      // be read must never be replaced by the empty text.
      if (!IsMissingFile(opened)) EditorFilePath.clear();
    } else {
      int16_t count = 0;
      bool too_many = false;
      bool too_long = false;
      bool read_error = false;
      while (!file.Eof()) {
        std::string line;
        if (file.ReadLine(line) != pc::dos::kOk) {
          read_error = true;
          break;
        }
        if (count == EditLineCount) {
          too_many = true;
          break;
        }
        if (line.size() > static_cast<size_t>(EditLineMax)) {
          too_long = true;
          line.resize(EditLineMax);
        }
        EditLineStore(count, line);
        ++count;
      }
      file.Close();
      EditLastLine = static_cast<int16_t>(count - 1);
      if (too_many) cut.push_back("FILE CUT TO 700 LINES");
      if (too_long) cut.push_back("LONG LINES CUT TO 80");
      if (read_error) cut.push_back("READ ERROR: TEXT CUT");
      // Save would write the shortened text over the whole file: it goes through Save As.
      if (!cut.empty()) EditorFilePath.clear();
    }
  }
  EditorModified = false;
  pc::SetFillStyle(pc::SolidFill, 0);
  pc::Bar(402, 470, 639, 479);
  EditorFileName = FileNameOf(PickedPath).substr(0, EditorNameMax);
  EditorDrawScreen();
  EditorShowNames();
  for (const std::string& message : cut) EditorMessage(message);
  MouseShow();
}

void EditorSave() { SaveTo(EditorFilePath); }

void EditorSaveAsWrite() {
  if (EditorFileName.empty()) return;
  const std::string path = EditorDir + EditorFileName;
  if (Exists(path)) {
    EditorMessage("FILE ALLREADY EXISTS");  // Save As never replaces a file
    return;
  }
  SaveTo(path);
}
