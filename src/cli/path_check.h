// Whether an argument names anything at all, asked before it is taken for
// an option that the user meant: one file per platform.
#pragma once

namespace pakmender {

// Whether nothing is at the path: no file, folder or device there (a path
// that cannot be examined for another reason may name one). On Windows also
// a name that the system refuses, which can name nothing.
bool NothingAtPath(const char* path);

}  // namespace pakmender
