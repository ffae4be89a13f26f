#include "terminal/shell_hooks.h"

ShellHookTable ShellHooks;
