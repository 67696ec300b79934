# Files the player reads and later writes back (config.txt, outputs.txt, cart data, cstore
# targets) against what may be at their names, end to end (kept_run.sh): a file that could not be
# read whole, or that changed on disk during the run, stays byte for byte, said once. A table of
# host files, as the door's: not among the carts that .ci/cross runs through the ARM players.
add_test(NAME cart_kept_files
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/kept_run.sh $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_kept_files PROPERTIES TIMEOUT 600 LABELS door
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
