#include "framework/lifecycle.h"
#include "runtime/runtime.h"

int main(int argc, char **argv) {
    ruma7_install_services();
    return vemo_main(argc, argv);
}
