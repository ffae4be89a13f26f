#pragma once
// The program's entry: what the machine runs on its CPU thread. It reads no arguments;
// it ends through ExitProgram (Halt 0) or, without a VGA, through the VGA check.
void VamrixMain();
