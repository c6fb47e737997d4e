/*
 * Creates a uniquely named folder under /tmp and deletes its whole tree on destruction, unless it
 * was kept.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

namespace norvo::test {

TempFolder::TempFolder(const std::string& label) {
    std::string name = "/tmp/norvo-";
    name.append(label).append("-XXXXXX");
    if (mkdtemp(name.data()) != nullptr) path_ = name;
}

TempFolder::~TempFolder() {
    if (!kept_) remove();
}

bool TempFolder::remove() {
    if (path_.empty()) return true;
    // The error code replaces exceptions, which must not escape the destructor that calls this.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    return !ec && !std::filesystem::exists(path_, ec);
}

}  // namespace norvo::test
