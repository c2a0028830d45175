/*
 * Runs headless Chromium once on a probe page and takes the answer out of the DOM it prints, with
 * helpers to split and decode that answer. The probe is written to disk with the page's URL filled
 * in, and every way the browser can fail comes back as an "error" line instead of an exception.
 */
#include "headless_chromium.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "child.h"

namespace test_support {
using namespace kit;

namespace {

std::string unescape(std::string s)
{
    // &amp; has to come last: "&amp;lt;" stands for the text "&lt;", and decoding the ampersand
    // first would turn it into "<".
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
    return s;
}

}  // namespace

std::string percent_decoded(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

std::string chromium()
{
    // An empty KIT_CHROMIUM counts as unset. A path that is set is returned without checking that
    // it exists.
    if (const char* set = std::getenv("KIT_CHROMIUM"); set && *set) return set;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        for (const char* name : {"chromium", "chromium-browser"})
            if (access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

std::string probe_in_browser(const std::string& probe_html, const std::string& page, const std::string& dir,
                             std::chrono::milliseconds timeout)
{
    std::string probe = probe_html;
    // Only the first PAGE is replaced, and the probe must contain one: replace throws when find
    // returns npos.
    probe.replace(probe.find("PAGE"), 4, "file://" + page);
    write_file(dir + "/probe.html", probe);
    ChildOptions o;
    o.argv = {chromium(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
              "--disable-background-networking", "--disable-component-update", "--disable-sync",
              "--user-data-dir=" + dir + "/profile", "--allow-file-access-from-files",
              "--virtual-time-budget=10000", "--dump-dom", "file://" + dir + "/probe.html"};
    // Chromium refuses to start as root with its sandbox on.
    if (geteuid() == 0) o.argv.insert(o.argv.begin() + 1, "--no-sandbox");
    o.unset_env = {"DISPLAY"};
    o.hard_timeout = timeout;
    const RunResult r = run(o);
    const auto b = r.out.find("<pre id=\"result\">"), e = r.out.find("</pre>");
    if (r.status.code != 0 || b == std::string::npos || e == std::string::npos)
        return "error\tchromium " + r.status.describe() + ": " + r.err.substr(0, 2000);
    // 17 is the length of the opening tag searched for above, so the text starts right after it.
    return unescape(r.out.substr(b + 17, e - b - 17));
}

}  // namespace test_support
