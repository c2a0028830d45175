/*
 * Turns the template into a regular expression, quoting the characters its syntax treats as
 * special, which must match the whole text.
 */
#include "text_template.h"

#include <regex>

namespace test_support {

bool matches_template(const std::string& text, const std::string& tmpl)
{
    std::string pattern;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl.compare(i, 6, "<text>") == 0) {
            pattern += "[^\\n]*";
            // The loop's ++i steps over the sixth character.
            i += 5;
            continue;
        }
        if (std::string("\\^$.|?*+()[]{}").find(tmpl[i]) != std::string::npos) pattern += '\\';
        pattern += tmpl[i];
    }
    return std::regex_match(text, std::regex(pattern));
}

}  // namespace test_support
