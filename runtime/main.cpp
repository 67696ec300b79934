#include "framework/lifecycle.h"
#include "runtime/runtime.h"

int main(int argc, char **argv) {
    ruma7_install_services();
    const int status = vemo_main(argc, argv);
    // A run that failed in execution mode ends with its status.
    return ruma7_exit_status ? ruma7_exit_status : status;
}
