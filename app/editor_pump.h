#pragma once
// The text editor as the terminal opens it, and the pump that drives it one event at a time
// (the terminal's loop here; a running transfer's abort test calls it as well).

// One pass of the editor's input: a key, the caret blink, a left click.
void EditorPumpStep();
