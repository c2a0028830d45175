/*
 * Escapes text for HTML and replaces control characters that XML 1.0 forbids, byte by byte,
 * leaving UTF-8 sequences whole.
 */
#include "report_format.h"

namespace kit_check {

std::string html_escape(const std::string& text)
{
    std::string out;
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

std::string xml_safe(const std::string& text)
{
    std::string out = text;
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and become '?'.
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    return out;
}

}  // namespace kit_check
