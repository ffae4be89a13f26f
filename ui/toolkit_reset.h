#pragma once
// The toolkit's globals back to their start values: no field being edited, the pointer
// position and keyboard selection cleared, no saved pop-up or soft pointer, and a button
// table that is all zero until the button file is loaded. Start-up runs it first, so a
// program started again in the same process begins as the first did.
void ToolkitReset();
