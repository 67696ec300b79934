// Readable listings of compiled functions, for tests and developer tools.
#pragma once

#include <string>

#include "script/object.h"

enum ListingFlags : unsigned {
    LISTING_LINES = 1,  // each instruction's source line in brackets
    LISTING_NESTED = 2, // the nested functions after their parent, depth first
    LISTING_HEADER = 4, // a header line and the constant list for each function
};

// One instruction per line: "<pc> [<line>] NAME <operands>", pc counted from 1. RK constants
// show as k<index>; jumps show their target pc as "to <pc>".
std::string ruma7_listing(const Proto *f, unsigned flags = LISTING_LINES);
// The text of constant k of f as the listing shows it: nil, true, false, a number (its exact
// decimal value) or a quoted string with \ddd for bytes outside 32-126.
std::string ruma7_listing_constant(const Proto *f, int k);
