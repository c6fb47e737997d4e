/*
 * Copies whole files between disk and byte strings in binary mode, so NULs and line ends pass
 * unchanged, and lists a directory in sorted order; one that cannot be opened gives an empty set.
 */
#include "tests/support/files.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

namespace norvo::test {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> directoryEntries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
    return names;
}

}  // namespace norvo::test
