// norvoview: shows a Norvo document or PalmDOC e-book on the desktop. See
// viewer_app.h for the program's course.
#include <string>
#include <vector>

#include "viewer/viewer_app.h"

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return norvo::viewer::runViewer(args);
}
