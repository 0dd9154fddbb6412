#include "cli/console.h"

bool AskYesNo() {
  for (;;) {
    const int key = ReadKey();
    if (key == 'y' || key == 'Y') return true;
    // No console, or its input has ended: no answer can ever come, and no is
    // the answer that leaves the map untouched.
    if (key == 'n' || key == 'N' || key < 0) return false;
  }
}
