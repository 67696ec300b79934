# log.txt end to end (log_run.sh): a cart's error report in it whole and as printed, and a log.txt
# that cannot be opened (a FIFO, a folder, a link to /dev/full) said once, not blocking the player.
add_test(NAME cart_log
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/log_run.sh $<TARGET_FILE:ruma7> ${CMAKE_CURRENT_SOURCE_DIR})
set_tests_properties(cart_log PROPERTIES TIMEOUT 300 LABELS carts
                     ENVIRONMENT "RUMA7_EMULATOR=${RUMA7_CART_EMULATOR}")
