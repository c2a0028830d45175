/*
 * Builds an HTML page as one growing string. Elements, attributes and text are all appended to the
 * same out_, so the order of calls is the order of the page, and nesting comes from el() running
 * its children between the start and the end tag. Start tags go through one function that checks
 * the tag, the attribute names and the links, and text and attribute values go through one
 * escaping function. page() sets up the frame around a caller's body and adds the stylesheet.
 */
#include "html.h"

#include <algorithm>
#include <stdexcept>

namespace report_format {

namespace {

// The stylesheet of both pages: kit-check's report (body.report) and kit-fleet's fleet
// page (body.fleet).
const char* const kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; }
body.report { max-width: 1400px; }
h1 { margin-bottom: 0.2em; }
table { border-collapse: collapse; margin: 0.5em 0 1em 0; }
td, th { border: 1px solid #ccc; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
pre { background: #f4f4f4; border: 1px solid #ccc; padding: 0.5em; max-height: 20em; overflow: auto; white-space: pre-wrap; }
.verdict { font-size: 1.3em; font-weight: bold; padding: 0.4em 0.8em; display: inline-block; }
.verdict.pass, .verdict.passed, .check.pass .result, td.passed { background: #d8f5d8; color: #135d13; }
.verdict.fail, .verdict.failed, .check.fail .result, td.failed { background: #fbdada; color: #8a1010; }
.check.skip .result, td.skipped { background: #eee; color: #555; }
.result { font-weight: bold; white-space: nowrap; }
.judge { font-size: 0.85em; white-space: nowrap; }
.check.person .judge { font-weight: bold; color: #5a3d8a; }
.doubts { background: #fff4d6; border: 1px solid #e0c060; padding: 0.5em 1em; }
.notes { border: 2px solid #d9a400; background: #fff6d6; padding: 0.3em 1em; margin: 0.8em 0; max-width: 1100px; }
.notes li { margin: 0.3em 0; }
.notes .id { font-family: monospace; font-weight: bold; }
figure { display: inline-block; margin: 0 1em 1em 0; vertical-align: top; }
figure img { border: 1px solid #888; max-width: 100%; width: 400px; }
figure img.wide { width: 900px; }
figcaption { font-size: 0.9em; max-width: 640px; }
section { border-top: 2px solid #ddd; margin-top: 1.5em; }
body.fleet td, body.fleet th { padding: 0.25em 0.5em; font-size: 0.9em; }
body.fleet pre { max-height: 15em; }
body.fleet table.strip { margin: 0 0 0.2em 0; }
body.fleet table.strip td { padding: 0 0.1em; font-size: 0.75em; }
table.fleet { margin-bottom: 1.5em; }
table.passed td.names { max-width: 60em; }
table.passed td.names .host { margin-right: 0.3em; white-space: nowrap; }
table.fleet tr.host > th { white-space: nowrap; }
td.checks { min-width: 18em; max-width: 40em; }
td.checks ul { margin: 0.2em 0; padding-left: 1.2em; }
li.cell.failed { color: #8a1010; font-weight: bold; }
li.cell.skipped { color: #555; }
li.cell a { color: inherit; }
td.failed { font-weight: bold; }
td.unreadable, td.no-report, td.unreachable { background: #fff0c8; }
td.gpu-used.no, td.card-played.no { background: #ffe2b0; color: #7a4a00; font-weight: bold; }
tr.unexercised > th { border-left: 0.4em solid #e8a33d; }
p.unexercised { background: #ffe2b0; padding: 0.3em 0.6em; display: inline-block; }
span.reason { font-weight: normal; font-size: 0.85em; display: block; }
)";

// Lower-case ASCII letters and digits, a letter first, so "h1" passes and "1h", "H1" and "" do
// not. With `dashes`, names like "data-check" pass too. No space, quote or angle bracket can be
// part of a word, which is why open() may write tags and names unescaped.
bool is_word(std::string_view s, bool dashes)
{
    if (s.empty() || s.front() < 'a' || s.front() > 'z') return false;
    return std::all_of(s.begin(), s.end(), [&](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (dashes && c == '-'); });
}

// Exact comparison is enough for the two refused tags, since is_word has already turned away any
// upper-case spelling of them.
void check_tag(std::string_view tag)
{
    // The stylesheet is the page's own; no script at all.
    if (!is_word(tag, false) || tag == "script" || tag == "style")
        throw std::invalid_argument("not a tag the HTML writer writes: " + std::string(tag));
}

// A link leads within the page's own folder: a relative path (no scheme, no host) or a
// #fragment.
bool relative(std::string_view url)
{
    // A colon makes a scheme only before the first slash, question mark or #: "mailto:x" is
    // refused, while "report.html#a:b" passes. Without any of the three, end is npos and the whole
    // string is searched. "//host/x" has no colon but names a host, hence the test of its own.
    const auto end = url.find_first_of("/?#");
    return url.substr(0, 2) != "//" && url.substr(0, end).find(':') == std::string_view::npos;
}

// Text as text, in element content and in double-quoted attribute values.
std::string html_escape(std::string_view text)
{
    // The size of the input is the least the result can need; each replacement makes it longer.
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of a replacement is not escaped again: "a<b"
    // becomes "a&lt;b", not "a&amp;lt;b".
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

void Html::open(std::string_view tag, const Attrs& attrs)
{
    check_tag(tag);
    out_ += '<';
    out_ += tag;
    for (const auto& a : attrs) {
        // rfind() from position 0 asks whether the name starts with "on", so every such name is
        // refused, not just the known events.
        if (!is_word(a.name, true) || a.name.rfind("on", 0) == 0)
            throw std::invalid_argument("not an attribute the HTML writer writes: " + a.name);
        if ((a.name == "href" || a.name == "src") && !relative(a.value))
            throw std::invalid_argument("a link the HTML writer does not write: " + a.value);
        out_ += ' ' + a.name + "=\"" + html_escape(a.value) + '"';
    }
    out_ += '>';
}

// Checks nothing itself: el() passes the tag that open() has just accepted.
void Html::close(std::string_view tag)
{
    out_ += "</";
    out_ += tag;
    out_ += '>';
}

Html& Html::el(std::string_view tag, const Attrs& attrs, std::string_view text)
{
    open(tag, attrs);
    out_ += html_escape(text);
    close(tag);
    return *this;
}

// The children take no argument: they write to this same Html through what they captured, which is
// how their output lands between the two tags.
Html& Html::el(std::string_view tag, const Attrs& attrs, const Children& children)
{
    open(tag, attrs);
    children();
    close(tag);
    return *this;
}

Html& Html::empty(std::string_view tag, const Attrs& attrs)
{
    // Goes through open() for the same checks, and leaves out close() because these elements have
    // no end tag.
    open(tag, attrs);
    return *this;
}

Html& Html::text(std::string_view text)
{
    out_ += html_escape(text);
    return *this;
}

Html& Html::line()
{
    out_ += '\n';
    return *this;
}

std::string Html::page(std::string_view title, std::string_view kind, const std::function<void(Html&)>& body)
{
    // A static member, so it can reach out_ directly for the two things the public calls cannot
    // write: the doctype and the style element.
    Html h;
    h.out_ = "<!DOCTYPE html>\n";
    h.el("html", {{"lang", "en"}}, [&] {
        h.el("head", [&] {
            h.empty("meta", {{"charset", "utf-8"}}).line();
            h.el("title", title).line();
            // Written raw because check_tag refuses "style", and because escaping would turn the >
            // of selectors such as "tr.host > th" into an entity, which browsers do not decode
            // inside a style element.
            h.out_ += std::string("<style>") + kStyle + "</style>";
        });
        h.line();
        h.el("body", {{"class", std::string(kind)}}, [&] {
            h.line();
            // The caller gets the same writer, with html and body open; they are closed once it
            // returns.
            body(h);
        });
    });
    h.line();
    return h.out_;
}

}  // namespace report_format
