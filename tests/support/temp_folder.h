// A fresh folder for a test's files, removed with everything in it when the
// object goes (unless kept, to look at after a failure).
#pragma once

#include <string>

namespace norvo::test {

class TempFolder {
public:
    // Makes /tmp/norvo-<label>-XXXXXX. When that fails, ok() is false and
    // path() is empty; nothing else reports it, so callers that need the
    // folder assert ok().
    explicit TempFolder(const std::string& label);
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }
    // path() + "/" + name.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Removes the folder now; false when something of it stays.
    bool remove();
    // Leaves the folder in place when the object goes.
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

}  // namespace norvo::test
