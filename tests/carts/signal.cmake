# SIGTERM, SIGINT and SIGHUP end the player through its normal shutdown in execution mode, in a
# window (SDL's dummy video driver) and headless, whatever the caller ignores; within 3 s while a
# cart writes a file in a loop, within 3 s during a long serial transfer, which it cuts, and while
# printh waits on a pipe or socket nobody reads, also when the signal lands as that write begins,
# and when standard error is the same full pipe and a failure is said at the stop. A reader of
# standard output that goes costs the player nothing it saves; standard output closed at start
# keeps what is printed out of log.txt.
add_test(NAME cart_signal
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/signal_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/signal_loop.lua ${CMAKE_CURRENT_SOURCE_DIR}/signal_files.lua
                 ${CMAKE_CURRENT_SOURCE_DIR}/signal_serial.lua ${CMAKE_CURRENT_SOURCE_DIR}/signal_flood.lua
                 ${CMAKE_CURRENT_SOURCE_DIR}/signal_closed.lua)
set_tests_properties(cart_signal PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
