#include "framework/lifecycle.h"

int main(int argc, char **argv) { return vemo_main(argc, argv); }
