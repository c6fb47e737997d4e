// NorvoC32: converts one source file into a Norvo document for a handheld
// reader. See console_app.h for the program's course.
#include <malloc.h>

#include <string>
#include <vector>

#include "frontend/console_app.h"

int main(int argc, char** argv) {
    // One heap for every thread: the workers allocate next to nothing, and a
    // heap of their own each would cost the whole process a round of mapping
    // changes that every core has to take part in.
    mallopt(M_ARENA_MAX, 1);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return norvo::runConsole(args);
}
