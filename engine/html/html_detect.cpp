#include "engine/html/html_detect.h"

namespace norvo {

int isHtmlFile(const HostCallbacks*, const char*, FileHandle) { return 0; }

int getTitle(const HostCallbacks*, const char*, char* out, int) {
    if (out != nullptr) out[0] = 0;
    return 0;
}

}  // namespace norvo
