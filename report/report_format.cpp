/*
 * Swaps each control byte that XML forbids for '?', leaving length and UTF-8 bytes unchanged.
 */
#include "report_format.h"

namespace kit_check {

std::string xml_safe(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') c = '?';
    return out;
}

}  // namespace kit_check
