#include "framework/lifecycle.h"
#include "runtime/program.h"
#include "runtime/startup.h"

int main(int argc, char **argv) {
    ruma7_install_services();
    const int status = vemo_main(argc, argv);
    // A run that failed in execution mode ends with its status; a session in a window ends with 0
    // whatever its carts did.
    return program.exec_mode && program.exit_status ? program.exit_status : status;
}
