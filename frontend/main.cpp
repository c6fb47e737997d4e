// NorvoC32: converts one source file into a Norvo document for a handheld
// reader. See console_app.h for the program's course.
#include <string>
#include <vector>

#include "frontend/console_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return norvo::runConsole(args);
}
