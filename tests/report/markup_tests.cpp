// A report whose every string holds markup (an element of its own, an image whose error
// handler runs script, a script, entities and quotes): kit-check writes its page,
// report.json and junit.xml from it, kit-fleet makes the fleet page from that report.json,
// and both pages, opened in headless Chromium, hold none of it as markup and show it as
// the text it is. And the HTML writer both pages are made with, on its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

#include "browser.h"
#include "child.h"
#include "fleet.h"
#include "fleet_pages.h"
#include "html.h"
#include "report_names.h"

namespace kit_check {
namespace {

namespace fs = std::filesystem;

// Each string says where it stands, so a failure shows which one got through.
std::string markup(const std::string& where)
{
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
    r.sound.software = markup("software");
    r.sound.software_version = markup("software version");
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
    s.ended = {markup("ended")};
    s.stderr_text = markup("standard error");
    s.checks = {{&checks::row("cube.window"), Result::failed, markup("reason"), {{markup("figure"), 1.0, markup("unit")}}, 0.5},
                {&checks::row("cube.turn-rate"), Result::skipped, markup("skip reason"), {}, 0.5}};
    s.pictures = {{markup("picture") + ".png", markup("caption"), false}};
    s.files = {{markup("file"), markup("what the file holds")}};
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
    if (test_support::chromium().empty()) GTEST_FAIL() << "no chromium on PATH (scripts/install-deps test installs it), nor KIT_CHROMIUM";
    kit::TempDir dir("kit-markup");
    const std::string folder = dir / "results/hosts/markup";
    fs::create_directories(folder);
    const Report r = report_of_markup(folder);
    r.write_files();
    const std::string page = r.path("index.html");

    const test_support::Rendered check = test_support::render(page, dir);
    EXPECT_EQ(check.injected, "0") << "elements of a reported string on kit-check's page";
    EXPECT_EQ(check.pwned, "undefined") << "a reported string ran as script on kit-check's page";
    for (const char* where : {"machine value", "note", "doubt", "intro", "reason", "caption", "cell", "standard error"})
        EXPECT_NE(check.text.find(markup(where)), std::string::npos) << where << " is not on kit-check's page as text";

    const kit_fleet::Fleet fleet = kit_fleet::read_fleet(dir / "results");
    ASSERT_EQ(fleet.hosts.size(), 1u);
    EXPECT_EQ(fleet.hosts[0].state, kit_fleet::Host::State::failed) << fleet.hosts[0].why;
    kit::write_file(dir / "results/index.html", kit_fleet::fleet_html(fleet));
    const test_support::FleetPage fleet_page = test_support::render_fleet(dir / "results/index.html", dir);
    ASSERT_EQ(fleet_page.errors, "");
    EXPECT_EQ(fleet_page.injected, "0") << "elements of a reported string on the fleet page";
    EXPECT_EQ(fleet_page.scripts, "0");
    EXPECT_EQ(fleet_page.pwned, "undefined") << "a reported string ran as script on the fleet page";
    for (const char* where : {"renderer", "display name", "server name", "sdl", "host", "reason", "standard error"})
        EXPECT_NE(fleet_page.text.find(markup(where)), std::string::npos) << where << " is not on the fleet page as text";
}

// The writer's promises, whatever page uses it: every string is text, in content and in
// attribute values; tags and attribute names are words, never script, style or an event
// handler; a link (href, src) leads within the page's folder. What it refuses, it throws
// for.
TEST(Markup, TheHtmlWriterWritesTextAsTextAndRefusesAnythingElse)
{
    struct Case {
        const char* what;
        std::function<void(Html&)> write;
        std::optional<std::string> written;  // nothing: refused (std::invalid_argument)
    };
    const Case cases[] = {
        {"text in an element", [](Html& h) { h.el("td", "<b>&amp;\"'</b>"); },
         "<td>&lt;b&gt;&amp;amp;&quot;&#39;&lt;/b&gt;</td>"},
        {"text beside elements", [](Html& h) { h.el("p", [&] { h.text("a < b").el("code", "x>y"); }); },
         "<p>a &lt; b<code>x&gt;y</code></p>"},
        {"an attribute value breaking out of its quotes",
         [](Html& h) { h.el("td", {{"class", "x\" onclick=\"alert(1)"}, {"data-host", "<'a'>"}}, ""); },
         "<td class=\"x&quot; onclick=&quot;alert(1)\" data-host=\"&lt;&#39;a&#39;&gt;\"></td>"},
        {"an element without content", [](Html& h) { h.empty("img", {{"src", "cube/first.png"}, {"alt", "a & b"}}); },
         "<img src=\"cube/first.png\" alt=\"a &amp; b\">"},
        {"script", [](Html& h) { h.el("script", "alert(1)"); }, std::nullopt},
        {"style", [](Html& h) { h.el("style", "body{}"); }, std::nullopt},
        {"script in capitals", [](Html& h) { h.el("SCRIPT", "alert(1)"); }, std::nullopt},
        {"a tag with an attribute in it", [](Html& h) { h.empty("img src=x onerror=alert(1)", {}); }, std::nullopt},
        {"no tag", [](Html& h) { h.el("", "x"); }, std::nullopt},
        {"an event handler", [](Html& h) { h.el("td", {{"onclick", "alert(1)"}}, ""); }, std::nullopt},
        {"an event handler on an image", [](Html& h) { h.empty("img", {{"src", "a.png"}, {"onerror", "alert(1)"}}); },
         std::nullopt},
        {"an attribute name with markup in it", [](Html& h) { h.el("td", {{"x=\"\" onclick", "alert(1)"}}, ""); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        Html h;
        if (!c.written) {
            EXPECT_THROW(c.write(h), std::invalid_argument) << c.what << " was written: " << h.str();
            continue;
        }
        c.write(h);
        EXPECT_EQ(h.str(), *c.written) << c.what;
    }

    const std::string page = Html::page("a <title> & more", "report\" onload=\"alert(1)", [](Html& h) { h.el("h1", "<h1>"); });
    EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u) << page;
    EXPECT_NE(page.find("<title>a &lt;title&gt; &amp; more</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<body class=\"report&quot; onload=&quot;alert(1)\">"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>&lt;h1&gt;</h1>"), std::string::npos) << page;

    // Links, as href and as src: relative paths and fragments, never a scheme or a host.
    const std::pair<const char*, bool> links[] = {
        {"report.html", true},
        {"hosts/ws-01/report.html#check-cube_window", true},
        {"#check-wav_tune", true},
        {"cube/first.png", true},
        {"./a:b.png", true},               // a colon after the first slash is part of a path
        {"report.html?at=12:00", true},    // or of a query
        {"notes#a:b", true},               // or of a fragment
        {"javascript:alert(1)", false},
        {"JavaScript:alert(document.cookie)", false},
        {"javascript:alert('/')", false},  // a scheme before the first slash
        {"https://example.com/report.html", false},
        {"http:evil.html", false},
        {"data:text/html,<script>alert(1)</script>", false},
        {"file:///etc/passwd", false},
        {"mailto:root@example.com", false},
        {"//example.com/report.html", false},
    };
    for (const auto& [url, relative] : links)
        for (const bool href : {true, false}) {
            Html h;
            const Attrs attrs = {{href ? "href" : "src", url}};
            const auto link = [&] { href ? h.el("a", attrs, "x") : h.empty("img", attrs); };
            const std::string as = std::string(href ? "href=" : "src=") + url;
            if (!relative) {
                EXPECT_THROW(link(), std::invalid_argument) << as << " was written: " << h.str();
                continue;
            }
            link();
            EXPECT_EQ(h.str(), href ? "<a href=\"" + std::string(url) + "\">x</a>" : "<img src=\"" + std::string(url) + "\">")
                << as;
        }
}

}  // namespace
}  // namespace kit_check
