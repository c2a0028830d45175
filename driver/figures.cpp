/*
 * Formats numbers through a 64-byte buffer, and finds medians by sorting its own copy, so the
 * caller's vector keeps its order.
 */
#include "figures.h"

#include <algorithm>
#include <cstdio>

namespace kit {

std::string fixed(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

double median(std::vector<double> values)
{
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace kit
