// Figures as the kit writes them: a fixed number of decimals, and the median of runs.
#pragma once

#include <string>
#include <vector>

namespace kit {

std::string fixed(double value, int decimals = 1);
// The middle value (of an even number, the mean of the two middle ones); 0 for none.
double median(std::vector<double> values);

}  // namespace kit
