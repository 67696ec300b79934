// Cart titles: the clean-up that every title shown or used as a name goes through, and the title
// a cart gives itself in its first code line.
#pragma once

#include <string>

// In place: trailing blanks go, A-Z become a-z, every character that cannot be typed (codes
// below 16 and escape, 27) becomes a blank and every "|" becomes "_".
void sanitise_title_string(char *text);
std::string sanitise_title_string(std::string text);

// The cart's own title: its first code line when that is a comment, the text after "--" and one
// optional blank, cleaned up as above. Empty when the first line is no comment.
std::string cart_code_title(const char *code);
