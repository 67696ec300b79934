// The application record.
#include "hardware/app_state.h"

app_state app;
