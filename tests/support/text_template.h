// Lines a program printed against a template of the lines it should print.
#pragma once

#include <string>

namespace test_support {

// Matches `text` against a template in which "<text>" stands for any text within a line
// and everything else is literal.
bool matches_template(const std::string& text, const std::string& tmpl);

}  // namespace test_support
