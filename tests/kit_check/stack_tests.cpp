// kit-check's stack of packages over a stand-in for dpkg-query on PATH: the files of a
// package and one of none, a file dpkg recorded under /lib on a merged /usr, dpkg-query's
// errors in German, a host without dpkg-query; the servers found by their sockets; and
// which mapped files are parts of the stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "child.h"
#include "stack.h"

namespace kit_check {
namespace {

// dpkg-query as on a Debian host that has libgl1-mesa-dri (swrast_dri.so under /usr/lib)
// and libpulse0 (recorded as /lib/..., as a package built before the merged /usr), and
// in the user's language unless told otherwise: German for LANG=de_DE. It logs each run.
const char* const kFakeDpkgQuery = R"(#!/bin/sh
printf "%s\n" "$*" >> "$(dirname "$0")/runs"
lang=${LC_ALL:-${LC_MESSAGES:-$LANG}}
if [ "$1" = -S ]; then
  shift; status=0
  for f in "$@"; do
    case "$f" in
      /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so) echo "libgl1-mesa-dri:amd64: $f" ;;
      /lib/x86_64-linux-gnu/libpulse.so.0.24.2) echo "libpulse0:amd64, libpulse-dev:amd64: $f" ;;
      /usr/bin/Xvfb) echo "diversion by kit-test from: $f"; echo "xvfb: $f" ;;
      *) status=1
         case "$lang" in de*) echo "dpkg-query: kein Pfad gefunden, der auf Muster $f passt" >&2 ;;
                         *) echo "dpkg-query: no path found matching pattern $f" >&2 ;; esac ;;
    esac
  done
  exit $status
fi
if [ "$1" = -W ]; then
  [ "$2" = -f ] || { echo "Gewünscht=Unbekannt/Installiert" ; exit 0; }
  shift 3
  for p in "$@"; do
    case "$p" in
      libgl1-mesa-dri:amd64) printf 'libgl1-mesa-dri:amd64\t22.3.6-1+deb12u1\n' ;;
      libpulse0:amd64) printf 'libpulse0:amd64\t16.1+dfsg1-2+b1\n' ;;
      xvfb) printf 'xvfb\t2:21.1.7-3+deb12u13\n' ;;
    esac
  done
  exit 0
fi
exit 2
)";

class StackOnPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_path_ = std::getenv("PATH");
        kit::write_file(bin_ / "dpkg-query", kFakeDpkgQuery);
        chmod((bin_ / "dpkg-query").c_str(), 0755);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("LANG");
    }
    // PATH with the stand-in first, or with no dpkg-query at all.
    void with_fake() { setenv("PATH", (bin_.path() + ":" + old_path_).c_str(), 1); }
    void without_dpkg() { setenv("PATH", empty_.path().c_str(), 1); }
    std::string runs() { return std::filesystem::exists(bin_ / "runs") ? kit::read_file(bin_ / "runs") : ""; }

    kit::TempDir bin_{"fake-dpkg"};
    kit::TempDir empty_{"no-dpkg"};
    std::string old_path_;
};

const std::vector<StackPart> kParts = {
    {"opengl_driver", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "", "", ""},
    {"sdl", "/opt/kit folder/solaris-lib/lib/libSDL-1.2.so.0", "", "", ""},
    {"pulse_client", "/usr/lib/x86_64-linux-gnu/libpulse.so.0.24.2", "", "", ""},
    {"x_server", "/usr/bin/Xvfb", "", "", ""},
    {"sound_server", "", "", "", "the sound server at tcp:studio:4713 is not reached through a file of this machine"}};

std::string listed(const Stack& st)
{
    std::string out;
    for (const auto& p : st.parts) out += p.role + " | " + p.file + " | " + p.package + " | " + p.version + " | " + p.why + "\n";
    return out;
}

