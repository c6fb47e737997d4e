// Whether a file reads as HTML, and the title of an HTML page. The HTML
// reader is not built yet: until it is, no file is HTML and no page has a
// title, so HTML sources convert as plain text and titles come from the
// other rules.
#pragma once

#include "engine/core/host.h"

namespace norvo {

// 1 when the open file is to be read as HTML, else 0.
int isHtmlFile(const HostCallbacks* host, const char* path, FileHandle handle);

// Opens path (mode 0) and copies its TITLE, at most lastIndex + 1
// characters and a NUL, into out. 1 when a title was found, else 0.
int getTitle(const HostCallbacks* host, const char* path, char* out, int lastIndex);

}  // namespace norvo
