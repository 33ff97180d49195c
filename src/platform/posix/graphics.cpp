/*
 * Reports a GPU when /dev/dri holds any entry whose name starts with "renderD"; a missing or
 * unreadable folder means none.
 */
#include "platform/graphics.h"

#include <dirent.h>

#include <cstring>

namespace kova::platform {

bool gpu_available() {
  DIR* dri = ::opendir("/dev/dri");
  if (dri == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dri)) {
    if (std::strncmp(entry->d_name, "renderD", 7) == 0) {
      found = true;
      break;
    }
  }
  ::closedir(dri);
  return found;
}

}  // namespace kova::platform
