#pragma once
// The program's entry: what the machine runs on its CPU thread. It reads no arguments;
// it ends through ExitProgram (Halt 0) or, without a VGA, through the VGA check.
void VamrixMain();

// Start-up step 6, the files and what rests on them: HomeDir (and CurrentDir) from the
// current directory, LoadSettings, the mouse reset, the caret buffer, the button file and
// the captions the settings give. It lives with the start-up order, above every
// subsystem it starts.
void StartUpFiles();
