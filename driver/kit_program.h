// Starting a kit program: from a given kit folder, on a given X server, in a clean media
// environment, optionally with the probe library recording its calls.
#pragma once

#include <memory>
#include <string>

#include "child.h"
#include "probe_log.h"

namespace kit {

// The probe preload library: check/ beside the running program when it is there (a
// kit folder carrying kit-check), else the one the build made.
std::string probe_library();

// Has the child preload `library` (a path), whichever spaces or colons the path holds;
// `scratch` is a folder that outlives the child, for a link to it when the path needs one.
void preload(ChildOptions& o, const std::string& library, const std::string& scratch);

struct LaunchOptions {
    std::string kit;                             // the kit folder (required)
    std::string display;                         // empty: no DISPLAY at all
    std::string cwd;                             // empty: the kit folder
    bool probe = true;                           // record calls with the probe library
    std::map<std::string, std::string> set_env;
    std::vector<std::string> unset_env;
    std::chrono::milliseconds hard_timeout = std::chrono::seconds(60);
    bool capture_stdout = false;                 // otherwise standard output goes to /dev/null
    // A command the program is started through (prlimit, valgrind), its path appended.
    std::vector<std::string> wrapper;
};

class KitProgram {
public:
    KitProgram(const std::string& name, const LaunchOptions& options);
    Child& child() { return *child_; }
    const ProbeLog& probe() const { return probe_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    std::unique_ptr<TempDir> scratch_;
    ProbeLog probe_;
    std::unique_ptr<Child> child_;
};

}  // namespace kit
