// The HTML writer of kit-check's page and kit-fleet's fleet page. It escapes by default:
// every string it is given is text, in element content and in attribute values alike,
// so nothing a report holds (a program's standard error, another machine's strings) can
// become markup. The only markup is the writer's own: tags and attribute names are the
// code's words, checked as such, and the stylesheet both pages share. A link (href,
// src) must be a relative path or a #fragment. Elements close in the order they opened:
// el() takes an element's children as a function. Anything else throws
// std::invalid_argument.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace report_format {

struct Attr {
    std::string name;   // "class", "data-check", ...: [a-z][a-z0-9-]*, no event handlers ("on...")
    std::string value;  // text
};
using Attrs = std::vector<Attr>;

class Html {
public:
    using Children = std::function<void()>;

    // <tag attrs>text</tag>
    Html& el(std::string_view tag, const Attrs& attrs, std::string_view text);
    Html& el(std::string_view tag, std::string_view text) { return el(tag, {}, text); }
    // <tag attrs>, what `children` writes, </tag>
    Html& el(std::string_view tag, const Attrs& attrs, const Children& children);
    Html& el(std::string_view tag, const Children& children) { return el(tag, {}, children); }
    // An element without content or end tag: <img attrs>, <meta attrs>.
    Html& empty(std::string_view tag, const Attrs& attrs);
    Html& text(std::string_view text);
    // A line end between elements, for a page whose source reads well.
    Html& line();

    const std::string& str() const { return out_; }

    // A whole page: the doctype, a head with `title` and the shared stylesheet, and a
    // body of class `kind` ("report", "fleet") that `body` writes.
    static std::string page(std::string_view title, std::string_view kind, const std::function<void(Html&)>& body);

private:
    void open(std::string_view tag, const Attrs& attrs);
    void close(std::string_view tag);

    std::string out_;
};

}  // namespace report_format
