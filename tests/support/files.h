// Real files for the tests that run the console host or the program itself.
#pragma once

#include <set>
#include <string>

namespace norvo::test {

// The whole file, or empty when it cannot be read.
std::string readFile(const std::string& path);

void writeFile(const std::string& path, const std::string& bytes);

// The names in a directory, without "." and "..".
std::set<std::string> directoryEntries(const std::string& dir);

}  // namespace norvo::test
