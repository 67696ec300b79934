// Built-in fonts and text drawing.
#pragma once

void vemo_text_init();
void vemo_text_exit();
