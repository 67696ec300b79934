// The colours of the lines the player prints on the console (console colours 0-15), named for
// what a line is: two names may share a colour. The cart libraries are the lowest layer that
// prints such lines (through cart_service.print), so the names live here for every layer above.
#pragma once

constexpr int COLOUR_TEXT = 6;       // an ordinary line: a message, a result, an explanation
constexpr int COLOUR_HEADING = 14;   // a heading or a line that leads: a question, what a setting became
constexpr int COLOUR_NOTE = 12;      // names and paths under a heading, a current value, "--more--"
constexpr int COLOUR_SOURCE = 7;     // a quoted source line, example code, an assert's message
constexpr int COLOUR_TRACEBACK = 13; // a traceback line of a runtime error
constexpr int COLOUR_HINT = 13;      // a hint at what to type
constexpr int COLOUR_ERROR = 8;      // something failed or is missing
constexpr int COLOUR_WARNING = 9;    // a warning, a limit passed, the included file an error is in
constexpr int COLOUR_ADVICE = 10;    // what to do about a warning
constexpr int COLOUR_BRIGHT = 7;     // a line that stands out: the console's banner, cd's refusals
constexpr int COLOUR_FOLDER = 14;    // a folder in a listing
constexpr int COLOUR_OTHER_FILE = 5; // a file in a listing that is not a cart
