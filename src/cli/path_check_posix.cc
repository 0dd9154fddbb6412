/*
 * Asks stat, which follows symbolic links, so a dangling link counts as nothing.
 */
#include <errno.h>
#include <sys/stat.h>

#include "cli/path_check.h"

namespace pakmender {

bool NothingAtPath(const char* path) {
  struct stat status = {};
  return stat(path, &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace pakmender
