# SIGTERM, SIGINT and SIGHUP end the player through its normal shutdown in execution mode, in a
# window (SDL's dummy video driver) and headless; within 2 s while a cart writes a file in a
# loop, and during a long serial transfer, which it cuts.
add_test(NAME cart_signal
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/signal_run.sh $<TARGET_FILE:ruma7>
                 ${CMAKE_CURRENT_SOURCE_DIR}/signal_loop.lua ${CMAKE_CURRENT_SOURCE_DIR}/signal_files.lua
                 ${CMAKE_CURRENT_SOURCE_DIR}/signal_serial.lua)
set_tests_properties(cart_signal PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