TEST_F(StackOnPath, EachFileHasItsOwnPackagesVersionOrSaysWhyNotInAnyLanguage)
{
    const std::string expected =
        "opengl_driver | /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so | libgl1-mesa-dri:amd64 | 22.3.6-1+deb12u1 | \n"
        "sdl | /opt/kit folder/solaris-lib/lib/libSDL-1.2.so.0 |  |  | not from a package\n"
        "pulse_client | /usr/lib/x86_64-linux-gnu/libpulse.so.0.24.2 | libpulse0:amd64 | 16.1+dfsg1-2+b1 | \n"
        "x_server | /usr/bin/Xvfb | xvfb | 2:21.1.7-3+deb12u13 | \n"
        "sound_server |  |  |  | the sound server at tcp:studio:4713 is not reached through a file of this machine\n";
    with_fake();
    for (const char* lang : {"C", "de_DE.UTF-8"}) {
        SCOPED_TRACE(lang);
        setenv("LANG", lang, 1);
        std::filesystem::remove(bin_ / "runs");
        const Stack st = stack_of(kParts);
        EXPECT_EQ(listed(st), expected);
        EXPECT_EQ(st.packages_error, "");
        EXPECT_FALSE(st.kernel_release.empty());
        // One run for every file, one for every package, whatever the number of parts.
        const std::string r = runs();
        EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), 2) << r;
        EXPECT_EQ(r.rfind("-S ", 0), 0u) << r;
    }
}

TEST_F(StackOnPath, AHostWithoutDpkgGetsTheFilesWithoutPackagesAndTheReason)
{
    without_dpkg();
    const Stack st = stack_of(kParts);
    EXPECT_EQ(st.packages_error, "dpkg-query is not on this machine: it does not keep Debian's package database");
    EXPECT_FALSE(st.kernel_release.empty());
    ASSERT_EQ(st.parts.size(), kParts.size());
    for (size_t i = 0; i + 1 < st.parts.size(); ++i) {
        EXPECT_EQ(st.parts[i].file, kParts[i].file);
        EXPECT_EQ(st.parts[i].package, "");
        EXPECT_EQ(st.parts[i].why, "not looked up: " + st.packages_error);
    }
    EXPECT_EQ(st.parts.back().why, kParts.back().why);
}

TEST(Stack, TheMappedFilesThatArePartsOfTheStack)
{
    const std::vector<std::string> mapped = {
        "/usr/lib/x86_64-linux-gnu/libc.so.6",
        "/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so",
        "/usr/lib/x86_64-linux-gnu/libGLX_nvidia.so.525.147.05",
        "/usr/lib/x86_64-linux-gnu/libGL.so.1.7.0",
        "/usr/lib/x86_64-linux-gnu/sdl12-compat/libSDL-1.2.so.1.2.60",
        "/usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0.2600.5",
        "/usr/lib/x86_64-linux-gnu/libpulse.so.0.24.2",
        "/usr/lib/x86_64-linux-gnu/pulseaudio/libpulsecommon-16.1.so",
        "/usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so"};
    std::string got;
    for (const auto& p : mapped_parts(mapped)) got += p.role + " " + p.file + "\n";
    EXPECT_EQ(got,
              "opengl_driver /usr/lib/x86_64-linux-gnu/dri/radeonsi_dri.so\n"
              "opengl_driver /usr/lib/x86_64-linux-gnu/libGLX_nvidia.so.525.147.05\n"
              "sdl /usr/lib/x86_64-linux-gnu/sdl12-compat/libSDL-1.2.so.1.2.60\n"
              "sdl /usr/lib/x86_64-linux-gnu/libSDL2-2.0.so.0.2600.5\n"
              "pulse_client /usr/lib/x86_64-linux-gnu/libpulse.so.0.24.2\n");
}

// The server at a socket is the process listening there: this test, at a socket of its
// own (in a folder with a space and non-ASCII letters); servers elsewhere say so.
TEST(Stack, AServerIsTheExecutableListeningAtItsSocket)
{
    kit::TempDir dir("stack-sockets");
    const std::string path = dir.path() + "/Tür native";
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    const StackPart here = sound_server_part("unix:" + path);
    EXPECT_EQ(here.role, "sound_server");
    EXPECT_EQ(here.file, self);
    EXPECT_EQ(here.why, "");
    close(fd);

    const StackPart gone = sound_server_part("unix:" + path);
    EXPECT_EQ(gone.file, "");
    EXPECT_EQ(gone.why, "no process of this machine's that kit-check can see answers at " + path);
    EXPECT_EQ(sound_server_part("tcp:studio:4713").why, "the sound server at tcp:studio:4713 is not reached through a file of this machine");
    EXPECT_EQ(x_server_part("studio:0").why, "the X server of studio:0 is not on this machine");
    EXPECT_EQ(x_server_part(":4097").why, "no process of this machine's that kit-check can see answers at /tmp/.X11-unix/X4097");
}

}  // namespace
}  // namespace kit_check
