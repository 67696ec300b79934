// Built-in fonts; the glyphs come with the text drawing code.
#include "framework/text.h"

void vemo_text_init() {}
void vemo_text_exit() {}
