// A report whose every string holds markup (an element of its own, an image whose error
// handler runs script, a script, entities and quotes): kit-check writes its page,
// report.json and junit.xml from it, kit-fleet makes the fleet page from that report.json,
// and both pages, opened in headless Chromium, hold none of it as markup and show it as
// the text it is.
#include <gtest/gtest.h>

#include <filesystem>

#include "browser.h"
#include "child.h"
#include "fleet.h"
#include "report.h"

namespace kit_check {
namespace {

namespace fs = std::filesystem;

// Each string says where it stands, so a failure shows which one got through.
std::string markup(const std::string& where)
{
    // The label recurs in the element, the image handler and the script, so markup("note") begins
    // note<kit-pwn>note</kit-pwn> and either script would set window.pwned to 'note'. A label must
    // hold no apostrophe, which would end that script string early. The closing &amp; has to show
    // as those five characters: a page that left it unescaped would show a bare &, and the text
    // search would fail.
    return where + "<kit-pwn>" + where + "</kit-pwn><img src=x onerror=\"window.pwned='" + where + "'\"><script>window.pwned='" +
           where + "'</script>&amp;'\"";
}

Report report_of_markup(const std::string& dir)
{
    Report r(dir);
    r.machine = {{markup("machine label"), markup("machine value")}};
    // Field by field: of a temporary built from one brace list, GCC 12 at -O3 takes the
    // strings given as "" for uninitialised (-Wmaybe-uninitialized).
    r.display.kind = markup("display kind");
    r.display.name = markup("display name");
    r.display.width = 1024;
    r.display.height = 768;
    r.display.depth = 24;
    r.display.opengl.renderer = markup("renderer");
    r.display.opengl.version = markup("GL version");
    r.display.opengl.vendor = markup("GL vendor");
    r.display.opengl.direct = true;
    r.display.chosen_because = markup("chosen because");
    r.display.compositor_renderer = markup("compositor renderer");
    r.sound.kind = markup("sound kind");
    r.sound.server = markup("sound server");
    r.sound.sink = markup("sink");
    r.sound.server_name = markup("server name");
    r.sound.server_version = markup("server version");
    r.sound.sample_spec = markup("sample spec");
    r.sound.audio_driver = markup("audio driver");
    r.sound.not_aloud = markup("not aloud");
    r.notes = {{markup("note id"), markup("note")}};
    r.doubts = {markup("doubt")};
    r.host = markup("host");
    r.checked_at = markup("checked at");
    r.kit_folder = markup("kit folder");
    r.sdl = markup("sdl");
    r.sdl_library = markup("sdl library");
    r.probe_library = markup("probe library");
    Section s;
    s.program = markup("program");
    s.intro = markup("intro");
    s.ended = markup("ended");
    s.stderr_text = markup("standard error");
    s.checks = {{&checks::cube_window, false, markup("reason"), false, {{markup("figure"), 1.0, markup("unit")}}, 0.5},
                {&checks::cube_turn_rate, false, markup("skip reason"), true, {}, 0.5}};
    s.pictures = {{markup("picture") + ".png", markup("caption"), false}};
    s.files = {{markup("file"), markup("what the file holds")}};
    s.figures = {{markup("section figure"), 2.0}};
    Table t;
    t.name = markup("table");
    t.row_name = markup("row");
    t.heading = markup("table heading");
    t.text = markup("table text");
    t.columns = {markup("column")};
    t.rows = {{{markup("cell")}, {{"outcome", markup("row data")}}}};
    s.tables = {t};
    r.sections = {s};
    return r;
}

TEST(Markup, InEveryStringOfAReportIsTextOnBothPages)
{
    // GTEST_FAIL returns from the test, so a machine without Chromium gets a failure, not a skip.
    if (kit::chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
    kit::TempDir dir("kit-markup");
    const std::string folder = dir / "results/hosts/markup";
    fs::create_directories(folder);
    const Report r = report_of_markup(folder);
    const std::string page = r.write_html();
    // This has to come before read_fleet, which builds the fleet from what is on disk and not from
    // r.
    r.write_json();
    r.write_junit();

    const kit::Rendered check = kit::render(page, dir);
    EXPECT_EQ(check.injected, "0") << "elements of a reported string on kit-check's page";
    // window.pwned stays undefined unless an injected handler or script ran; the count above also
    // catches elements that ran nothing.
    EXPECT_EQ(check.pwned, "undefined") << "a reported string ran as script on kit-check's page";
    for (const char* where : {"machine value", "note", "doubt", "intro", "reason", "caption", "cell", "standard error"})
        EXPECT_NE(check.text.find(markup(where)), std::string::npos) << where << " is not on kit-check's page as text";

    const kit_fleet::Fleet fleet = kit_fleet::read_fleet(dir / "results");
    // An assertion, because hosts[0] below would be out of range on an empty fleet.
    ASSERT_EQ(fleet.hosts.size(), 1u);
    EXPECT_EQ(fleet.hosts[0].state, kit_fleet::Host::State::failed) << fleet.hosts[0].why;
    kit::write_file(dir / "results/index.html", kit_fleet::fleet_html(fleet));
    const kit::FleetPage fleet_page = kit::render_fleet(dir / "results/index.html", dir);
    // Checked first and fatally: a page whose own script broke could show nothing, and the checks
    // for injected elements would then pass without proving anything.
    ASSERT_EQ(fleet_page.errors, "");
    EXPECT_EQ(fleet_page.injected, "0") << "elements of a reported string on the fleet page";
    EXPECT_EQ(fleet_page.scripts, "0");
    EXPECT_EQ(fleet_page.pwned, "undefined") << "a reported string ran as script on the fleet page";
    // Searching for the whole markup string means a value that was dropped, cut short or escaped
    // twice fails too.
    for (const char* where : {"renderer", "display name", "server name", "sdl", "host", "reason", "standard error"})
        EXPECT_NE(fleet_page.text.find(markup(where)), std::string::npos) << where << " is not on the fleet page as text";
}

}  // namespace
}  // namespace kit_check
