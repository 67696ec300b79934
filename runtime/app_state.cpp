// The application record.
#include "runtime/app_state.h"

app_state app;
