// Where the kit's programs find their libraries: the search path recorded in each
// program names the kit's own solaris-lib/lib ($ORIGIN), never the working directory.
#include <filesystem>

#include "kit_test.h"
#include "proc_maps.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

const char* const kPrograms[] = {"cube_demo", "wav_playback_test", "dexterity_test"};

TEST(KitSearchPath, EveryProgramRecordsTheKitsOwnFolderOnly)
{
    for (const char* program : kPrograms) {
        const auto r = run({"readelf", "-d", "-W", kit_dir() + "/" + program});
        ASSERT_EQ(r.status.code, 0) << r.err;
        EXPECT_NE(r.out.find("Library rpath: [$ORIGIN/solaris-lib/lib]"), std::string::npos)
            << program << ":\n" << r.out;
        EXPECT_EQ(r.out.find("RUNPATH"), std::string::npos) << program << " has a RUNPATH:\n" << r.out;
        EXPECT_EQ(r.out.find("./solaris-lib"), std::string::npos) << program << ":\n" << r.out;
    }
}

class KitFolder : public KitTest {};

// The SDL library a program runs on is the kit folder's own when the kit carries one,
// else the system's; a library in the working directory's solaris-lib/lib is never loaded.
TEST_F(KitFolder, ALibraryPlantedInTheWorkingDirectoryIsNotLoaded)
{
    TempDir cwd("kit-planted");
    fs::create_directories(cwd / "solaris-lib/lib");
    fs::copy_file(PLANTED_LIBRARY, cwd / "solaris-lib/lib/libSDL-1.2.so.0");
    fs::copy_file(PLANTED_LIBRARY, cwd / "solaris-lib/lib/libGL.so.1");

    LaunchOptions o;
    o.cwd = cwd.path();
    KitProgram& p = launch("cube_demo", o);
    ASSERT_TRUE(x_->wait_for_window(640, 480, std::chrono::seconds(20))) << p.child().stderr_text();
    const std::string sdl = mapped_library(p.child().pid(), "libSDL-1.2.so");
    EXPECT_EQ(sdl.find(cwd.path()), std::string::npos) << "loaded " << sdl;
    const std::string kit_copy = kit_dir() + "/solaris-lib/lib/libSDL-1.2.so.0";
    if (fs::exists(kit_copy)) {
        EXPECT_EQ(fs::canonical(sdl), fs::canonical(kit_copy)) << "the kit's own library should be the one loaded";
    } else {
        EXPECT_EQ(sdl.rfind("/usr/lib/", 0), 0u) << "loaded " << sdl;
    }
    EXPECT_EQ(p.child().stderr_text().find("PLANTED"), std::string::npos);
}

// The control: the same library in the kit folder's own solaris-lib/lib is loaded,
// so the test above would see a planted library if the search path reached it.
TEST_F(KitFolder, ALibraryInTheKitsOwnFolderIsLoaded)
{
    TempDir kit("kit-copy");
    for (const char* program : kPrograms) fs::copy_file(kit_dir() + "/" + program, kit / program);
    fs::create_directories(kit / "solaris-lib/lib");
    fs::copy_file(PLANTED_LIBRARY, kit / "solaris-lib/lib/libSDL-1.2.so.0");

    for (const char* program : kPrograms) {
        ChildOptions o;
        o.argv = {kit / program};
        o.cwd = "/";
        o.set_env["SDL_VIDEODRIVER"] = "nosuchdriver";
        o.hard_timeout = std::chrono::seconds(20);
        Child c(o);
        const auto status = expect_exit(c, std::chrono::seconds(15));
        EXPECT_NE(status.code, 0) << program;
        const std::string err = c.stderr_text();
        EXPECT_TRUE(err.find("PLANTED LIBRARY LOADED") != std::string::npos ||
                    err.find("symbol") != std::string::npos)
            << program << " did not load the kit folder's library: " << err;
    }
}

}  // namespace
}  // namespace kit
